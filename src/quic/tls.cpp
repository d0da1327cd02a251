/*
 * Builds the GnuTLS sessions that QUIC connections run their handshakes on. create() loads the
 * credentials once; session() then makes one session per connection through new_session(), which
 * does the setup common to both ends, and adds the ALPN name plus what its own end needs:
 * certificate verification for a client, a ClientHello hook for a server. A session refers to the
 * credentials without copying them, so the ClientTls or ServerTls must outlive its sessions.
 * verification_failure() turns the outcome of the client's certificate check into text.
 */
#include "quic/tls.hpp"

#include <cstring>

#include <fmt/format.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <boost/asio/ip/address.hpp>

namespace ladderscope::quic {
namespace {

// QUIC needs TLS 1.3 without the middlebox compatibility mode.
constexpr const char* priority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
    "%DISABLE_TLS13_COMPAT_MODE";

Error tls_error(const char* what, int code) {
  return Error(fmt::format("{}: {}", what, gnutls_strerror(code)));
}

// Borrows the string's bytes, so the string must outlive the use of the datum. The const_cast is
// there only because the C struct has no const pointer.
gnutls_datum_t datum(const std::string& text) {
  return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                        static_cast<unsigned>(text.size())};
}

// Parses the text without any name lookup: an IPv4 or IPv6 literal gives true, localhost gives
// false.
bool is_ip_address(const std::string& host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(host, ec);
  return !ec;
}

// GnuTLS's MANDATORY flag lets a client that offers no ALPN at all through, so the server
// checks after the ClientHello that a protocol was actually agreed.
int require_alpn(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
  gnutls_datum_t selected{};
  // Checking that a protocol exists is enough, because the server's list holds a single name and
  // nothing else can have been selected. The negative code returned from the hook aborts the
  // handshake.
  if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) {
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  }
  return 0;
}

Result<TlsSession> new_session(unsigned flags, gnutls_certificate_credentials_t credentials,
                               ngtcp2_crypto_conn_ref* ref) {
  gnutls_session_t raw = nullptr;
  if (const int rv = gnutls_init(&raw, flags); rv != 0) return tls_error("gnutls_init", rv);
  // Takes ownership right after gnutls_init, so every error return below also frees the session.
  TlsSession session(raw);
  const bool server = (flags & GNUTLS_SERVER) != 0;
  const int configured = server ? ngtcp2_crypto_gnutls_configure_server_session(raw)
                                : ngtcp2_crypto_gnutls_configure_client_session(raw);
  if (configured != 0) return Error("cannot configure the TLS session for QUIC");
  if (const int rv = gnutls_priority_set_direct(raw, priority, nullptr); rv != 0) {
    return tls_error("gnutls_priority_set_direct", rv);
  }
  // ngtcp2's crypto helpers find the connection through this pointer, so ref has to stay at the
  // same address for as long as the session is used.
  gnutls_session_set_ptr(raw, ref);
  if (const int rv = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials); rv != 0) {
    return tls_error("gnutls_credentials_set", rv);
  }
  return session;
}

}  // namespace

Result<std::shared_ptr<ClientTls>> ClientTls::create(
    const std::optional<std::string>& extra_trust_file) {
  std::shared_ptr<ClientTls> tls(new ClientTls());
  if (const int rv = gnutls_certificate_allocate_credentials(&tls->credentials_); rv != 0) {
    return tls_error("gnutls_certificate_allocate_credentials", rv);
  }
  // Success is a count of loaded certificates, so only negative values are errors, and zero
  // passes. From here on an error return frees the credentials through the destructor of tls.
  if (const int rv = gnutls_certificate_set_x509_system_trust(tls->credentials_); rv < 0) {
    return tls_error("cannot load the system trust roots", rv);
  }
  // The extra file adds to the system roots and does not replace them. Here a count of zero is an
  // error, so that a file without certificates is reported now and not as a failed handshake
  // later.
  if (extra_trust_file) {
    const int loaded = gnutls_certificate_set_x509_trust_file(
        tls->credentials_, extra_trust_file->c_str(), GNUTLS_X509_FMT_PEM);
    if (loaded < 0)
      return tls_error(fmt::format("cannot load {}", *extra_trust_file).c_str(), loaded);
    if (loaded == 0) return Error(fmt::format("no certificates in {}", *extra_trust_file));
  }
  return tls;
}

