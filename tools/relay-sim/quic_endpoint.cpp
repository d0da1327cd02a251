/*
 * Runs the relay's market over QUIC, one QuicPeer per connection. The server's accept callback
 * creates the peer, and on_change() then drives it: it picks the control stream, feeds complete
 * lines to on_line(), and lets pump() move frames from the session to the connection. The first
 * line settles authentication and may create the L2Session; later lines go to that session. A
 * frame that cannot leave yet is held with its chosen route, so the order survives until the next
 * call.
 */
#include "quic_endpoint.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quic/server.hpp"

namespace ladderscope::sim {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

// Room left in a UDP packet for one DATAGRAM frame; larger envelopes take a stream.
constexpr std::size_t datagram_room = 1100;
// How much a connection may have queued before the session is asked for more.
constexpr std::size_t queued_datagrams = 256;
// Either limit stops pump() for both paths: 256 waiting datagrams hold back frames bound for
// streams too, and the remainder stays in the session.
constexpr std::size_t queued_streams = 1024;

std::string endpoint_text(const asio::ip::udp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) {
    return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  }
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

// Four length bytes, most significant first, then the payload: 300 bytes are announced as 00 00 01
// 2C.
std::string length_prefixed(const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + payload;
}

}  // namespace

// Owned jointly by the endpoint and the accept callback. Peers keep plain references to settings
// and log, so this must outlive them, and the log, itself a reference, must outlive this.
struct QuicEndpoint::Shared {
  QuicSettings settings;
  std::shared_ptr<MarketHub> hub;
  EventLog& log;
  std::uint64_t next_id = 1;
};

namespace {

// One client connection: the control stream until the client is authenticated, then an
// L2Session whose frames go out as datagrams or streams.
class QuicPeer final : public quic::ServerPeer {
 public:
  QuicPeer(std::shared_ptr<quic::Connection> connection, std::uint64_t id,
           const QuicSettings& settings, std::shared_ptr<MarketHub> hub, EventLog& log,
           std::function<void()> wake)
      : connection_(std::move(connection)),
        id_(id),
        settings_(settings),
        hub_(std::move(hub)),
        log_(log),
        wake_(std::move(wake)) {}

  // Not told what changed, so it checks everything in turn. Lines are read before pumping so that
  // a session created by one can send in the same pass.
  void on_change() override {
    if (ended_) return;
    if (const auto& why = connection_->closed()) {
      note(fmt::format("quic closed: {}", *why));
      end();
      return;
    }
    if (!connection_->handshake_done()) return;
    while (auto incoming = connection_->next_incoming()) {
      if (incoming->kind != quic::Incoming::Kind::stream) continue;  // clients send no datagrams
      // Bit 0x2 of a QUIC stream id marks a unidirectional stream: 0 and 4 are bidirectional, 2 is
      // not. The first bidirectional stream becomes the control stream; later ones are discarded.
      const bool bidi = (incoming->stream_id & 0x2) == 0;
      if (bidi && control_ < 0) {
        control_ = incoming->stream_id;
      } else {
        connection_->discard(incoming->stream_id);
      }
    }
    read_lines();
    pump();
  }

 private:
  void note(std::string_view what) { log_.write(fmt::format("#q{} {}", id_, what)); }

  void end() {
    ended_ = true;
    session_.reset();
  }

  void read_lines() {
    if (control_ < 0) return;
    // A line may arrive in pieces: whatever follows the last line feed stays in partial_ for the
    // next call.
    partial_ += connection_->take(control_, connection_->buffered(control_));
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      const std::string text = partial_.substr(0, end);
      partial_.erase(0, end + 1);
      on_line(text);
      if (ended_) return;
    }
  }

  void on_line(const std::string& text) {
    if (session_) {
      note(fmt::format("quic text <- {}", text));
      session_->on_text(text);
      return;
    }
    if (authenticated_) return;  // refused: nothing more is listened to
    // Text that is not JSON gives a discarded value instead of an exception; that is no object, so
    // it counts as a line without auth.
    const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    const bool is_auth = json.is_object() && json.value("action", "") == "auth";
    const auto key = json.is_object() && json.contains("api_key") && json["api_key"].is_string()
                         ? std::optional<std::string>(json["api_key"].get<std::string>())
                         : std::nullopt;
    std::string state = "not required";
    if (settings_.api_key)
      state = !key ? "missing" : *key == *settings_.api_key ? "accepted" : "wrong";
    // A matching key is not enough: a line with another action is still refused. With no key
    // configured, a key in the line is ignored.
    const bool accepted = is_auth && (state == "accepted" || state == "not required");
    note(fmt::format("quic auth key={}{}", state, is_auth ? "" : " (not an auth line)"));
    // Set for refusals as well: the first line decides, and the connection gets no second attempt.
    authenticated_ = true;
    if (settings_.long_auth_answer) {
      (void)connection_->write(control_, std::string(5000, 'x'));
      return;
    }
    std::string answer;
    if (!accepted) {
      answer = Json{{"status", "error"}, {"message", "unauthorized"}}.dump();
    } else if (settings_.wrong_auth_answer) {
      // Differs from the ok answer only in letter case; no session follows even though the client
      // was accepted.
      answer = Json{{"status", "OK"}}.dump();
    } else {
      answer = Json{{"status", "ok"}}.dump();
    }
    (void)connection_->write(control_, answer + "\n");
    if (accepted && !settings_.wrong_auth_answer) {
      session_ = std::make_unique<L2Session>(hub_, settings_.l2);
      session_->set_wakeup(wake_);
    }
  }

