// The QUIC relay client against relay-sim's QUIC endpoint on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "app/runtime.hpp"
#include "relay/quic_client.hpp"
#include "support/book_dump.hpp"
#include "support/channel_probe.hpp"
#include "support/feed_drain.hpp"
#include "support/log_capture.hpp"
#include "support/relay_sim_process.hpp"
#include "support/test_certificates.hpp"

namespace ladderscope {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const testing::TestCertificates& certificates() {
  return testing::test_certificates();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool wait_for_file_text(const fs::path& path, const std::string& needle,
                        std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (read_file(path).find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// relay-sim with its QUIC endpoint, the client subscribed to it, and the client's log.
class QuicRelayTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("SSL_CERT_FILE", certificates().ca_file.c_str(), 1); }
  void TearDown() override {
    if (shutdown_tx_) shutdown_tx_->send(true);
    ::unsetenv("SSL_CERT_FILE");
    if (!sim_log_.empty()) fs::remove(sim_log_);
  }

  void start_sim(std::vector<std::string> args, const std::string& host = "127.0.0.1") {
    sim_.reset();
    if (!sim_log_.empty()) fs::remove(sim_log_);
    sim_log_ = fs::temp_directory_path() / ("ladderscope-quic-sim-" + std::to_string(::getpid()) +
                                            "-" + std::to_string(++runs_) + ".log");
    std::vector<std::string> all{"--quic-port", "0",
                                 "--quic-host", host,
                                 "--quic-cert", certificates().cert_file,
                                 "--quic-key",  certificates().key_file,
                                 "--log-file",  sim_log_.string(),
                                 "--seed",      "3",
                                 "--rate",      "200"};
    all.insert(all.end(), args.begin(), args.end());
    sim_.emplace(all);
    quic_port_ = sim_->quic_port();
  }

  std::string url(const std::string& host = "127.0.0.1") const {
    return "quic://" + host + ":" + std::to_string(quic_port_);
  }

  // Subscribes to ABAT and drains every channel but those the test reads itself.
  FeedChannels subscribe(const std::string& url, std::optional<std::string> key = std::nullopt,
                         bool keep_depth = false, bool keep_status = false,
                         quic_client::Timings timings = {.reconnect_delay = 100ms}) {
    auto [tx, rx] = async::make_watch<bool>(runtime_.executor(), false);
    shutdown_tx_.emplace(std::move(tx));
    auto feed = quic_client::subscribe(runtime_.executor(), url, "ABAT", std::move(key), false, rx,
                                       timings);
    if (!keep_depth) testing::drain(runtime_.executor(), std::move(feed.depth));
    if (!keep_status) testing::drain(runtime_.executor(), std::move(feed.depth_status));
    testing::drain(runtime_.executor(), std::move(feed.trades));
    testing::drain(runtime_.executor(), std::move(feed.rt_volume));
    testing::drain(runtime_.executor(), std::move(feed.company));
    testing::drain(runtime_.executor(), std::move(feed.band));
    return feed;
  }

  testing::LogCapture log_;
  Runtime runtime_{2};
  std::optional<async::WatchSender<bool>> shutdown_tx_;
  std::optional<testing::RelaySim> sim_;
  fs::path sim_log_;
  unsigned short quic_port_ = 0;
  static inline int runs_ = 0;
};

fs::path book_dump_path() {
  return fs::temp_directory_path() /
         ("ladderscope-quic-books-" + std::to_string(::getpid()) + ".json");
}

// Asks the simulator for its books and compares ABAT's with `book`, row by row.
void expect_book_equals_dump(testing::RelaySim& sim, const fs::path& dump_path,
                             const L2Book& book) {
  sim.signal(SIGUSR1);
  testing::expect_book_equals_dump(book, testing::read_dump(dump_path));
}

// The client's book after the market has frozen must be the simulator's own: every envelope
// arrived, in order, whichever path it took.
class QuicBookTest : public QuicRelayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuicBookTest, BookEqualsTheSimulatorsOnceTheMarketSettles) {
  const fs::path dump_path = book_dump_path();
  fs::remove(dump_path);
  start_sim(
      {"--quic-mode", GetParam(), "--market-steps", "300", "--book-dump", dump_path.string()});
  auto feed = subscribe(url(), std::nullopt, /*keep_depth=*/true);