ClientTls::~ClientTls() {
  if (credentials_) gnutls_certificate_free_credentials(credentials_);
}

Result<TlsSession> ClientTls::session(const std::string& server_name, const std::string& alpn,
                                      ngtcp2_crypto_conn_ref* ref) const {
  auto session = new_session(GNUTLS_CLIENT, credentials_, ref);
  if (!session) return session;
  gnutls_session_t raw = session->get();
  const gnutls_datum_t protocol = datum(alpn);
  if (const int rv = gnutls_alpn_set_protocols(raw, &protocol, 1, GNUTLS_ALPN_MANDATORY); rv != 0) {
    return tls_error("gnutls_alpn_set_protocols", rv);
  }
  // SNI carries host names only; an IP address is still checked against the certificate.
  if (!is_ip_address(server_name)) {
    const int rv =
        gnutls_server_name_set(raw, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
    if (rv != 0) return tls_error("gnutls_server_name_set", rv);
  }
  // GnuTLS keeps the pointer given to the next call instead of copying the name. Storing the
  // string on the heap, owned by the session's deleter, keeps that address fixed when the session
  // is moved; the characters of a short plain std::string would move with it.
  session->get_deleter().verified_name = std::make_shared<const std::string>(server_name);
  gnutls_session_set_verify_cert(raw, session->get_deleter().verified_name->c_str(), 0);
  return session;
}

Result<std::shared_ptr<ServerTls>> ServerTls::create(const std::string& cert_file,
                                                     const std::string& key_file,
                                                     std::string alpn) {
  std::shared_ptr<ServerTls> tls(new ServerTls());
  tls->alpn_ = std::move(alpn);
  if (const int rv = gnutls_certificate_allocate_credentials(&tls->credentials_); rv != 0) {
    return tls_error("gnutls_certificate_allocate_credentials", rv);
  }
  // Loading also fails when the key does not belong to the certificate, so a mismatched pair is
  // found here, before any connection exists.
  const int rv = gnutls_certificate_set_x509_key_file(tls->credentials_, cert_file.c_str(),
                                                      key_file.c_str(), GNUTLS_X509_FMT_PEM);
  if (rv < 0) return tls_error("cannot load the certificate and key", rv);
  return tls;
}

ServerTls::~ServerTls() {
  if (credentials_) gnutls_certificate_free_credentials(credentials_);
}

Result<TlsSession> ServerTls::session(ngtcp2_crypto_conn_ref* ref) const {
  // The ticket flag stops GnuTLS from sending session tickets by itself after the handshake.
  auto session = new_session(GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET, credentials_, ref);
  if (!session) return session;
  gnutls_session_t raw = session->get();
  const gnutls_datum_t protocol = datum(alpn_);
  const int rv = gnutls_alpn_set_protocols(raw, &protocol, 1,
                                           GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE);
  if (rv != 0) return tls_error("gnutls_alpn_set_protocols", rv);
  // The hook runs after the ClientHello has been processed, when the ALPN choice is already made;
  // before that, require_alpn would find nothing selected.
  gnutls_handshake_set_hook_function(raw, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
                                     require_alpn);
  return session;
}

// Returns an empty string when the check found no problem. Call it only after the check has run:
// until then GnuTLS reports a status with all bits set, which would read as a failure.
std::string verification_failure(gnutls_session_t session) {
  const unsigned status = gnutls_session_get_verify_cert_status(session);
  if (status == 0) return {};
  gnutls_datum_t text{};
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) != 0) {
    return "certificate verification failed";
  }
  std::string out(reinterpret_cast<const char*>(text.data), text.size);
  // GnuTLS allocated this text, so it is copied into out first and then released with GnuTLS's own
  // free function.
  gnutls_free(text.data);
  return out;
}

}  // namespace ladderscope::quic
