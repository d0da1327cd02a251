// GnuTLS sessions set up for QUIC (TLS 1.3 only, one ALPN protocol), for either end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "error.hpp"

namespace ladderscope::quic {

// Owns one GnuTLS session; frees it when dropped. GnuTLS keeps a pointer to the name it
// verifies rather than a copy, so the name lives here, at a fixed address, as long as the session.
struct SessionDeleter {
  std::shared_ptr<const std::string> verified_name;
  void operator()(gnutls_session_int* session) const { gnutls_deinit(session); }
};
using TlsSession = std::unique_ptr<gnutls_session_int, SessionDeleter>;
// Makes the TLS session of one connection; `ref` leads the crypto callbacks to it.
using TlsSessionFactory = std::function<Result<TlsSession>(ngtcp2_crypto_conn_ref* ref)>;

// What a client trusts: the system's roots, plus one extra PEM file when given.
class ClientTls {
 public:
  static Result<std::shared_ptr<ClientTls>> create(
      const std::optional<std::string>& extra_trust_file);
  ~ClientTls();
  ClientTls(const ClientTls&) = delete;
  ClientTls& operator=(const ClientTls&) = delete;

  // A session that offers `alpn`, sends `server_name` as SNI (unless it is an IP address) and
  // verifies the server's chain and its name during the handshake. `ref` is how the QUIC crypto
  // callbacks find their connection; it must outlive the session.
  Result<TlsSession> session(const std::string& server_name, const std::string& alpn,
                             ngtcp2_crypto_conn_ref* ref) const;

 private:
  ClientTls() = default;
  gnutls_certificate_credentials_t credentials_ = nullptr;
};

// A server's certificate chain and key, and the one ALPN protocol it speaks.
class ServerTls {
 public:
  static Result<std::shared_ptr<ServerTls>> create(const std::string& cert_file,
                                                   const std::string& key_file, std::string alpn);
  ~ServerTls();
  ServerTls(const ServerTls&) = delete;
  ServerTls& operator=(const ServerTls&) = delete;

  // A session that refuses clients not offering the ALPN protocol.
  Result<TlsSession> session(ngtcp2_crypto_conn_ref* ref) const;

 private:
  ServerTls() = default;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  std::string alpn_;
};

// Why certificate verification failed, in GnuTLS's words; empty when it did not.
std::string verification_failure(gnutls_session_t session);

}  // namespace ladderscope::quic