  L2Book book("ABAT");
  std::size_t applied = 0;
  for (;;) {
    auto next = testing::next_item(runtime_.executor(), feed.depth, 1500ms);
    if (!next) break;
    ASSERT_TRUE(*next) << "the feed ended";
    book.apply_update(std::move(**next));
    ++applied;
  }
  ASSERT_GT(applied, 100u);
  EXPECT_TRUE(log_.wait_for("L2 QUIC: connected to 127.0.0.1:" + std::to_string(quic_port_)));
  EXPECT_TRUE(log_.wait_for("L2 QUIC: authenticated and subscribed to ABAT\n"));
  EXPECT_EQ(log_.count("seq gap"), 0u);
  EXPECT_EQ(log_.count("Failed to decode"), 0u);

  expect_book_equals_dump(*sim_, dump_path, book);
  sim_.reset();  // it dumps the books once more as it exits
  fs::remove(dump_path);
}

INSTANTIATE_TEST_SUITE_P(Paths, QuicBookTest, ::testing::Values("datagram", "stream", "mixed"));

// A connection that has brought its allowance of relay streams makes way for a fresh one, which
// takes over at its snapshot: what the old one brought comes first, nothing of it after the
// snapshot, so the book still ends equal to the simulator's, and the feed never shows a
// disconnect.
TEST_F(QuicRelayTest, AFreshConnectionTakesOverAfterItsAllowanceOfStreams) {
  const fs::path dump_path = book_dump_path();
  fs::remove(dump_path);
  start_sim({"--quic-mode", "stream", "--market-steps", "300", "--book-dump", dump_path.string()});
  auto feed = subscribe(url(), std::nullopt, /*keep_depth=*/true, /*keep_status=*/false,
                        {.reconnect_delay = 100ms, .streams_per_connection = 60});

  L2Book book("ABAT");
  std::size_t applied = 0;
  std::size_t disconnected = 0;
  for (;;) {
    auto next = testing::next_item(runtime_.executor(), feed.depth, 1500ms);
    if (!next) break;
    ASSERT_TRUE(*next) << "the feed ended";
    book.apply_update(std::move(**next));
    ++applied;
    if (!feed.connected->load()) ++disconnected;
  }
  ASSERT_GT(applied, 300u);
  const std::size_t replaced = log_.count("L2 QUIC: fresh connection for ABAT took over");
  EXPECT_GE(replaced, 3u) << log_.text();
  EXPECT_GE(log_.count("L2 QUIC: replacing the connection for ABAT after "), replaced);
  EXPECT_EQ(log_.count("L2 QUIC: authenticated and subscribed to ABAT"), replaced + 1);
  EXPECT_EQ(disconnected, 0u);
  for (const char* text : {"seq gap", "Failed to decode", "connection error", "reconnecting",
                           "failed, keeping the current one"}) {
    EXPECT_EQ(log_.count(text), 0u) << text;
  }
  EXPECT_TRUE(wait_for_file_text(
      sim_log_, R"(quic closed: closed by peer: application error code=0 reason="replaced")"));

  expect_book_equals_dump(*sim_, dump_path, book);
  sim_.reset();
  fs::remove(dump_path);
}

TEST_F(QuicRelayTest, TheRightKeyAuthenticatesAndAWrongOneIsRetried) {
  start_sim({"--api-key", "sesame"});
  auto good = subscribe(url(), std::string("sesame"));
  ASSERT_TRUE(log_.wait_for("L2 QUIC: authenticated and subscribed to ABAT"));
  ASSERT_TRUE(wait_for_file_text(sim_log_, "quic auth key=accepted"));
  EXPECT_EQ(read_file(sim_log_).find("sesame"), std::string::npos) << "the key reached the log";
  shutdown_tx_->send(true);
  ASSERT_TRUE(log_.wait_for("L2 QUIC: clean disconnect for ABAT"));

  auto bad = subscribe(url(), std::string("guess"));
  const std::string refused =
      R"(L2 QUIC connection error for ABAT: QUIC auth failed: {"status":"error","message":"unauthorized"})";
  ASSERT_TRUE(log_.wait_for_count(refused, 2, 10s)) << log_.text();
  // Each refusal is followed by the reconnect line, written just after it.
  EXPECT_TRUE(log_.wait_for_count("L2 QUIC disconnected for ABAT, reconnecting in 3s...", 2));
  EXPECT_EQ(log_.count("authenticated and subscribed"), 1u);
  EXPECT_FALSE(bad.connected->load());
}

// Answers the client must not take: each ends the connection with its own error, retried.
TEST_F(QuicRelayTest, AnswersWithoutTheOkValueOrTooLongAreRefusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"--quic-wrong-auth", R"(QUIC auth failed: {"status":"OK"})"},
      {"--quic-long-answer", "Response too large"},
  };
  for (const auto& [flag, error] : cases) {
    SCOPED_TRACE(flag);
    start_sim({flag});
    auto feed = subscribe(url());
    EXPECT_TRUE(
        log_.wait_for_count(std::string("L2 QUIC connection error for ABAT: ") + error, 2, 10s))
        << log_.text();
    EXPECT_EQ(log_.count("authenticated and subscribed"), 0u);
    shutdown_tx_->send(true);
  }
}

