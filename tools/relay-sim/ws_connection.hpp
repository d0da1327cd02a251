#pragma once

// The WebSocket side of one client connection, for both stream kinds. Included only by
// ws_plain.cpp and ws_tls.cpp: each instantiation is expensive to compile.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "client_session.hpp"
#include "l2_session.hpp"
#include "log/logging.hpp"
#include "luld_session.hpp"
#include "ws_server.hpp"

namespace ladderscope::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

inline constexpr std::string_view l2_path = "/api/ws/l2";
inline constexpr std::string_view luld_path = "/api/ws/luld";

// The value of the "api_key" query parameter, if the target has one.
inline std::optional<std::string_view> api_key_of(std::string_view target) {
  const auto query = target.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view param = rest.substr(0, end);
    if (param.starts_with("api_key=")) return param.substr(8);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

template <class Ws>
class WsConnection final : public LiveConnection,
                           public std::enable_shared_from_this<WsConnection<Ws>> {
 public:
  static constexpr bool is_tls = !std::is_same_v<typename Ws::next_layer_type, beast::tcp_stream>;

  template <class... StreamArgs>
  WsConnection(std::uint64_t id, std::shared_ptr<WsShared> shared, StreamArgs&&... stream_args)
      : id_(id),
        shared_(std::move(shared)),
        ws_(std::forward<StreamArgs>(stream_args)...),
        wake_(ws_.get_executor()),
        json_ping_timer_(ws_.get_executor()),
        ws_ping_timer_(ws_.get_executor()) {
    shared_->live[id_] = this;
  }

  ~WsConnection() { shared_->forget(id_); }

  asio::awaitable<void> run() {
    auto self = this->shared_from_this();
    if (!co_await upgrade()) {
      force_close();
      co_return;
    }
    session_->set_wakeup([this] { wake_.cancel(); });
    // Tests read these to see how the client answered pings and how it said goodbye.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      const std::string_view text(payload.data(), payload.size());
      if (kind == websocket::frame_type::close) {
        note(fmt::format("{} close <- code {} reason '{}'", label_,
                         static_cast<unsigned>(ws_.reason().code), text));
      } else {
        note(fmt::format("{} {} <- {}", label_,
                         kind == websocket::frame_type::ping ? "ping" : "pong", text));
      }
    });
    const auto& settings = shared_->settings;
    asio::co_spawn(
        ws_.get_executor(), [self]() { return self->write_loop(); }, asio::detached);
    if (settings.ping_interval.count() > 0) {
      asio::co_spawn(
          ws_.get_executor(),
          [self, interval = settings.ping_interval]() {
            return self->every(self->json_ping_timer_, interval,
                               [&s = *self] { s.session_->on_ping_due(); });
          },
          asio::detached);
    }
    if (settings.ws_ping_interval.count() > 0) {
      asio::co_spawn(
          ws_.get_executor(),
          [self, interval = settings.ws_ping_interval]() {
            return self->every(self->ws_ping_timer_, interval, [&s = *self] {
              s.ws_ping_due_ =
                  true;  // the writer sends it: it alone writes, so frames never overlap
              s.wake_.cancel();
            });
          },
          asio::detached);
    }
    co_await read_loop();
    done_ = true;
    wake_.cancel();
    json_ping_timer_.cancel();
    ws_ping_timer_.cancel();
    force_close();
  }

  void shut_down() override {
    if (!session_) {
      force_close();  // still in the upgrade: nothing to close politely
      return;
    }
    going_away_ = true;
    wake_.cancel();
  }

  void force_close() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void note(std::string_view what) { shared_->log.write(fmt::format("#{} {}", id_, what)); }

  // TLS handshake if any, then the HTTP upgrade request: the path picks the endpoint and the
  // API key, when one is configured, must match. Anything else gets a plain HTTP refusal.
  asio::awaitable<bool> upgrade() {
    using namespace std::chrono_literals;
    auto& tcp = beast::get_lowest_layer(ws_);
    tcp.expires_after(10s);
    if constexpr (is_tls) {
      auto [ec] = co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                            asio::as_tuple(asio::use_awaitable));
      if (ec) {
        note(fmt::format("tls handshake failed: {}", ec.message()));
        co_return false;
      }
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    {
      auto [ec, bytes] = co_await http::async_read(ws_.next_layer(), buffer, request,
                                                   asio::as_tuple(asio::use_awaitable));
      if (ec) {
        note(fmt::format("no upgrade request: {}", ec.message()));
        co_return false;
      }
    }
    const std::string target(request.target());
    const std::string_view path = std::string_view(target).substr(0, target.find('?'));
    const std::string shown = log::mask_api_key(target);

    http::status refusal = http::status::ok;
    std::string key_state = "not required";
    if (path == l2_path) {
      label_ = "l2";
    } else if (path == luld_path) {
      label_ = "luld";
    } else {
      refusal = http::status::not_found;
    }
    if (const auto& expected = shared_->settings.api_key) {
      const auto given = api_key_of(target);
      key_state = !given ? "missing" : *given == *expected ? "accepted" : "wrong";
      if (key_state != "accepted" && refusal == http::status::ok)
        refusal = http::status::unauthorized;
    }
    if (refusal == http::status::ok && !websocket::is_upgrade(request))
      refusal = http::status::upgrade_required;

    if (refusal != http::status::ok) {
      note(fmt::format("refused {} key={} status={}", shown, key_state,
                       static_cast<unsigned>(refusal)));
      http::response<http::string_body> response{refusal, request.version()};
      response.set(http::field::server, "relay-sim");
      response.set(http::field::content_type, "text/plain");
      response.body() = std::string(http::obsolete_reason(refusal)) + "\n";
      response.keep_alive(false);
      response.prepare_payload();
      co_await http::async_write(ws_.next_layer(), response, asio::as_tuple(asio::use_awaitable));
      co_return false;
    }

    tcp.expires_never();
    // No keep-alive pings of Beast's own: data frames go out beside Beast (see write_loop), and
    // a frame Beast wrote on its own could land in the middle of them. Dead clients show as
    // write errors, and a client that stops reading is cut off by its session's backlog limit.
    ws_.set_option(websocket::stream_base::timeout{5s, websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "relay-sim");
    }));
    ws_.read_message_max(64 * 1024);
    auto [ec] = co_await ws_.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      note(fmt::format("upgrade failed {}: {}", shown, ec.message()));
      co_return false;
    }
    note(fmt::format("open {} {} key={}", label_, shown, key_state));
    if (label_ == "l2") {
      session_ = std::make_unique<L2Session>(shared_->hub, shared_->settings.l2);
    } else {
      session_ = std::make_unique<LuldSession>(shared_->hub);
    }
    co_return true;
  }

  asio::awaitable<void> read_loop() {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, bytes] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == websocket::error::closed) {
          note(fmt::format("{} closed: close handshake done (code {})", label_,
                           static_cast<unsigned>(ws_.reason().code)));
        } else {
          note(fmt::format("{} closed: {}", label_, ec.message()));
        }
        co_return;
      }
      if (ws_.got_text()) {
        const std::string text = beast::buffers_to_string(buffer.data());
        note(fmt::format("{} text <- {}", label_, text));
        session_->on_text(text);
      } else {
        note(fmt::format("{} binary <- {} bytes", label_, bytes));
      }
      buffer.consume(bytes);
    }
  }

  asio::awaitable<void> write_loop() {
    auto self = this->shared_from_this();
    while (!done_) {
      if (going_away_) {
        note(fmt::format("{} close -> server shutting down", label_));
        co_await ws_.async_close(
            websocket::close_reason(websocket::close_code::going_away, "server shutting down"),
            asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      if (ws_ping_due_) {
        ws_ping_due_ = false;
        const std::string payload = fmt::format("relay-sim-{}", ++ws_pings_);
        auto [ec] = co_await ws_.async_ping(websocket::ping_data(payload),
                                            asio::as_tuple(asio::use_awaitable));
        if (ec) {
          force_close();
          co_return;
        }
        continue;
      }
      std::optional<OutFrame> frame = std::move(held_);
      held_.reset();
      if (!frame) frame = session_->next_frame();
      if (!frame) {
        wake_.expires_at(asio::steady_timer::time_point::max());
        co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      switch (frame->kind) {
        case OutFrame::Kind::text:
        case OutFrame::Kind::binary: {
          const bool written = co_await write_batch(std::move(*frame));
          if (!written) {
            force_close();  // the reader notices and ends the connection
            co_return;
          }
          break;
        }
        case OutFrame::Kind::close:
          note(fmt::format("{} close -> {}", label_, frame->payload));
          co_await ws_.async_close(
              websocket::close_reason(websocket::close_code::normal, frame->payload),
              asio::as_tuple(asio::use_awaitable));
          co_return;
        case OutFrame::Kind::drop:
          note(fmt::format("{} drop -> {}", label_, frame->payload));
          force_close();
          co_return;
      }
    }
  }

  // Writes `first` and the data frames queued behind it in one go, framed here rather than by
  // Beast: one write per frame would cost a system call and a resumption for each small
  // message and hold a flood to a fraction of what loopback carries. Only this loop writes
  // (Beast itself writes nothing while no pings are configured: the client never pings), so
  // frames cannot interleave. A close or drop met on the way waits in `held_`.
  asio::awaitable<bool> write_batch(OutFrame first) {
    constexpr std::size_t batch_bytes = 64 * 1024;
    batch_.clear();
    append_frame(batch_, first);
    while (batch_.size() < batch_bytes) {
      std::optional<OutFrame> next = session_->next_frame();
      if (!next) break;
      if (next->kind != OutFrame::Kind::text && next->kind != OutFrame::Kind::binary) {
        held_ = std::move(next);
        break;
      }
      append_frame(batch_, *next);
    }
    auto [ec, bytes] = co_await asio::async_write(ws_.next_layer(), asio::buffer(batch_),
                                                  asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  // An unmasked, unfragmented server frame (RFC 6455 section 5.2).
  static void append_frame(std::string& out, const OutFrame& frame) {
    const std::uint64_t size = frame.payload.size();
    out.push_back(static_cast<char>(frame.kind == OutFrame::Kind::text ? 0x81 : 0x82));
    if (size < 126) {
      out.push_back(static_cast<char>(size));
    } else {
      const int length_bytes = size <= 0xFFFF ? 2 : 8;
      out.push_back(static_cast<char>(length_bytes == 2 ? 126 : 127));
      for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((size >> shift) & 0xFF));
      }
    }
    out.append(frame.payload);
  }

  template <class Action>
  asio::awaitable<void> every(asio::steady_timer& timer, std::chrono::seconds interval,
                              Action due) {
    while (!done_) {
      timer.expires_after(interval);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (done_ || going_away_) co_return;
      due();
    }
  }

  std::uint64_t id_;
  std::shared_ptr<WsShared> shared_;
  Ws ws_;
  asio::steady_timer wake_;  // the writer sleeps on it; cancelled when there is something to send
  asio::steady_timer json_ping_timer_;
  asio::steady_timer ws_ping_timer_;
  std::unique_ptr<ClientSession> session_;
  std::optional<OutFrame> held_;  // a close or drop due after the frames written before it
  std::string batch_;             // the frames of one write
  std::string label_ = "http";
  bool done_ = false;
  bool going_away_ = false;
  bool ws_ping_due_ = false;
  std::uint64_t ws_pings_ = 0;
};

}  // namespace ladderscope::sim
