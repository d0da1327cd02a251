// The WebSocket client, for plain TCP and TLS. Beast does the HTTP upgrade and the streams;
// the frames are ours (ws/frame.hpp), read in large chunks: a busy relay packs hundreds of
// small messages into one TCP read, and handing them out without a suspension each is what
// keeps one core ahead of the feed.
#include "ws/websocket.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "ws/frame.hpp"
#include "ws/frame_reader.hpp"

namespace ladderscope::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr auto connect_timeout = std::chrono::seconds(30);
constexpr std::size_t max_frame_header = 14;
constexpr auto awaitable_tuple = asio::as_tuple(asio::use_awaitable);

std::string describe(const boost::system::error_code& ec) {
  return ec.message();
}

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

std::string host_header(const WsUrl& url) {
  const bool default_port = url.port == (url.tls ? "443" : "80");
  const bool ipv6 = url.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + url.host + "]" : url.host;
  return default_port ? host : host + ":" + url.port;
}

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1) {
    // Only an unseeded generator fails; masking then still works, less unpredictably.
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(std::rand());
  }
  return bytes;
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string new_handshake_key() {
  const auto nonce = random_bytes<16>();
  return base64(nonce.data(), nonce.size());
}

// What the server must answer in Sec-WebSocket-Accept for `key`.
std::string expected_accept(const std::string& key) {
  const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr);
  return base64(digest, size);
}

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (boost::iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

Status check_upgrade_response(const http::response_header<>& response, const std::string& key) {
  if (response.result() != http::status::switching_protocols) {
    return Error("the server answered " + std::to_string(response.result_int()) + " " +
                 std::string(response.reason()));
  }
  if (!boost::iequals(response[http::field::upgrade], "websocket") ||
      !has_token(response[http::field::connection], "upgrade")) {
    return Error("the server's answer is not a WebSocket upgrade");
  }
  if (response[http::field::sec_websocket_accept] != expected_accept(key)) {
    return Error("the server's Sec-WebSocket-Accept does not match");
  }
  if (!response[http::field::sec_websocket_extensions].empty()) {
    return Error("the server chose an extension that was not offered");
  }
  return {};
}

}  // namespace

struct WebSocket::Impl {
  explicit Impl(asio::any_io_executor executor)
      : write_turn(executor, asio::steady_timer::time_point::max()),
        read_ended(executor, asio::steady_timer::time_point::max()) {}

  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit([&](auto& stream) -> decltype(auto) { return f(*stream); }, stream);
  }

  std::unique_ptr<asio::ssl::context> tls_context;  // must outlive the TLS stream
  std::variant<std::unique_ptr<PlainStream>, std::unique_ptr<TlsStream>> stream;

  // The received bytes, and the frames and messages they hold.
  FrameReader reader;

  // Writers take turns: a pong or a close may be due while another frame is being written.
  bool writing = false;
  asio::steady_timer write_turn;  // waited on while `writing`; cancelled when a write ends

  bool reading = false;
  bool close_sent = false;
  std::optional<Frame> last;      // how the connection ended, once it has
  asio::steady_timer read_ended;  // cancelled when a read reports the end
};

namespace {

// `host` as an IPv4 or IPv6 address (brackets already taken off), with `port`.
std::optional<tcp::endpoint> address_literal(const std::string& host, const std::string& port) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  unsigned number = 0;
  const auto [end, failed] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (failed != std::errc() || end != port.data() + port.size() || number > 65535) {
    return std::nullopt;
  }
  return tcp::endpoint(address, static_cast<unsigned short>(number));
}

}  // namespace

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() = default;