TEST_F(QuicRelayTest, AGapAcrossDatagramAndStreamIsReportedWithItsNumbers) {
  start_sim({"--quic-mode", "mixed", "--gap-every", "5"});
  auto feed = subscribe(url());
  EXPECT_TRUE(log_.wait_for("L2 QUIC seq gap: 1 messages missed (last=5, got=7)")) << log_.text();
  EXPECT_TRUE(log_.wait_for("L2 QUIC seq gap: 1 messages missed (last=11, got=13)"));
}

// Undecodable envelopes are logged with the path's own text and counted as missed; the
// connection stays.
TEST_F(QuicRelayTest, UndecodablePayloadsAreLoggedAndDropped) {
  const std::pair<const char*, const char*> cases[] = {
      {"datagram", "Failed to decode QUIC datagram: "},
      {"stream", "Failed to decode QUIC stream payload: "},
  };
  std::size_t round = 0;
  for (const auto& [mode, text] : cases) {
    SCOPED_TRACE(mode);
    ++round;
    start_sim({"--quic-mode", mode, "--garbage-every", "4"});
    auto feed = subscribe(url());
    EXPECT_TRUE(log_.wait_for(text)) << log_.text();
    EXPECT_TRUE(log_.wait_for_count("L2 QUIC seq gap: 1 messages missed (last=9, got=11)", round));
    EXPECT_EQ(log_.count("connection error"), 0u);
    shutdown_tx_->send(true);
    ASSERT_TRUE(log_.wait_for_count("L2 QUIC: clean disconnect for ABAT", round));
  }
}

// A stream announcing exactly the limit is read and applied; one byte more is refused before
// its payload is read, costs its sequence number, and the connection stays.
TEST_F(QuicRelayTest, StreamMessagesUpToOneMillionBytesAreRead) {
  struct Case {
    const char* size;
    bool read;
  };
  for (const Case c : {Case{"1000000", true}, Case{"1000001", false}}) {
    SCOPED_TRACE(c.size);
    start_sim({"--quic-mode", "stream", "--big-after", "3", "--big-size", c.size});
    auto feed = subscribe(url(), std::nullopt, false, /*keep_status=*/true);
    if (c.read) {
      const auto status = testing::next_item(runtime_.executor(), feed.depth_status, 20s);
      ASSERT_TRUE(status && *status);
      EXPECT_EQ(**status, "padded status");
      EXPECT_EQ(log_.count("too large"), 0u);
    } else {
      EXPECT_TRUE(log_.wait_for("QUIC reliable stream payload too large: 1000001 bytes", 20s));
      EXPECT_TRUE(log_.wait_for("L2 QUIC seq gap: 1 messages missed (last=3, got=5)"));
      // Still streaming on the same connection.
      EXPECT_TRUE(wait_for_file_text(sim_log_, "quic text <-"));
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(log_.count("connection error"), 0u) << log_.text();
    }
    shutdown_tx_->send(true);
    ASSERT_TRUE(log_.wait_for_count("L2 QUIC: clean disconnect for ABAT", c.read ? 1 : 2));
  }
}

