#include "relay/quic_client.hpp"

#include <malloc.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/logging.hpp"
#include "quic/client.hpp"
#include "relay/connection_loop.hpp"
#include "relay/dispatcher.hpp"
#include "relay/envelope_decoder.hpp"
#include "relay/quic_framing.hpp"
#include "relay/read_stopper.hpp"
#include "relay/texts.hpp"

namespace ladderscope::quic_client {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::udp;

constexpr std::string_view target = "ladderscope::quic_client";
constexpr std::string_view alpn = "vandrel-l2";
// How long a fresh connection may take to bring its first message (the snapshot) before it
// takes over anyway; what the current one brings meanwhile is still used.
constexpr std::chrono::seconds takeover_limit{2};

// A port as an unsigned 16-bit decimal number with an optional leading "+", worded like the
// standard number parser it stands for.
Result<std::uint16_t> parse_port(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) {
    return Error(text.empty() ? "cannot parse integer from empty string"
                              : "invalid digit found in string");
  }
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return Error("invalid digit found in string");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return Error("number too large to fit in target type");
  }
  return static_cast<std::uint16_t>(value);
}

// "1.2.3.4:PORT" or "[v6]:PORT" exactly; nothing for anything else.
std::optional<udp::endpoint> socket_address_literal(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (port_text.empty() || port_text.front() == '+') return std::nullopt;
  const auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  boost::system::error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (host.find('%') != std::string_view::npos) return std::nullopt;
    const auto v6 = asio::ip::make_address_v6(std::string(host), ec);
    if (ec) return std::nullopt;
    return udp::endpoint(v6, *port);
  }
  const auto v4 = asio::ip::make_address_v4(std::string(host), ec);
  if (ec) return std::nullopt;
  return udp::endpoint(v4, *port);
}

// The first IPv4 or IPv6 address the system resolver gives for `host`, looked up on Asio's
// resolver thread so that a slow answer never holds up the session's worker.
asio::awaitable<Result<udp::endpoint>> resolve(std::string host, std::uint16_t port) {
  udp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, answers] = co_await resolver.async_resolve(host, std::to_string(port),
                                                       asio::as_tuple(asio::use_awaitable));
  if (ec) co_return Error(fmt::format("DNS resolution failed for '{}': {}", host, ec.message()));
  for (const auto& answer : answers) {
    const auto address = answer.endpoint().address();
    if (address.is_v4() || address.is_v6()) co_return answer.endpoint();
  }
  co_return Error(fmt::format("No addresses found for '{}'", host));
}

