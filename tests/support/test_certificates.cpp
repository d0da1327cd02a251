/*
 * Runs the generator script through the shell and returns file paths derived from `dir`; only the
 * exit status tells whether it worked. The shared set lives in a function-local static, whose
 * destructor removes the folder.
 */
#include "support/test_certificates.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "support/test_paths.hpp"

namespace ladderscope::testing {

TestCertificates make_test_certificates(const std::string& dir) {
  const std::string command =
      "bash '" + test_path("LADDERSCOPE_MAKE_TEST_CERTS") + "' '" + dir + "' >/dev/null";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("make-test-certs failed for " + dir);
  return {dir, dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
}

const TestCertificates& test_certificates() {
  static const struct Holder {
    // The process id in the folder name keeps test programs running side by side apart.
    TestCertificates certs =
        make_test_certificates((std::filesystem::temp_directory_path() /
                                ("ladderscope-test-certs-" + std::to_string(::getpid())))
                                   .string());
    ~Holder() {
      std::error_code ignored;
      std::filesystem::remove_all(certs.dir, ignored);
    }
  } holder;
  return holder.certs;
}

}  // namespace ladderscope::testing
