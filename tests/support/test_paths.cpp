/*
 * Looks a path up in the environment at each call and copies it, treating an empty value like a
 * missing one.
 */
#include "support/test_paths.hpp"

#include <cstdlib>
#include <stdexcept>

namespace ladderscope::testing {

std::string test_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    throw std::runtime_error(std::string(name) +
                             " is not set: run the tests through ctest, which sets it, or set it "
                             "to the path ctest would give (see tests/CMakeLists.txt)");
  return value;
}

}  // namespace ladderscope::testing
