#pragma once

// A throw-away certificate authority and a server certificate for 127.0.0.1, ::1 and localhost,
// made with openssl in a temporary folder, for QUIC tests and benchmarks on loopback.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ladderscope::testing {

struct QuicCertificates {
  std::string ca_file;    // trust this (SSL_CERT_FILE) to accept the server
  std::string cert_file;  // the server's chain
  std::string key_file;
  std::filesystem::path dir;
};

inline QuicCertificates make_quic_certificates() {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("ladderscope-quic-certs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string script =
      "cd '" + dir.string() +
      "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
      "-out ca.pem -days 2 -subj '/CN=ladderscope quic test CA' >/dev/null 2>&1 && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key "
      "-out server.csr -subj '/CN=localhost' >/dev/null 2>&1 && "
      "printf 'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\\n' > san.ext && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out server.pem -days 2 -extfile san.ext >/dev/null 2>&1";
  if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl failed");
  return {(dir / "ca.pem").string(), (dir / "server.pem").string(), (dir / "server.key").string(),
          dir};
}

// Made at the first call, removed when the process ends.
inline const QuicCertificates& quic_certificates() {
  static const struct Holder {
    QuicCertificates certs = make_quic_certificates();
    ~Holder() {
      std::error_code ignored;
      std::filesystem::remove_all(certs.dir, ignored);
    }
  } holder;
  return holder.certs;
}

}  // namespace ladderscope::testing