std::string endpoint_text(const udp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

std::string line(const char* action, const char* key, const std::string& value) {
  return relay_texts::request_text({{"action", action}, {key, value}}) + "\n";
}

std::optional<std::string> trust_file_from_environment() {
  const char* path = std::getenv("SSL_CERT_FILE");
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::string(path);
}

// A relay stream whose message is being put together from the bytes as they arrive, so that
// waiting for them never keeps the loop from the shutdown signal.
struct StreamMessage {
  std::int64_t id;
  StreamMessageReader reader;
  std::chrono::steady_clock::time_point last_progress;
};

// A fresh connection being opened beside the current one, to take over from it.
struct Successor {
  explicit Successor(const asio::any_io_executor& executor)
      : opened(executor, asio::steady_timer::time_point::max()) {}
  std::shared_ptr<quic::Client> client;  // once authenticated and subscribed
  std::chrono::steady_clock::time_point subscribed_at;
  bool opening = true;
  asio::steady_timer opened;  // never expires; cancelled when the opening ends
  asio::cancellation_signal cancel;
};

class ConnectionTask : public std::enable_shared_from_this<ConnectionTask> {
 public:
  ConnectionTask(std::string url, std::string symbol, std::optional<std::string> api_key, bool luld,
                 FeedSenders senders, async::WatchReceiver<bool> shutdown,
                 std::shared_ptr<std::atomic<bool>> connected, Timings timings)
      : url_(std::move(url)),
        symbol_(std::move(symbol)),
        api_key_(std::move(api_key)),
        luld_(luld),
        dispatcher_(std::move(senders)),
        shutdown_(std::move(shutdown)),
        connected_(std::move(connected)),
        timings_(timings),
        log_(log::get(target)) {}

  asio::awaitable<void> run();

 private:
  asio::awaitable<relay::AfterConnection> connection();
  asio::awaitable<Status> connect_and_run();
  // Connects, authenticates and subscribes, every wait raced with `watch`: the client, or
  // nullptr when the watch changed first. `first` marks the connection that makes the feed
  // connected (a successor finds it so).
  asio::awaitable<Result<std::shared_ptr<quic::Client>>> open_subscribed(
      async::WatchReceiver<bool>& watch, bool first);
  // The successor's opening, beside the receive loop.
  asio::awaitable<void> open_successor(std::shared_ptr<Successor> successor);
  // Starts a successor once the current connection has brought enough streams, drops one
  // whose opening failed or whose connection ended, and says whether one may take over.
  bool successor_takes_over(const asio::any_io_executor& executor);
  // A successor whose snapshot has come: the current connection's message being read is the
  // last one taken from it.
  bool successor_ready() const;
  void drop_successor();
  // Until the successor's connection has news or its opening ends.
  asio::awaitable<void> successor_news();
  asio::awaitable<Result<std::string>> read_line(quic::Client& client, std::int64_t stream);
  // Ends with true when a successor is ready to take over.
  asio::awaitable<Result<bool>> receive_loop(quic::Client& client);
  // Takes what the stream has received; true once it is done with: its message handled, or
  // the stream dropped (ended early, too long, or stalled).
  asio::awaitable<bool> advance(quic::Client& client, StreamMessage& stream);
  // Until the connection has news (a shutdown wakes it), or the current stream's time without
  // progress runs out.
  asio::awaitable<void> wait_for_news(quic::Client& client);

  std::string url_;
  std::string symbol_;
  std::optional<std::string> api_key_;
  bool luld_;
  L2Dispatcher dispatcher_;
  async::WatchReceiver<bool> shutdown_;
  std::shared_ptr<std::atomic<bool>> connected_;
  Timings timings_;
  std::shared_ptr<spdlog::logger> log_;
  std::uint64_t last_seq_ = 0;
  bool receiver_gone_ = false;
  // The stream whose message is being read. Messages are handled in the order they came,
  // whatever their path, so what came after it waits in the connection meanwhile.
  std::optional<StreamMessage> current_;
  // Streams that kept the others waiting too long without a byte: still read, their message
  // handled whenever it is whole, until they end or stall for good.
  std::vector<StreamMessage> aside_;
  // Relay streams the current connection has brought, and the count at which a successor is
  // opened.
  std::uint64_t streams_ = 0;
  std::uint64_t replace_at_ = 0;
  std::shared_ptr<Successor> successor_;
};

asio::awaitable<void> ConnectionTask::run() {
  const relay::ConnectionSteps steps{
      .stop_before_connect =
          [this] {
            if (!shutdown_.get()) return false;
            log_->info("L2 QUIC task: shutdown before connect for {}", symbol_);
            return true;
          },
      .connection = [this] { return connection(); },
      .announce_reconnect =
          [this] {
            log_->info("L2 QUIC disconnected for {}, reconnecting in {}s...", symbol_,
                       quic_client::default_reconnect_delay.count());
          },
      .reconnect_delay = timings_.reconnect_delay,
  };
  co_await relay::run_connection_loop(steps, shutdown_);
}

asio::awaitable<relay::AfterConnection> ConnectionTask::connection() {
  const Status outcome = co_await connect_and_run();
  if (outcome) {
    log_->info("L2 QUIC: clean disconnect for {}", symbol_);
  } else {
    log_->warn("L2 QUIC connection error for {}: {}", symbol_, outcome.error().describe());
  }
  connected_->store(false, std::memory_order_relaxed);
  if (shutdown_.get()) co_return relay::AfterConnection::stop;
  co_return relay::AfterConnection::reconnect;
}

asio::awaitable<Status> ConnectionTask::connect_and_run() {
  auto opened = co_await open_subscribed(shutdown_, /*first=*/true);
  if (!opened) co_return opened.error();
  std::shared_ptr<quic::Client> client = *opened;
  if (!client) co_return Status{};
  for (;;) {
    last_seq_ = 0;
    streams_ = 0;
    replace_at_ = std::max<std::uint64_t>(1, timings_.streams_per_connection);
    current_.reset();
    aside_.clear();
    const Result<bool> ended = co_await receive_loop(*client);
    if (current_) client->discard(current_->id);
    for (const StreamMessage& stream : aside_) client->discard(stream.id);
    current_.reset();
    aside_.clear();
    const std::shared_ptr<Successor> successor = successor_;
    drop_successor();
    if (!ended || !*ended) {
      if (successor && successor->client && shutdown_.peek()) {
        successor->client->close(0, "shutdown");
      }
      if (!ended) co_return ended.error();
      co_return Status{};
    }
    // Everything the old connection brought is handled; the successor's snapshot comes next.
    client->close(0, "replaced");
    client = successor->client;  // the old connection and its streams go
    // The old streams' pages stay resident in glibc's heaps (one per thread the strand ran on)
    // unless handed back; on a flood this took the peak RSS from 55 to 51 MB.
    ::malloc_trim(0);
    log_->info("L2 QUIC: fresh connection for {} took over", symbol_);
  }
}

asio::awaitable<Result<std::shared_ptr<quic::Client>>> ConnectionTask::open_subscribed(
    async::WatchReceiver<bool>& watch, bool first) {
  const auto parsed = split_quic_url(url_);
  if (!parsed) co_return parsed.error();
  std::optional<quic::Endpoint> address = parsed->address;
  if (!address) {
    // The lookup gives way to the shutdown watch, and a resolver that never answers is given
    // up on like any other step of the connection.
    auto resolved =
        co_await relay::race_step(resolve(parsed->host, parsed->port), watch, relay::connect_limit);
    if (std::holds_alternative<relay::Interrupted>(resolved)) {
      if (std::get<relay::Interrupted>(resolved) == relay::Interrupted::shutdown) {
        co_return std::shared_ptr<quic::Client>();
      }
      co_return Error(
          fmt::format("DNS resolution failed for '{}': {}", parsed->host, "no answer within 10 s"));
    }
    auto& found = std::get<Result<udp::endpoint>>(resolved);
    if (!found) co_return found.error();
    address = *found;
  }
  auto tls = quic::ClientTls::create(trust_file_from_environment());
  if (!tls) co_return tls.error();
  const quic::ClientConfig config{parsed->host, std::string(alpn), *tls, quic::Limits{}};
  const auto executor = co_await asio::this_coro::executor;
  auto started = quic::Client::start(executor, *address, config);
  if (!started) co_return started.error();
  const std::shared_ptr<quic::Client> client = *started;

  // The handshake gives way to any change of the shutdown watch.
  auto handshake = co_await relay::race_step(client->handshake(), watch, relay::connect_limit);
  if (std::holds_alternative<relay::Interrupted>(handshake)) {
    if (std::get<relay::Interrupted>(handshake) == relay::Interrupted::shutdown) {
      co_return std::shared_ptr<quic::Client>();
    }
    co_return Error("QUIC handshake timed out");
  }
  if (const Status& done = std::get<Status>(handshake); !done) co_return done.error();
  log_->info("L2 QUIC: connected to {}", endpoint_text(client->remote()));

  const auto control = client->open_bidi_stream();
  if (!control) co_return control.error();
  const Status auth_sent = client->write(*control, auth_line(api_key_) + "\n");
  if (!auth_sent) co_return auth_sent.error();
  // The answer, like the handshake, gives way to the watch; a relay that never answers is
  // given up on.
  auto answered =
      co_await relay::race_step(read_line(*client, *control), watch, relay::answer_limit);
  if (std::holds_alternative<relay::Interrupted>(answered)) {
    if (std::get<relay::Interrupted>(answered) == relay::Interrupted::shutdown) {
      client->close(0, "shutdown");
      co_return std::shared_ptr<quic::Client>();
    }
    co_return Error("read_line failed: no answer in time");
  }
  const auto& answer = std::get<Result<std::string>>(answered);
  if (!answer) co_return answer.error();
  if (!auth_accepted(*answer)) co_return Error(fmt::format("QUIC auth failed: {}", *answer));

  const Status subscribed = client->write(*control, line("subscribe", "symbol", symbol_));
  if (!subscribed) co_return subscribed.error();
  if (luld_) {
    const Status band = client->write(*control, line("subscribe_luld", "symbol", symbol_));
    if (!band) co_return band.error();
  }
  if (first) connected_->store(true, std::memory_order_relaxed);
  log_->info("L2 QUIC: authenticated and subscribed to {}{}", symbol_, luld_ ? " (with LULD)" : "");
  co_return client;
}

asio::awaitable<void> ConnectionTask::open_successor(std::shared_ptr<Successor> successor) {
  async::WatchReceiver<bool> watch = shutdown_;  // a copy of its own: the receive loop waits too
  auto opened = co_await open_subscribed(watch, /*first=*/false);
  successor->opening = false;
  successor->opened.cancel();
  if (successor != successor_) co_return;  // given up on meanwhile
  if (!opened) {
    log_->warn("L2 QUIC: fresh connection for {} failed, keeping the current one: {}", symbol_,
               opened.error().describe());
    co_return;
  }
  successor->client = *opened;
  successor->subscribed_at = std::chrono::steady_clock::now();
}

bool ConnectionTask::successor_takes_over(const asio::any_io_executor& executor) {
  if (successor_ && !successor_->opening) {
    const auto& client = successor_->client;
    if (!client || client->closed()) {
      // Another try once a further eighth of the allowance has come.
      drop_successor();
      replace_at_ = streams_ + std::max<std::uint64_t>(1, timings_.streams_per_connection / 8);
      return false;
    }
    // Its snapshot is here, and nothing of the current connection is half read; or the
    // successor has waited long enough.
    const auto waited = std::chrono::steady_clock::now() - successor_->subscribed_at;
    return (successor_ready() && !current_) || waited >= takeover_limit;
  }
  if (successor_ || streams_ < replace_at_ || shutdown_.peek()) return false;
  log_->info("L2 QUIC: replacing the connection for {} after {} relay streams", symbol_, streams_);
  successor_ = std::make_shared<Successor>(executor);
  auto& cancel = successor_->cancel;
  asio::co_spawn(
      executor,
      [self = shared_from_this(), successor = successor_]() -> asio::awaitable<void> {
        co_await self->open_successor(successor);
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  return false;
}

bool ConnectionTask::successor_ready() const {
  if (!successor_ || successor_->opening) return false;
  const auto& client = successor_->client;
  return client && !client->closed() && client->has_incoming();
}

void ConnectionTask::drop_successor() {
  if (!successor_) return;
  const std::shared_ptr<Successor> successor = std::exchange(successor_, nullptr);
  if (successor->opening) successor->cancel.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> ConnectionTask::successor_news() {
  const std::shared_ptr<Successor> successor = successor_;
  if (successor && successor->client) {
    if (successor->client->has_incoming() && !current_) co_return;  // came before this wait
    (void)co_await successor->client->wait();
    co_return;
  }
  if (successor && successor->opening) {
    (void)co_await successor->opened.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  asio::steady_timer never(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  (void)co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<Result<std::string>> ConnectionTask::read_line(quic::Client& client,
                                                               std::int64_t stream) {
  AnswerLine line;
  for (;;) {
    const auto byte = co_await client.read_exact(stream, 1);
    if (!byte) co_return Error(fmt::format("read_line failed: {}", byte.error().describe()));
    auto answer = line.add((*byte)[0]);
    if (answer) co_return std::move(*answer);
  }
}

asio::awaitable<Result<bool>> ConnectionTask::receive_loop(quic::Client& client) {
  const auto executor = co_await asio::this_coro::executor;
  receiver_gone_ = false;
  // On shutdown the connection is woken, and the loop below sees the flag.
  const relay::ReadStopper stopper(executor, shutdown_,
                                   [&client](relay::ReadStopper::Why) -> asio::awaitable<void> {
                                     client.wake();
                                     co_return;
                                   });
  for (;;) {
    const std::uint64_t changes = client.changes();
    // Everything already here first; the watch is looked at between messages. A stream's
    // message is taken as its bytes come, and one that stalls is given up on (see advance).
    for (;;) {
      for (std::size_t i = 0; i < aside_.size();) {
        const bool done = co_await advance(client, aside_[i]);
        if (done) {
          aside_.erase(aside_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
      if (current_) {
        const bool done = co_await advance(client, *current_);
        if (!done) {
          const auto quiet = std::chrono::steady_clock::now() - current_->last_progress;
          if (quiet < timings_.stream_queue_limit) break;
          aside_.push_back(std::move(*current_));
        }
        current_.reset();
      }
      if (receiver_gone_) co_return false;
      if (shutdown_.peek() || successor_ready()) break;
      auto incoming = client.next_incoming();
      if (!incoming) break;
      if (incoming->kind == quic::Incoming::Kind::datagram) {
        // Most datagrams' records are only held: those cost no coroutine.
        if (auto rest = deliver_payload(incoming->datagram, dispatcher_, last_seq_, *log_,
                                        "Failed to decode QUIC datagram: {}")) {
          const bool gone = co_await std::move(*rest);
          if (gone) receiver_gone_ = true;
        }
      } else {
        current_ = StreamMessage{incoming->stream_id, {}, std::chrono::steady_clock::now()};
        ++streams_;
      }
    }
    if (receiver_gone_) co_return false;
    // Nothing held back waits on the network.
    const bool gone = co_await dispatcher_.flush();
    if (gone) co_return false;
    if (shutdown_.peek()) {
      log_->info("L2 QUIC: shutdown signal for {}", symbol_);
      client.close(0, "shutdown");
      co_return false;
    }
    if (const auto& why = client.closed()) {
      const std::string text = fmt::format("QUIC datagram read error: {}", *why);
      log_->error("{}", text);
      co_return Error(text);
    }
    if (successor_takes_over(executor)) co_return true;
    if (client.changes() != changes) continue;  // news came while the loop was busy
    co_await wait_for_news(client);
  }
}

asio::awaitable<bool> ConnectionTask::advance(quic::Client& client, StreamMessage& stream) {
  const auto now = std::chrono::steady_clock::now();
  // The prefix, then as much of the message as is here.
  auto state = StreamMessageReader::State::more;
  for (int pass = 0; pass < 2 && state == StreamMessageReader::State::more; ++pass) {
    const std::string got = client.take(stream.id, stream.reader.wanted());
    if (!got.empty()) stream.last_progress = now;
    state = stream.reader.add(got);
  }
  if (state == StreamMessageReader::State::too_large) {
    log_->warn("QUIC reliable stream payload too large: {} bytes", stream.reader.declared_length());
    client.discard(stream.id);
    co_return true;
  }
  if (state == StreamMessageReader::State::whole) {
    // Bytes after the message are never read.
    client.discard(stream.id);
    const std::string message = stream.reader.take_message();
    if (auto rest = deliver_payload(message, dispatcher_, last_seq_, *log_,
                                    "Failed to decode QUIC stream payload: {}")) {
      const bool gone = co_await std::move(*rest);
      if (gone) receiver_gone_ = true;
    }
    co_return true;
  }
  // A stream that ends or fails before its message is complete goes without a word.
  if (client.stream_ended(stream.id)) {
    client.discard(stream.id);
    co_return true;
  }
  if (now - stream.last_progress >= timings_.stream_stall_limit) {
    log_->warn("L2 QUIC: stream {} stalled mid-message, resetting", stream.id);
    client.discard(stream.id);
    co_return true;
  }
  co_return false;
}

asio::awaitable<void> ConnectionTask::wait_for_news(quic::Client& client) {
  if (!current_ && aside_.empty() && !successor_) {
    // The busy path: only the connection can bring news, and the read stopper wakes it.
    (void)co_await client.wait();
    co_return;
  }
  auto due = current_ ? current_->last_progress + timings_.stream_queue_limit
                      : asio::steady_timer::time_point::max();
  for (const StreamMessage& stream : aside_) {
    due = std::min(due, stream.last_progress + timings_.stream_stall_limit);
  }
  if (successor_ && successor_->client) {
    due = std::min(due, successor_->subscribed_at + takeover_limit);
  }
  asio::steady_timer stall(co_await asio::this_coro::executor, due);
  auto news = client.wait();
  auto stalled = stall.async_wait(asio::use_awaitable);
  auto successor = successor_news();
  (void)co_await (std::move(news) || std::move(stalled) || std::move(successor));
}

}  // namespace

Result<QuicUrlParts> split_quic_url(std::string_view url) {
  constexpr std::string_view scheme = "quic://";
  if (!url.starts_with(scheme)) return Error("QUIC URL must start with quic://");
  const std::string_view rest = url.substr(scheme.size());
  if (const auto literal = socket_address_literal(rest)) {
    return QuicUrlParts{literal->address().to_string(), literal->port(), *literal};
  }
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos)
    return Error(fmt::format("QUIC URL must include port: {}", rest));
  const std::string_view port_text = rest.substr(colon + 1);
  const auto port = parse_port(port_text);
  if (!port) return Error(fmt::format("Invalid port '{}': {}", port_text, port.error().text()));
  return QuicUrlParts{std::string(rest.substr(0, colon)), *port, std::nullopt};
}

asio::awaitable<Result<QuicTarget>> resolve_quic_url(std::string url) {
  const auto parts = split_quic_url(url);
  if (!parts) co_return parts.error();
  if (parts->address) co_return QuicTarget{*parts->address, parts->host};
  auto address = co_await resolve(parts->host, parts->port);
  if (!address) co_return address.error();
  co_return QuicTarget{*address, parts->host};
}

std::string auth_line(const std::optional<std::string>& api_key) {
  return relay_texts::request_text({{"action", "auth"}, {"api_key", api_key.value_or("")}});
}

bool auth_accepted(std::string_view answer) {
  return answer.find("\"ok\"") != std::string_view::npos;
}

FeedChannels subscribe(asio::any_io_executor executor, std::string url, std::string symbol,
                       std::optional<std::string> api_key, bool luld,
                       async::WatchReceiver<bool> shutdown, Timings timings) {
  auto [senders, channels] = make_feed_channels(executor);
  auto task = std::make_shared<ConnectionTask>(std::move(url), std::move(symbol),
                                               std::move(api_key), luld, std::move(senders),
                                               std::move(shutdown), channels.connected, timings);
  // The task races operations with `||`, and the QUIC connection is not thread-safe: one strand.
  asio::co_spawn(
      asio::make_strand(executor), [task]() -> asio::awaitable<void> { co_await task->run(); },
      asio::detached);
  return std::move(channels);
}

}  // namespace ladderscope::quic_client