// Three times the client's initial stream credit on one connection: the credit of each finished
// stream must come back, or the relay stalls.
TEST_F(QuicRelayTest, StreamCreditKeepsComingOnALongConnection) {
  start_sim({"--quic-mode", "stream", "--flood", "3000", "--market-steps", "1"});
  auto feed = subscribe(url(), std::nullopt, /*keep_depth=*/true);
  for (int i = 0; i < 3000; ++i) {
    const auto next = testing::next_item(runtime_.executor(), feed.depth, 10s);
    ASSERT_TRUE(next && *next) << "after " << i << " records\n" << log_.text();
  }
  EXPECT_EQ(log_.count("authenticated and subscribed"), 1u);
  EXPECT_EQ(log_.count("connection error"), 0u);
  EXPECT_EQ(log_.count("seq gap"), 0u);
}

TEST_F(QuicRelayTest, AStreamEndingEarlyIsDroppedSilently) {
  start_sim({"--quic-mode", "stream", "--short-after", "3"});
  auto feed = subscribe(url(), std::nullopt, /*keep_depth=*/true);
  ASSERT_TRUE(log_.wait_for("L2 QUIC seq gap: 1 messages missed (last=3, got=5)")) << log_.text();
  // More records keep coming on the same connection.
  for (int i = 0; i < 20; ++i) {
    const auto next = testing::next_item(runtime_.executor(), feed.depth, 10s);
    ASSERT_TRUE(next && *next);
  }
  EXPECT_EQ(log_.count("Failed to decode"), 0u);
  EXPECT_EQ(log_.count("connection error"), 0u);
  EXPECT_EQ(log_.count("authenticated and subscribed"), 1u);
}

// The relay's arguments: a live market, and one that goes quiet after its snapshot, where only
// the shutdown itself can wake the task.
class QuicShutdownTest : public QuicRelayTest,
                         public ::testing::WithParamInterface<std::vector<std::string>> {};

