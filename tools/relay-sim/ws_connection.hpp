#pragma once

// The WebSocket side of one client connection, for both stream kinds. Included only by
// ws_plain.cpp and ws_tls.cpp: each instantiation is expensive to compile.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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
#include "ws/frame.hpp"
#include "ws_server.hpp"

namespace ladderscope::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using ws::append_server_frame;
using ws::apply_mask;
using ws::FrameHeader;
using ws::FrameSender;
using ws::Opcode;
using ws::parse_frame_header;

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
        ws_ping_timer_(ws_.get_executor()),
        writer_finished_(ws_.get_executor()),
        close_deadline_(ws_.get_executor()) {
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
              s.ws_ping_due_ = true;  // the writer sends it: it alone writes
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
    close_deadline_.cancel();
    // The writer still sends what the reader left it (a close echo), then the connection goes.
    if (!writer_done_) {
      writer_finished_.expires_after(std::chrono::seconds(5));
      co_await writer_finished_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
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
    if (shared_->settings.hang_handshake) co_return co_await leave_unanswered();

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
    // Beast answers the upgrade; from then on the frames are ours (see read_loop). Dead
    // clients show as write errors, and one that stops reading is cut off by its session's
    // backlog limit.
    ws_.set_option(websocket::stream_base::timeout{5s, websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "relay-sim");
    }));
    in_ = beast::buffers_to_string(buffer.data());  // what the client sent behind its request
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

  // A peer that took the request and never answers it: the connection stays until the client
  // gives up.
  asio::awaitable<bool> leave_unanswered() {
    beast::get_lowest_layer(ws_).expires_never();
    note(fmt::format("{} upgrade left unanswered", label_));
    for (;;) {
      char chunk[1024];
      auto [ec, bytes] = co_await ws_.next_layer().async_read_some(
          asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      if (ec) {
        note(fmt::format("{} closed: {}", label_, ec.message()));
        co_return false;
      }
    }
  }

  // After the upgrade, frames are read and written here rather than by Beast: the writer sends
  // many frames per system call (see write_batch), and Beast answering a ping or a close on its
  // own could then write in the middle of them.
  asio::awaitable<void> read_loop() {
    constexpr std::size_t max_frame = 64 * 1024;  // clients send short texts and control frames
    for (;;) {
      auto header = parse_frame_header(in_, FrameSender::client);
      if (!header) {
        note(fmt::format("{} closed: {}", label_, header.error().text()));
        co_return;
      }
      if (*header && (*header)->payload_size > max_frame) {
        note(fmt::format("{} closed: frame too big", label_));
        co_return;
      }
      if (!*header || in_.size() < (*header)->header_size + (*header)->payload_size) {
        char chunk[16 * 1024];
        auto [ec, bytes] = co_await ws_.next_layer().async_read_some(
            asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (ec) {
          note(fmt::format("{} closed: {}", label_, ec.message()));
          co_return;
        }
        in_.append(chunk, bytes);
        continue;
      }
      const FrameHeader frame = **header;
      std::string payload = in_.substr(frame.header_size, frame.payload_size);
      in_.erase(0, frame.header_size + frame.payload_size);
      apply_mask(payload.data(), payload.size(), *frame.mask);
      if (!frame.fin || frame.opcode == Opcode::continuation) {
        note(fmt::format("{} closed: fragmented messages are not expected", label_));
        co_return;
      }
      const bool ended = on_client_frame(frame.opcode, payload);
      if (ended) co_return;
    }
  }

  // Acts on one frame from the client; true once the client has closed.
  bool on_client_frame(Opcode opcode, const std::string& payload) {
    switch (opcode) {
      case Opcode::text:
        note(fmt::format("{} text <- {}", label_, payload));
        session_->on_text(payload);
        return false;
      case Opcode::binary:
        note(fmt::format("{} binary <- {} bytes", label_, payload.size()));
        return false;
      case Opcode::ping:
        // Tests read these to see how the client answered pings and how it said goodbye.
        note(fmt::format("{} ping <- {}", label_, payload));
        append_server_frame(control_out_, Opcode::pong, payload);
        wake_.cancel();
        return false;
      case Opcode::pong:
        note(fmt::format("{} pong <- {}", label_, payload));
        return false;
      case Opcode::close: {
        const unsigned code = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) |
                                                        static_cast<unsigned char>(payload[1])
                                                  : 0;
        const std::string reason = payload.size() > 2 ? payload.substr(2) : std::string();
        note(fmt::format("{} close <- code {} reason '{}'", label_, code, reason));
        if (close_sent_) {
          note(fmt::format("{} closed: close handshake done (code {})", label_, code));
        } else {
          close_sent_ = true;
          append_server_frame(control_out_, Opcode::close, payload.substr(0, 2));  // the echo
          note(fmt::format("{} closed: closed by the client (code {})", label_, code));
        }
        return true;
      }
      case Opcode::continuation:
        break;
    }
    return false;
  }

  asio::awaitable<void> write_loop() {
    auto self = this->shared_from_this();
    struct Finished {
      WsConnection& connection;
      ~Finished() {
        connection.writer_done_ = true;
        connection.writer_finished_.cancel();
      }
    } finished{*this};
    for (;;) {
      if (!control_out_.empty()) {  // pongs and the close echo come first
        const std::string bytes = std::exchange(control_out_, {});
        const bool written = co_await write_bytes(bytes);
        if (!written) co_return;
        continue;
      }
      if (done_) co_return;
      if (going_away_) {
        note(fmt::format("{} close -> server shutting down", label_));
        co_await send_close(1001, "server shutting down");
        co_return;
      }
      if (ws_ping_due_) {
        ws_ping_due_ = false;
        std::string ping;
        append_server_frame(ping, Opcode::ping, fmt::format("relay-sim-{}", ++ws_pings_));
        const bool written = co_await write_bytes(ping);
        if (!written) co_return;
        continue;
      }
      if (half_frame_due()) {
        co_await write_half_frame();
        co_return;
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
          if (!written) co_return;
          break;
        }
        case OutFrame::Kind::close:
          note(fmt::format("{} close -> {}", label_, frame->payload));
          co_await send_close(1000, frame->payload);
          co_return;
        case OutFrame::Kind::drop:
          note(fmt::format("{} drop -> {}", label_, frame->payload));
          force_close();
          co_return;
      }
    }
  }

  // Starts the closing handshake; the reader sees the client's answer, and the connection goes
  // when the reader ends or after five seconds, whichever comes first.
  asio::awaitable<void> send_close(std::uint16_t code, std::string_view reason) {
    if (close_sent_) co_return;
    close_sent_ = true;
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    payload += reason.substr(0, 123);
    std::string frame;
    append_server_frame(frame, Opcode::close, payload);
    const bool written = co_await write_bytes(frame);
    if (!written) co_return;
    // Weak: the deadline must not keep a finished connection (and so the server) alive.
    std::weak_ptr<WsConnection> weak = this->shared_from_this();
    close_deadline_.expires_after(std::chrono::seconds(5));
    close_deadline_.async_wait([weak](boost::system::error_code ec) {
      if (auto self = weak.lock(); self && !ec && !self->done_) self->force_close();
    });
  }

  // Writes `first` and the data frames queued behind it in one go: one write per frame would
  // cost a system call and a resumption for each small message and hold a flood to a fraction
  // of what loopback carries. A close or drop met on the way waits in `held_`.
  asio::awaitable<bool> write_batch(OutFrame first) {
    constexpr std::size_t batch_bytes = 64 * 1024;
    batch_.clear();
    batch_marks_.clear();
    append_data_frame(batch_, first);
    ++frames_written_;
    while (batch_.size() < batch_bytes && !half_frame_due()) {
      std::optional<OutFrame> next = session_->next_frame();
      if (!next) break;
      if (next->kind != OutFrame::Kind::text && next->kind != OutFrame::Kind::binary) {
        held_ = std::move(next);
        break;
      }
      append_data_frame(batch_, *next);
      ++frames_written_;
    }
    const auto issued = std::chrono::steady_clock::now();
    const bool written = co_await write_bytes(batch_);
    if (written && shared_->settings.trade_writes)
      shared_->settings.trade_writes->wrote(batch_marks_, issued);
    co_return written;
  }

  bool half_frame_due() const {
    const std::uint64_t after = shared_->settings.half_frame_after;
    return after != 0 && frames_written_ >= after;
  }

  // A binary frame that announces 100 bytes and carries 10; the writer then falls silent for
  // good, and the reader goes on until the client leaves.
  asio::awaitable<void> write_half_frame() {
    std::string frame;
    append_server_frame(frame, Opcode::binary, std::string(100, 'x'));
    frame.resize(frame.size() - 90);
    note(fmt::format("{} half frame -> after {} frames, then silence", label_, frames_written_));
    (void)co_await write_bytes(frame);
  }

  void append_data_frame(std::string& out, const OutFrame& frame) {
    if (!frame.mark.empty()) batch_marks_.push_back(frame.mark);
    append_server_frame(out, frame.kind == OutFrame::Kind::text ? Opcode::text : Opcode::binary,
                        frame.payload);
  }

  // False, with the connection dropped (the reader notices and ends it), when the write fails.
  asio::awaitable<bool> write_bytes(std::string_view bytes) {
    auto [ec, written] = co_await asio::async_write(ws_.next_layer(), asio::buffer(bytes),
                                                    asio::as_tuple(asio::use_awaitable));
    if (ec) force_close();
    co_return !ec;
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
  std::optional<OutFrame> held_;          // a close or drop due after the frames written before it
  std::string batch_;                     // the frames of one write
  std::vector<std::string> batch_marks_;  // the marked trades among them
  std::string in_;                        // received bytes not yet read as frames
  std::string control_out_;               // pongs and a close echo, for the writer to send first
  bool close_sent_ = false;
  bool writer_done_ = false;
  asio::steady_timer writer_finished_;  // cancelled when the writer ends
  asio::steady_timer close_deadline_;
  std::string label_ = "http";
  bool done_ = false;
  bool going_away_ = false;
  bool ws_ping_due_ = false;
  std::uint64_t ws_pings_ = 0;
  std::uint64_t frames_written_ = 0;  // text and binary frames, for half_frame_after
};

}  // namespace ladderscope::sim
