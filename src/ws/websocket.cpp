// The WebSocket client, for plain TCP and TLS. Every Beast instantiation lives in this one
// file: Beast is expensive to compile, and its users see only the small interface.
#include "ws/websocket.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdlib>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace ladderscope::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr auto connect_timeout = std::chrono::seconds(30);
constexpr auto close_timeout = std::chrono::seconds(5);
constexpr std::size_t max_message_bytes = 16 * 1024 * 1024;
constexpr auto awaitable_tuple = asio::as_tuple(asio::use_awaitable);

std::string describe(const boost::system::error_code& ec) { return ec.message(); }

// The system's trust roots, plus the file named by SSL_CERT_FILE when set.
Result<std::unique_ptr<asio::ssl::context>> make_tls_context() {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // Directory first: the default file may not exist on every system.
  SSL_CTX_load_verify_locations(native, nullptr, X509_get_default_cert_dir());
  SSL_CTX_load_verify_locations(native, X509_get_default_cert_file(), nullptr);
  if (const char* extra = std::getenv("SSL_CERT_FILE"); extra && *extra) {
    if (SSL_CTX_load_verify_locations(native, extra, nullptr) != 1) {
      return Error(std::string("cannot load the certificates of SSL_CERT_FILE (") + extra + ")");
    }
  }
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

// SNI and the name the certificate must carry: a DNS name, or an IP address.
Status expect_server_name(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  if (ec) {
    if (!SSL_set_tlsext_host_name(ssl, host.c_str()) || !SSL_set1_host(ssl, host.c_str())) {
      return Error("cannot set the TLS server name");
    }
  } else if (!X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str())) {
    return Error("cannot set the TLS server address");
  }
  return {};
}

template <class Stream>
void configure(Stream& ws) {
  ws.read_message_max(max_message_bytes);
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = connect_timeout;
  timeout.idle_timeout = websocket::stream_base::none();
  timeout.keep_alive_pings = false;
  ws.set_option(timeout);
}

std::string host_header(const WsUrl& url) {
  const bool default_port = url.port == (url.tls ? "443" : "80");
  const bool ipv6 = url.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + url.host + "]" : url.host;
  return default_port ? host : host + ":" + url.port;
}

}  // namespace

struct WebSocket::Impl {
  std::unique_ptr<asio::ssl::context> tls_context;  // must outlive the TLS stream
  std::variant<std::unique_ptr<PlainStream>, std::unique_ptr<TlsStream>> stream;
  beast::flat_buffer buffer;

  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit([&](auto& ws) -> decltype(auto) { return f(*ws); }, stream);
  }
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() = default;

asio::awaitable<Result<std::unique_ptr<WebSocket>>> WebSocket::connect(
    asio::any_io_executor executor, std::string url_text) {
  auto url = parse_ws_url(url_text);
  if (!url) co_return url.error();

  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(url->host, url->port, awaitable_tuple);
  if (resolve_ec) co_return Error("cannot resolve " + url->host + ": " + describe(resolve_ec));

  beast::tcp_stream tcp_stream(executor);
  tcp_stream.expires_after(connect_timeout);
  auto [connect_ec, endpoint] = co_await tcp_stream.async_connect(endpoints, awaitable_tuple);
  if (connect_ec) co_return Error(describe(connect_ec));
  tcp_stream.expires_never();
  tcp_stream.socket().set_option(tcp::no_delay(true));

  auto impl = std::make_unique<Impl>();
  if (!url->tls) {
    auto ws = std::make_unique<PlainStream>(std::move(tcp_stream));
    configure(*ws);
    auto [ec] = co_await ws->async_handshake(host_header(*url), url->target, awaitable_tuple);
    if (ec) co_return Error("WebSocket upgrade failed: " + describe(ec));
    impl->stream = std::move(ws);
  } else {
    auto context = make_tls_context();
    if (!context) co_return context.error();
    impl->tls_context = std::move(*context);
    auto ws = std::make_unique<TlsStream>(std::move(tcp_stream), *impl->tls_context);
    if (auto named = expect_server_name(ws->next_layer().native_handle(), url->host); !named) {
      co_return named.error();
    }
    beast::get_lowest_layer(*ws).expires_after(connect_timeout);
    auto [tls_ec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client,
                                                              awaitable_tuple);
    if (tls_ec) co_return Error("TLS handshake failed: " + describe(tls_ec));
    beast::get_lowest_layer(*ws).expires_never();
    configure(*ws);
    auto [ec] = co_await ws->async_handshake(host_header(*url), url->target, awaitable_tuple);
    if (ec) co_return Error("WebSocket upgrade failed: " + describe(ec));
    impl->stream = std::move(ws);
  }
  co_return std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));
}

asio::awaitable<Status> WebSocket::write_text(std::string_view text) {
  auto [ec, written] = co_await impl_->visit([&](auto& ws) {
    ws.text(true);
    return ws.async_write(asio::buffer(text.data(), text.size()), awaitable_tuple);
  });
  if (ec) co_return Error(describe(ec));
  co_return Status{};
}

asio::awaitable<Frame> WebSocket::read() {
  impl_->buffer.consume(impl_->buffer.size());
  auto [ec, size] = co_await impl_->visit(
      [&](auto& ws) { return ws.async_read(impl_->buffer, awaitable_tuple); });
  if (ec == websocket::error::closed) co_return Frame{Frame::Kind::Closed, {}, {}};
  if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
    co_return Frame{Frame::Kind::Ended, {}, {}};
  }
  if (ec) co_return Frame{Frame::Kind::Failed, {}, describe(ec)};
  const bool text = impl_->visit([](auto& ws) { return ws.got_text(); });
  const auto bytes = impl_->buffer.cdata();
  co_return Frame{text ? Frame::Kind::Text : Frame::Kind::Binary,
                  std::string_view(static_cast<const char*>(bytes.data()), bytes.size()),
                  {}};
}

asio::awaitable<void> WebSocket::close() {
  co_await impl_->visit([](auto& ws) {
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = close_timeout;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws.set_option(timeout);
    return ws.async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable));
  });
}

void WebSocket::abort() {
  impl_->visit([](auto& ws) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  });
}

}  // namespace ladderscope::ws