INSTANTIATE_TEST_SUITE_P(Markets, QuicShutdownTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--market-steps", "1"}));

// Every row of the simulator's book for ABAT is in `book`, and no other.
bool same_book(const L2Book& book, const nlohmann::json& dump) {
  if (!dump.contains("ABAT")) return false;
  for (const auto& [side, rows] : {std::pair{"bids", &book.bids()}, {"asks", &book.asks()}}) {
    const auto& expected = dump["ABAT"][side];
    if (rows->size() != expected.size()) return false;
    for (const auto& row : expected) {
      const BookEntry* entry = rows->find(row["position"].get<std::int32_t>());
      if (!entry || entry->market_maker != row["exchange"].get<std::string>() ||
          entry->price != row["price"].get<double>() ||
          entry->size != row["size"].get<std::int64_t>()) {
        return false;
      }
    }
  }
  return true;
}

TEST_P(QuicShutdownTest, ShutdownClosesWithCodeZeroAndEndsTheTask) {
  const fs::path dump_path = book_dump_path();
  fs::remove(dump_path);
  const bool still_market = !GetParam().empty();
  auto args = GetParam();
  args.insert(args.end(), {"--book-dump", dump_path.string()});
  start_sim(args);
  auto feed = subscribe(url(), std::nullopt, /*keep_depth=*/true);
  ASSERT_TRUE(log_.wait_for("L2 QUIC: authenticated and subscribed to ABAT"))
      << log_.text() << read_file(sim_log_);
  const auto first = testing::next_item(runtime_.executor(), feed.depth, 10s);
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE(feed.connected->load());
  // On a live market the shutdown finds the task at work; on a still one, idle:
  if (still_market) {
    // The task is waiting again: it has handed over everything the relay sent, so the records
    // so far make the simulator's book.
    L2Book book("ABAT");
    book.apply_update(**first);
    bool settled = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!settled && std::chrono::steady_clock::now() < deadline) {
      while (auto next = testing::next_item(runtime_.executor(), feed.depth, 20ms)) {
        ASSERT_TRUE(*next) << "the feed ended";
        book.apply_update(std::move(**next));
      }
      fs::remove(dump_path);
      sim_->signal(SIGUSR1);
      settled = same_book(book, testing::read_dump(dump_path));
    }
    ASSERT_TRUE(settled) << "the client never held the simulator's book";
  }

  shutdown_tx_->send(true);
  ASSERT_TRUE(log_.wait_for("L2 QUIC: clean disconnect for ABAT"));
  const std::string text = log_.text();
  EXPECT_LT(text.find("L2 QUIC: shutdown signal for ABAT"),
            text.find("L2 QUIC: clean disconnect for ABAT"));
  EXPECT_TRUE(wait_for_file_text(
      sim_log_, R"(quic closed: closed by peer: application error code=0 reason="shutdown")"));
  // The task is gone: the channel ends once what is buffered has been read.
  for (int i = 0; i < 2000; ++i) {
    const auto next = testing::next_item(runtime_.executor(), feed.depth, 10s);
    ASSERT_TRUE(next);
    if (!*next) break;
  }
  EXPECT_FALSE(feed.connected->load());
  EXPECT_EQ(log_.count("reconnecting"), 0u);
  sim_.reset();  // it dumps the books once more as it exits
  fs::remove(dump_path);
}

TEST_F(QuicRelayTest, ReconnectsAfterTheRelayClosesTheConnection) {
  start_sim({"--close-after", "10"});
  auto feed = subscribe(url());
  ASSERT_TRUE(log_.wait_for_count("L2 QUIC: authenticated and subscribed to ABAT", 2, 10s))
      << log_.text();
  const std::string closed =
      R"(QUIC datagram read error: closed by peer: application error code=0 reason="closing after 10 envelopes")";
  EXPECT_GE(log_.count(closed), 2u);  // the ERROR line and the WARN line that carries it
  EXPECT_GE(log_.count("L2 QUIC connection error for ABAT: " + closed), 1u);
  EXPECT_GE(log_.count("L2 QUIC disconnected for ABAT, reconnecting in 3s..."), 1u);
  EXPECT_EQ(log_.count("seq gap"), 0u);  // each connection starts its count afresh
}

TEST_F(QuicRelayTest, AnUntrustedCertificateIsRefused) {
  start_sim({});
  ::unsetenv("SSL_CERT_FILE");  // only the system's roots, which never signed the test CA
  auto feed = subscribe(url());
  ASSERT_TRUE(log_.wait_for("L2 QUIC connection error for ABAT: TLS handshake failed: "))
      << log_.text();
  EXPECT_EQ(log_.count("L2 QUIC: connected to"), 0u);
  EXPECT_FALSE(feed.connected->load());
}

TEST_F(QuicRelayTest, ConnectsToABracketedIpv6Address) {
  start_sim({}, "::1");
  auto feed = subscribe(url("[::1]"), std::nullopt, /*keep_depth=*/true);
  ASSERT_TRUE(log_.wait_for("L2 QUIC: connected to [::1]:" + std::to_string(quic_port_)))
      << log_.text();
  const auto first = testing::next_item(runtime_.executor(), feed.depth, 10s);
  ASSERT_TRUE(first && *first);
}

}  // namespace
}  // namespace ladderscope
