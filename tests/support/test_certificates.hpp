#pragma once

// Throw-away certificates for TLS and QUIC tests on loopback, made by scripts/make-test-certs,
// the generator the demo uses too.
#include <string>

namespace ladderscope::testing {

struct TestCertificates {
  std::string dir;
  std::string ca_file;    // trust this (SSL_CERT_FILE) to accept the server
  std::string cert_file;  // the server's chain
  std::string key_file;
};

// A CA and a server certificate for 127.0.0.1, ::1 and localhost signed by it, written into
// `dir`. Throws when the generator fails.
TestCertificates make_test_certificates(const std::string& dir);

// One set for the whole process, made at the first call in a temporary folder and removed
// when the process ends.
const TestCertificates& test_certificates();

}  // namespace ladderscope::testing