asio::awaitable<Result<std::unique_ptr<WebSocket>>> WebSocket::connect(
    asio::any_io_executor executor, std::string url_text) {
  auto url = parse_ws_url(url_text);
  if (!url) co_return url.error();

  // An address literal needs no lookup: reconnecting to one never wakes the resolver thread.
  std::vector<tcp::endpoint> endpoints;
  if (auto literal = address_literal(url->host, url->port)) {
    endpoints.push_back(*literal);
  } else {
    tcp::resolver resolver(executor);
    auto [resolve_ec, answers] =
        co_await resolver.async_resolve(url->host, url->port, awaitable_tuple);
    if (resolve_ec) co_return Error("cannot resolve " + url->host + ": " + describe(resolve_ec));
    for (const auto& answer : answers) endpoints.push_back(answer.endpoint());
  }

  auto impl = std::make_unique<Impl>(executor);
  auto tcp_stream = std::make_unique<PlainStream>(executor);
  tcp_stream->expires_after(connect_timeout);
  auto [connect_ec, endpoint] = co_await tcp_stream->async_connect(endpoints, awaitable_tuple);
  if (connect_ec) co_return Error(describe(connect_ec));
  // Asio opens sockets without close-on-exec: a program started later must not hold the link.
  ::fcntl(tcp_stream->socket().native_handle(), F_SETFD, FD_CLOEXEC);
  tcp_stream->socket().set_option(tcp::no_delay(true));

  if (!url->tls) {
    impl->stream = std::move(tcp_stream);
  } else {
    auto context = make_tls_context();
    if (!context) co_return context.error();
    impl->tls_context = std::move(*context);
    auto tls = std::make_unique<TlsStream>(std::move(*tcp_stream), *impl->tls_context);
    if (auto named = expect_server_name(tls->native_handle(), url->host); !named) {
      co_return named.error();
    }
    auto [tls_ec] = co_await tls->async_handshake(asio::ssl::stream_base::client, awaitable_tuple);
    if (tls_ec) co_return Error("TLS handshake failed: " + describe(tls_ec));
    impl->stream = std::move(tls);
  }

  // The upgrade, still under the connect timeout.
  const std::string key = new_handshake_key();
  http::request<http::empty_body> request{http::verb::get, url->target, 11};
  request.set(http::field::host, host_header(*url));
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::sec_websocket_key, key);
  request.set(http::field::sec_websocket_version, "13");
  auto [write_ec, written] = co_await impl->visit(
      [&](auto& stream) { return http::async_write(stream, request, awaitable_tuple); });
  if (write_ec) co_return Error("WebSocket upgrade failed: " + describe(write_ec));

  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  auto [read_ec, read] = co_await impl->visit([&](auto& stream) {
    return http::async_read_header(stream, buffer, parser, awaitable_tuple);
  });
  if (read_ec) co_return Error("WebSocket upgrade failed: " + describe(read_ec));
  if (auto upgraded = check_upgrade_response(parser.get().base(), key); !upgraded) {
    co_return Error("WebSocket upgrade failed", upgraded.error());
  }
  impl->visit([](auto& stream) { beast::get_lowest_layer(stream).expires_never(); });

  // Frames the server sent right behind its answer.
  const auto early = buffer.cdata();
  impl->reader.feed(std::string_view(static_cast<const char*>(early.data()), early.size()));
  co_return std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));
}

asio::awaitable<Status> WebSocket::write_text(std::string_view text) {
  co_return co_await send(Opcode::text, text);
}

asio::awaitable<Status> WebSocket::send(Opcode opcode, std::string_view payload) {
  std::string bytes;
  bytes.reserve(payload.size() + max_frame_header);
  append_client_frame(bytes, opcode, payload, random_bytes<4>());
  Impl& impl = *impl_;
  while (impl.writing) {
    co_await impl.write_turn.async_wait(awaitable_tuple);
  }
  impl.writing = true;
  auto [ec, written] = co_await impl.visit([&](auto& stream) {
    return asio::async_write(stream, asio::buffer(bytes), awaitable_tuple);
  });
  impl.writing = false;
  impl.write_turn.cancel();  // the next writer's turn; the expiry stays at "never"
  if (ec) co_return Error(describe(ec));
  co_return Status{};
}

std::optional<Frame> WebSocket::next_buffered() {
  Impl& impl = *impl_;
  if (impl.reading || impl.last) return std::nullopt;
  const auto step = impl.reader.next_buffered();
  if (!step) return std::nullopt;
  return Frame{
      step->kind == ReadStep::Kind::text ? Frame::Kind::Text : Frame::Kind::Binary, step->data, {}};
}