  // The room is the smaller of the connection's limit and 1100: with a limit of 1200, 1100 bytes
  // still fit and 1101 take a stream. Raw frames never count as fitting.
  bool as_datagram(const OutFrame& frame) {
    const std::size_t room = std::min(connection_->max_datagram(), datagram_room);
    const bool fits = !frame.raw && frame.payload.size() <= room;
    switch (settings_.mode) {
      case QuicSettings::Mode::datagram:
        return fits;
      case QuicSettings::Mode::stream:
        return false;
      case QuicSettings::Mode::mixed:
        // Only fitting frames advance the count, so they alternate datagram, stream, datagram, and
        // an oversized one in between does not use up a turn.
        return fits && (++sent_ % 2 == 1);
    }
    return fits;
  }

  void pump() {
    while (session_ && connection_->queued_datagrams() < queued_datagrams &&
           connection_->unfinished_streams() < queued_streams) {
      if (!held_) {
        held_ = session_->next_frame();
        if (!held_) return;
      }
      OutFrame& frame = *held_;
      switch (frame.kind) {
        case OutFrame::Kind::text:
          break;  // control texts have no place on this transport
        case OutFrame::Kind::close:
          note(fmt::format("quic close -> {}", frame.payload));
          connection_->close(0, frame.payload);
          end();
          return;
        case OutFrame::Kind::drop:
          note(fmt::format("quic drop -> {}", frame.payload));
          connection_->abandon(frame.payload);
          end();
          return;
        case OutFrame::Kind::binary: {
          // Decided once per frame: in mixed mode as_datagram() advances its counter, so asking
          // again after a wait would flip the route.
          if (!held_route_) held_route_ = as_datagram(frame);
          const bool datagram = *held_route_;
          if (!other_path_drained(datagram)) return;
          if (datagram) {
            connection_->send_datagram(std::move(frame.payload));
          } else {
            const auto stream = connection_->open_uni_stream();
            if (!stream) return;  // out of stream credit: the frame waits for more
            std::string bytes =
                frame.raw ? std::move(frame.payload) : length_prefixed(frame.payload);
            if (frame.open) note(fmt::format("quic stall -> stream {} left open", *stream));
            (void)connection_->write(*stream, std::move(bytes), /*fin=*/!frame.open);
          }
          break;
        }
      }
      held_.reset();
      held_route_.reset();
    }
  }

  // Envelopes leave in sequence order whatever their path: before switching paths, whatever
  // waits on the other one is written out first. False when it cannot all go yet (congestion
  // control); the next change (an ack) tries again.
  bool other_path_drained(bool to_datagram) {
    const auto busy = [&] {
      return to_datagram ? connection_->stream_data_pending() : connection_->queued_datagrams() > 0;
    };
    if (!busy()) return true;
    connection_->flush();
    return !busy();
  }

  std::shared_ptr<quic::Connection> connection_;
  std::uint64_t id_;
  const QuicSettings& settings_;
  std::shared_ptr<MarketHub> hub_;
  EventLog& log_;
  std::function<void()> wake_;
  // -1 means none yet, since 0 is a valid stream id.
  std::int64_t control_ = -1;
  std::string partial_;
  bool authenticated_ = false;  // an auth line has been answered
  bool ended_ = false;
  std::unique_ptr<L2Session> session_;
  std::optional<OutFrame> held_;
  std::optional<bool> held_route_;  // whether the held frame goes as a datagram
  std::uint64_t sent_ = 0;
};

}  // namespace

QuicEndpoint::QuicEndpoint(asio::any_io_executor executor, QuicSettings settings,
                           std::shared_ptr<MarketHub> hub, EventLog& log)
    : shared_(std::make_shared<Shared>(Shared{std::move(settings), std::move(hub), log})) {
  auto tls = quic::ServerTls::create(shared_->settings.cert_file, shared_->settings.key_file,
                                     "vandrel-l2");
  if (!tls) throw std::runtime_error(tls.error().describe());
  quic::Limits limits;
  limits.max_streams_bidi = 4;  // the control stream, and room for a client's second try
  limits.max_streams_uni = 0;
  // The callback captures Shared and not the endpoint, so the settings its peers refer to live as
  // long as the server keeps the callback.
  auto shared = shared_;
  server_ = std::make_unique<quic::Server>(
      executor, *tls, limits,
      [shared](std::shared_ptr<quic::Connection> connection, const quic::Endpoint& from,
               std::function<void()> wake) -> std::shared_ptr<quic::ServerPeer> {
        const std::uint64_t id = shared->next_id++;
        shared->log.write(fmt::format("#q{} quic connect from {}", id, endpoint_text(from)));
        return std::make_shared<QuicPeer>(std::move(connection), id, shared->settings, shared->hub,
                                          shared->log, std::move(wake));
      });
}

// Defined here because the header only forward-declares quic::Server, and unique_ptr needs the
// complete type to delete it.
QuicEndpoint::~QuicEndpoint() = default;

// The host must be a numeric IP address: make_address() resolves no names and throws on anything
// else.
asio::ip::udp::endpoint QuicEndpoint::listen() {
  const auto& s = shared_->settings;
  return server_->listen(
      asio::ip::udp::endpoint(asio::ip::make_address(s.host), s.port.value_or(0)));
}

void QuicEndpoint::start() {
  server_->start();
}

void QuicEndpoint::stop() {
  server_->stop(0, "relay shutting down");
}

}  // namespace ladderscope::sim