asio::awaitable<Frame> WebSocket::read() {
  Impl& impl = *impl_;
  if (impl.last) co_return *impl.last;
  if (impl.reading) {
    // close() is reading towards the peer's close frame: this read ends with the connection.
    co_await impl.read_ended.async_wait(awaitable_tuple);
    co_return impl.last ? *impl.last : Frame{Frame::Kind::Failed, {}, "connection closed"};
  }
  impl.reading = true;
  Frame frame = co_await read_frame();
  impl.reading = false;
  if (frame.kind != Frame::Kind::Text && frame.kind != Frame::Kind::Binary) {
    impl.last = frame;
    impl.read_ended.cancel();
  }
  co_return frame;
}

asio::awaitable<Frame> WebSocket::read_frame() {
  Impl& impl = *impl_;
  for (;;) {
    const ReadStep step = impl.reader.next();
    switch (step.kind) {
      case ReadStep::Kind::more: {
        const auto [ec, read] = co_await fill();
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
          co_return Frame{Frame::Kind::Ended, {}, {}};
        }
        if (ec) co_return Frame{Frame::Kind::Failed, {}, describe(ec)};
        break;
      }
      case ReadStep::Kind::text:
        co_return Frame{Frame::Kind::Text, step.data, {}};
      case ReadStep::Kind::binary:
        co_return Frame{Frame::Kind::Binary, step.data, {}};
      case ReadStep::Kind::ping: {
        const std::string echo(step.data);        // the buffer may move while the pong is written
        (void)co_await send(Opcode::pong, echo);  // a failed pong shows in the next read
        break;
      }
      case ReadStep::Kind::close:
        if (!impl.close_sent) {
          impl.close_sent = true;
          std::string echo;
          if (step.close_code) {
            echo = {static_cast<char>(*step.close_code >> 8),
                    static_cast<char>(*step.close_code & 0xFF)};
          }
          (void)co_await send(Opcode::close, echo);
        }
        co_return Frame{Frame::Kind::Closed, {}, {}};
      case ReadStep::Kind::failed:
        co_return fail(step.error);
    }
  }
}

// A protocol error ends the connection at once.
Frame WebSocket::fail(std::string text) {
  abort();
  return Frame{Frame::Kind::Failed, {}, std::move(text)};
}

// Reads more bytes into the reader's room.
asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> WebSocket::fill() {
  Impl& impl = *impl_;
  const auto room = impl.reader.room();
  auto [ec, read] = co_await impl.visit([&](auto& stream) {
    return stream.async_read_some(asio::buffer(room.data(), room.size()), awaitable_tuple);
  });
  impl.reader.received(read);
  co_return std::tuple{ec, read};
}

asio::awaitable<void> WebSocket::close(std::chrono::milliseconds patience) {
  Impl& impl = *impl_;
  // Past the deadline the TCP connection goes, which ends whatever is still pending here.
  asio::steady_timer deadline(impl.write_turn.get_executor(), patience);
  deadline.async_wait([this](boost::system::error_code ec) {
    if (!ec) abort();
  });
  // A read waiting for the rest of a frame: whatever the peer answers lands inside that frame.
  const bool read_mid_frame = impl.reading && impl.reader.partial_frame();
  if (!impl.close_sent && !impl.last) {
    impl.close_sent = true;
    (void)co_await send(Opcode::close, {});
  }
  if (read_mid_frame) {
    deadline.cancel();
    abort();
    if (!impl.last) co_await impl.read_ended.async_wait(awaitable_tuple);
    co_return;
  }
  // The peer answers with its own close frame, which a pending read sees; otherwise read here.
  if (impl.reading) {
    if (!impl.last) co_await impl.read_ended.async_wait(awaitable_tuple);
  } else {
    for (;;) {
      const Frame frame = co_await read();
      if (frame.kind != Frame::Kind::Text && frame.kind != Frame::Kind::Binary) break;
    }
  }
  deadline.cancel();
  abort();
}

void WebSocket::abort() {
  impl_->visit([](auto& stream) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
  });
}

}  // namespace ladderscope::ws
