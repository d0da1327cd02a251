// The broker feed end to end against tws-sim: connection, the four streams, faults, shutdown.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/runtime.hpp"
#include "async/watch.hpp"
#include "broker/ibkr_client.hpp"
#include "support/book_dump.hpp"
#include "support/channel_probe.hpp"
#include "support/feed_drain.hpp"
#include "support/log_capture.hpp"
#include "support/tws_sim_process.hpp"
#include "tws/run_async.hpp"

namespace ladderscope {
namespace {

using namespace std::chrono_literals;
using testing::next_item;

// First client id every subscribe in these tests asks for. The expected texts spell out 1100 to
// 1103 by hand, so changing this value means changing those strings too.
constexpr std::int32_t base_id = 1100;

// Runs the subscribe coroutine on the runtime's executor and hands its result back to the test
// thread. The inner lambda borrows the symbol, the simulator and the watch by reference, which
// holds because this frame stays alive until run_async returns.
Result<DirectFeeds> subscribe_to(Runtime& runtime, const testing::TwsSim& sim,
                                 const std::string& symbol, async::WatchReceiver<bool> shutdown) {
  return testing::run_async(runtime.executor(), [&]() {
    // The 10 is the row count that comes back as "10 rows" in the log and as rows=10 in the
    // simulator's request line.
    return ibkr_client::subscribe({symbol, "127.0.0.1", sim.port(), base_id, 10, false}, shutdown);
  });
}

// Takes items until the stream ends; false if it has not ended in time.
template <class T>
bool ends_within(Runtime& runtime, async::Receiver<T>& receiver, std::chrono::milliseconds limit) {
  // The deadline is checked between items, so a call can run past the limit by up to the one
  // second of its last wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // One-second slices keep a silent stream from using up the whole limit in one wait; a slice
    // without an item just goes round again.
    auto item = next_item(runtime.executor(), receiver, 1s);
    // next_item answers in two layers: an empty outer optional means nothing came in time, a
    // filled outer with an empty inner one means the stream has ended. Live items still queued
    // before the end are thrown away here.
    if (item && !item->has_value()) return true;
  }
  // Reached with a stream that is still delivering as well as with one that has gone silent, so a
  // false result does not tell the two apart.
  return false;
}

// Gives the next item, or nothing both when the wait runs out and when the stream has ended. For
// the company stream T is itself an optional, so the caller gets two layers: the outer says
// whether a message came, the inner whether the company is known.
template <class T>
std::optional<T> first_value(Runtime& runtime, async::Receiver<T>& receiver) {
  // Twenty seconds is a ceiling for slow machines, not a delay: the call returns as soon as an
  // item is there.
  auto item = next_item(runtime.executor(), receiver, 20s);
  if (!item || !item->has_value()) return std::nullopt;
  // The first star opens the wait result, the second the stream item, and the value is moved out
  // because the item is a local that dies here.
  return std::move(**item);
}

// Goes through one whole session: every stream delivers, the log and the simulator agree on the
// requests, then a single signal takes it all down. The log texts are matched with their level and
// target, so rewording a message breaks this test.
TEST(DirectFeed, LiveMarketFromTheSimulatorThenAPromptShutdown) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--rate", "50"});
  auto [shutdown_tx, shutdown_rx] = async::make_watch(runtime.executor(), false);
  auto feeds = subscribe_to(runtime, sim, "AAPL", shutdown_rx);
  ASSERT_TRUE(feeds.ok()) << feeds.error().describe();
  // The flag must already be up when subscribe returns; it is read once here, without waiting.
  EXPECT_TRUE(feeds->channels.connected->load());

  const auto depth = first_value(runtime, feeds->channels.depth);
  ASSERT_TRUE(depth);
  EXPECT_FALSE(depth->market_maker.empty());
  EXPECT_GT(depth->price, 100.0);
  const auto trade = first_value(runtime, feeds->channels.trades);
  ASSERT_TRUE(trade);
  // Eight characters is the length of a time of day such as 09:30:05.
  EXPECT_EQ(trade->time.size(), 8u);
  EXPECT_GT(trade->size, 0);
  ASSERT_TRUE(first_value(runtime, feeds->channels.rt_volume));
  const auto company = first_value(runtime, feeds->channels.company);
  ASSERT_TRUE(company);
  // first_value has taken off one optional layer, so the expected value needs the remaining one
  // around it. The outer parentheses keep the commas inside the braces from being read as macro
  // arguments.
  EXPECT_EQ(*company,
            (std::optional<CompanyInfo>(CompanyInfo{"APPLE INC", "Technology", "Computers"})));

  // Each text is waited for, because the tasks that log them run beside the test thread. The first
  // one stops after the colon since the simulator's port is not fixed by the test.
  for (const char* line :
       {" INFO ladderscope::ibkr: Connected to IBKR at 127.0.0.1:",
        " INFO ladderscope::ibkr: Subscribing to market depth for AAPL (10 rows, smart_depth=true)",
        " INFO ladderscope::ibkr: Market depth subscription active for AAPL",
        " WARN ladderscope::ibkr: Depth notice for AAPL: Exchanges - Depth: ARCA;",
        " INFO ladderscope::ibkr: Subscribing to tick-by-tick trades for AAPL",
        " INFO ladderscope::ibkr: Trade tick subscription active for AAPL",
        " INFO ladderscope::ibkr: Subscribing to RT Volume for AAPL",
        " INFO ladderscope::ibkr: RT Volume subscription active for AAPL",
        " INFO ladderscope::ibkr: AAPL: APPLE INC | Technology / Computers"}) {
    EXPECT_TRUE(log.wait_for(line)) << line;
  }
  // Checks the request from the other end of the socket: what the client says it asked for is also
  // what arrived.
  EXPECT_TRUE(sim.wait_for("request depth req_id=1 symbol=AAPL rows=10 smart=1"));

  // The forwarders would keep their receivers; the shutdown alone must end every stream.
  shutdown_tx.send(true);
  // The receivers are still held here, so these ends come from the sending side. Items queued
  // before the signal are drained on the way, which is why one read would not be enough.
  EXPECT_TRUE(ends_within(runtime, feeds->channels.depth, 10s));
  EXPECT_TRUE(ends_within(runtime, feeds->channels.trades, 10s));
  EXPECT_TRUE(ends_within(runtime, feeds->channels.rt_volume, 10s));
  EXPECT_TRUE(ends_within(runtime, feeds->channels.company, 10s));
  // Read without waiting, so the flag has to be down by the time the last stream has been seen to
  // end.
  EXPECT_FALSE(feeds->channels.connected->load());
  for (const char* line :
       {" WARN ladderscope::ibkr: Market depth stream ended for AAPL",
        " WARN ladderscope::ibkr: Trade tick stream ended for AAPL",
        " WARN ladderscope::ibkr: RT Volume stream ended for AAPL",
        " INFO ladderscope::ibkr_client: IBKR direct connection released for AAPL"}) {
    EXPECT_TRUE(log.wait_for(line)) << line;
  }
  // The request ids are left open in these three texts; what counts is that each kind of
  // subscription is cancelled at the simulator and not merely forgotten by the client.
  EXPECT_TRUE(sim.wait_for("cancel depth req_id="));
  EXPECT_TRUE(sim.wait_for("cancel tick_by_tick req_id="));
  EXPECT_TRUE(sim.wait_for("cancel market_data req_id="));
  // open=0 is the simulator's count of connections left, so this also shows that the session held
  // no second one.
  EXPECT_TRUE(sim.wait_for("connection closed client_id=1100 open=0"));
}

// A still market's book, as the client's rows make it, is the simulator's dump: the position
// bookkeeping of inserts and deletes on both ends agrees.
TEST(DirectFeed, TheBookOfAStillMarketEqualsTheSimulatorsDump) {
  namespace fs = std::filesystem;
  // The process id in the name keeps two test runs on one machine from reading each other's dump.
  const fs::path dump_path =
      fs::temp_directory_path() / ("ladderscope-tws-books-" + std::to_string(::getpid()) + ".json");
  // A file left by an earlier process with the same id could otherwise be read in place of the new
  // dump.
  fs::remove(dump_path);
  Runtime runtime(2);
  // The market has to stop by itself after its steps: the loop below takes silence as its sign
  // that all changes have arrived.
  testing::TwsSim sim(
      {"--rate", "200", "--market-steps", "200", "--book-dump", dump_path.string()});
  auto [shutdown_tx, shutdown_rx] = async::make_watch(runtime.executor(), false);
  auto feeds = subscribe_to(runtime, sim, "MCSW", shutdown_rx);
  ASSERT_TRUE(feeds.ok()) << feeds.error().describe();
  // From here on the test reads depth alone, so the other streams are handed to the helper.
  testing::drain_all_but_depth(runtime.executor(), feeds->channels);

  L2Book book("MCSW");
  std::size_t applied = 0;
  // Applies rows in the order they arrive, since each one shifts or replaces positions left by
  // those before it. The loop ends after 1500 ms without a row, which has to be longer than the
  // pauses of a moving market.
  for (;;) {
    auto next = next_item(runtime.executor(), feeds->channels.depth, 1500ms);
    if (!next) break;
    // An ended stream is not the silence waited for. Stopping here keeps a book cut short by a
    // lost connection from being compared with the full dump.
    ASSERT_TRUE(*next) << "the feed ended";
    book.apply_update(std::move(**next));
    ++applied;
  }
  EXPECT_GT(applied, 100u);  // the initial rows and a good many changes

  // Asks the simulator for its dump only now, when the market is still and the client has caught
  // up; a signal during the steps would catch the two books at different moments.
  sim.signal(SIGUSR1);
  testing::expect_book_equals_dump(book, testing::read_dump(dump_path));
  shutdown_tx.send(true);
  fs::remove(dump_path);
}

// Both symbols run on one simulator and share one shutdown watch. The first feed is still held
// while the second subscribes with the same base id.
TEST(DirectFeed, CompanyInfoForUnknownAndSparseSymbols) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({});
  auto [shutdown_tx, shutdown_rx] = async::make_watch(runtime.executor(), false);

  auto unknown = subscribe_to(runtime, sim, "ZZZZ", shutdown_rx);
  ASSERT_TRUE(unknown.ok());
  const auto none = first_value(runtime, unknown->channels.company);
  // This checks the outer layer, that an answer came at all. The next check looks at the inner
  // one, which must be empty: an unknown symbol sends an explicit "nothing" instead of leaving the
  // reader waiting.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(log.wait_for(" WARN ladderscope::ibkr: No contract details found for ZZZZ"));

  auto fund = subscribe_to(runtime, sim, "SPY", shutdown_rx);
  ASSERT_TRUE(fund.ok());
  const auto sparse = first_value(runtime, fund->channels.company);
  // The && matters: the inner optional may be looked at only once the outer is known to hold
  // something.
  ASSERT_TRUE(sparse && sparse->has_value());
  EXPECT_EQ(**sparse, (CompanyInfo{"SPDR S&P 500 ETF TRUST", "", ""}));
  // The newline closes the match right after the slash and its space, so the two empty fields must
  // print as empty text and not as some placeholder.
  EXPECT_TRUE(log.wait_for(" INFO ladderscope::ibkr: SPY: SPDR S&P 500 ETF TRUST |  / \n"));
}

// Three reserved ids give four attempts: 1100, 1101 and 1102 are turned away and 1103 gets in.
// That makes four "Connecting" lines but three "in use, trying" lines, one for each step to a next
// id.
TEST(DirectFeed, ReservedIdsFallBackToTheNextFreeOne) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--reserved-client-ids", "1100,1101,1102"});
  auto [shutdown_tx, shutdown_rx] = async::make_watch(runtime.executor(), false);
  auto feeds = subscribe_to(runtime, sim, "AAPL", shutdown_rx);
  ASSERT_TRUE(feeds.ok()) << feeds.error().describe();
  // The counts are read at once, which works because these lines are written before subscribe
  // returns.
  EXPECT_EQ(log.count("Connecting to IBKR at"), 4u);
  EXPECT_EQ(log.count("in use, trying"), 3u);
  EXPECT_TRUE(
      log.wait_for(" WARN ladderscope::ibkr: Connected with alternate client_id=1103 (original "
                   "1100 was in use)"));
  EXPECT_TRUE(sim.wait_for("connection opened client_id=1103"));
}

// A connection closed in the middle of the handshake carries no error code, yet the fallback
// treats it like a taken id and logs the same words for it.
TEST(DirectFeed, HandshakeClosedByTwsMovesToTheNextId) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--close-during-handshake", "1"});
  auto [shutdown_tx, shutdown_rx] = async::make_watch(runtime.executor(), false);
  auto feeds = subscribe_to(runtime, sim, "AAPL", shutdown_rx);
  ASSERT_TRUE(feeds.ok()) << feeds.error().describe();
  EXPECT_TRUE(log.wait_for("Client ID 1100 in use, trying 1101"));
  EXPECT_TRUE(log.wait_for("Connected with alternate client_id=1101 (original 1100 was in use)"));
}

// A version that is too old would be just as old under another client id, so the error must come
// back from the first attempt, as the single "Connecting" line shows.
TEST(DirectFeed, AnOldServerIsRefusedAtOnce) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--server-version", "140"});
  auto [shutdown_tx, shutdown_rx] = async::make_watch(runtime.executor(), false);
  auto feeds = subscribe_to(runtime, sim, "AAPL", shutdown_rx);
  ASSERT_FALSE(feeds.ok());
  EXPECT_NE(feeds.error().describe().find("unsupported TWS server version 140"), std::string::npos)
      << feeds.error().describe();
  EXPECT_EQ(log.count("Connecting to IBKR at"), 1u);
}

// An error answering the depth request must not be taken for the end of the stream, nor for the
// loss of the connection.
TEST(DirectFeed, RefusedDepthIsLoggedAndTheStreamGoesOn) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--refuse-depth", "10092"});
  auto [shutdown_tx, shutdown_rx] = async::make_watch(runtime.executor(), false);
  auto feeds = subscribe_to(runtime, sim, "AAPL", shutdown_rx);
  ASSERT_TRUE(feeds.ok());
  EXPECT_TRUE(log.wait_for(
      " WARN ladderscope::ibkr: Depth error for AAPL: TWS error 10092: Deep market data is not "
      "supported for this combination of security type/exchange",
      20s));
  ASSERT_TRUE(first_value(runtime, feeds->channels.trades));  // the rest of the feed is unaffected
  EXPECT_TRUE(feeds->channels.connected->load());
  // Comes after the trade has been read, so the depth task has had time to end wrongly if it were
  // going to.
  EXPECT_EQ(log.count("Market depth stream ended"), 0u);
}

// No shutdown is sent here: the streams have to end from the loss of the connection alone, and the
// log has to name that loss for depth and trades.
TEST(DirectFeed, ADroppedConnectionEndsTheStreams) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--drop-after", "1"});
  auto [shutdown_tx, shutdown_rx] = async::make_watch(runtime.executor(), false);
  auto feeds = subscribe_to(runtime, sim, "AAPL", shutdown_rx);
  ASSERT_TRUE(feeds.ok());
  EXPECT_TRUE(ends_within(runtime, feeds->channels.depth, 20s));
  EXPECT_TRUE(ends_within(runtime, feeds->channels.trades, 20s));
  EXPECT_TRUE(ends_within(runtime, feeds->channels.rt_volume, 20s));
  EXPECT_FALSE(feeds->channels.connected->load());
  EXPECT_TRUE(
      log.wait_for(" WARN ladderscope::ibkr: Depth error for AAPL: connection to TWS lost"));
  EXPECT_TRUE(log.wait_for(" WARN ladderscope::ibkr: Market depth stream ended for AAPL"));
  EXPECT_TRUE(
      log.wait_for(" WARN ladderscope::ibkr: Trade tick error for AAPL: connection to TWS lost"));
}

TEST(DirectFeed, AGoneReceiverEndsItsTaskAndCancelsItsRequest) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--rate", "50"});
  auto [shutdown_tx, shutdown_rx] = async::make_watch(runtime.executor(), false);
  auto feeds = subscribe_to(runtime, sim, "AAPL", shutdown_rx);
  ASSERT_TRUE(feeds.ok());
  // A row received proves that the depth task is running and subscribed before its receiver is
  // taken away.
  ASSERT_TRUE(first_value(runtime, feeds->channels.depth));
  { auto gone = std::move(feeds->channels.depth); }
  // The receiver was moved into a local of the block above and destroyed at its closing brace, so
  // the task finds its reader gone when it next deals with the channel.
  ASSERT_TRUE(log.wait_for(" WARN ladderscope::ibkr: Market depth stream ended for AAPL", 20s));
  // One snapshot serves both searches, so the two positions compared below belong to the same
  // text. The later message has already been waited for, hence the earlier one must be in it.
  const std::string text = log.text();
  const auto dropped = text.find("DEBUG ladderscope::ibkr: Depth receiver dropped for AAPL");
  ASSERT_NE(dropped, std::string::npos);
  // The lower offset was logged first: the task notes the lost receiver and then reports its end.
  EXPECT_LT(dropped, text.find("Market depth stream ended for AAPL"));
  // The end of the depth stream alone lowers the flag, while the test still holds the trade
  // receiver.
  EXPECT_FALSE(feeds->channels.connected->load());
  EXPECT_TRUE(sim.wait_for("cancel depth req_id="));
  { auto gone = std::move(feeds->channels.trades); }
  EXPECT_TRUE(log.wait_for("DEBUG ladderscope::ibkr: Trade receiver dropped for AAPL", 20s));
  EXPECT_TRUE(log.wait_for(" WARN ladderscope::ibkr: Trade tick stream ended for AAPL"));
}

TEST(DirectFeed, ReleaseWaitsForTrueOrAClosedWatch) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({});
  // The sender sits in an optional so that the test can destroy it midway; a structured binding
  // would live until the end of the scope.
  std::optional<async::WatchSender<bool>> shutdown_tx;
  auto [sender, receiver] = async::make_watch(runtime.executor(), false);
  shutdown_tx.emplace(std::move(sender));
  auto feeds = subscribe_to(runtime, sim, "AAPL", receiver);
  ASSERT_TRUE(feeds.ok());
  // Sends the value the watch already holds. A waiter that took any send for the signal, without
  // looking at the value, would release the connection here.
  shutdown_tx->send(false);
  // That something does not happen cannot be waited for, so the release gets half a second in
  // which to show up wrongly.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(log.count("IBKR direct connection released"), 0u);
  EXPECT_TRUE(feeds->channels.connected->load());
  shutdown_tx.reset();  // dropped without ever saying true
  EXPECT_TRUE(log.wait_for("IBKR direct connection released for AAPL", 10s));
  EXPECT_FALSE(feeds->channels.connected->load());
  EXPECT_TRUE(sim.wait_for("connection closed client_id=1100 open=0"));
}

// A TWS that accepts the connection and never answers: the connect deadline ends the attempt
// with an error the fallback does not retry, and the socket is closed behind it.
TEST(DirectFeed, AHungHandshakeEndsAtTheConnectDeadline) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--hang-handshake"});
  // An attempt like the usual one but with a deadline of 300 ms, so that the test need not sit out
  // the default. The executor is captured by value and does not depend on a local of this
  // function.
  const ibkr::ConnectAttempt short_deadline = [executor = runtime.executor()](
                                                  const std::string& host, std::uint16_t port,
                                                  std::int32_t id) {
    tws::ConnectOptions options;
    options.connect_timeout = 300ms;
    return tws::Client::connect(executor, host, port, id, std::move(options));
  };
  auto result = testing::run_async(runtime.executor(), [&]() {
    return ibkr::connect("127.0.0.1", sim.port(), base_id, short_deadline);
  });
  ASSERT_FALSE(result.ok());
  // The whole text is compared, including the port taken from the simulator and the deadline set
  // above.
  EXPECT_EQ(result.error().describe(),
            "connecting to TWS at 127.0.0.1:" + std::to_string(sim.port()) +
                " timed out after 300 ms without an answer");
  // A second line here would mean that the timeout had been taken for a client id in use.
  EXPECT_EQ(log.count("Connecting to IBKR at"), 1u);
  EXPECT_TRUE(sim.wait_for("hung connection closed"));
}

// The session's shutdown signal wins over a connect that hangs.
TEST(DirectFeed, AShutdownAbandonsAHungConnect) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--hang-handshake"});
  auto [shutdown_tx, shutdown_rx] = async::make_watch(runtime.executor(), false);
  // Written by the signaller and read by the test thread without a lock; the join between the two
  // makes that sound.
  std::chrono::steady_clock::time_point signalled;
  // The init-capture gives the lambda an ordinary reference to the structured binding, which some
  // compilers refuse to capture through the plain & default.
  std::thread signaller([&, &shutdown_tx = shutdown_tx] {
    // The signal has to arrive while the connect hangs, not before it starts. EXPECT instead of
    // ASSERT lets the thread go on to send the shutdown even if this wait fails, so subscribe is
    // still released.
    EXPECT_TRUE(sim.wait_for("handshake hung (fault)"));
    signalled = std::chrono::steady_clock::now();
    shutdown_tx.send(true);
  });
  auto feeds = subscribe_to(runtime, sim, "AAPL", shutdown_rx);
  // Taken before the join, so the time measured does not include the end of the thread.
  const auto returned = std::chrono::steady_clock::now();
  signaller.join();
  ASSERT_FALSE(feeds.ok());
  EXPECT_EQ(feeds.error().describe(), "connecting to TWS abandoned: shutting down");
  EXPECT_LT(returned - signalled, 1s);
  EXPECT_TRUE(sim.wait_for("hung connection closed"));
  // The abandoned connect must not go on to request streams.
  EXPECT_EQ(log.count("Subscribing to"), 0u);
}

// Symbol switches in direct mode: each session's shutdown must give back its connection and
// client id before the next session connects.
TEST(DirectFeed, TwentySwitchesKeepOneConnectionAndOneClientId) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--rate", "50"});
  const char* symbols[] = {"AAPL", "MSFT", "TSLA", "NVDA", "SPY"};
  for (int i = 0; i < 20; ++i) {
    // Five symbols over twenty rounds give each symbol four turns, and neighbouring rounds always
    // differ.
    const std::string symbol = symbols[i % 5];
    // Each session gets a watch of its own, since the one before it has been set to true and
    // closed.
    auto [shutdown_tx, shutdown_rx] = async::make_watch(runtime.executor(), false);
    auto feeds = subscribe_to(runtime, sim, symbol, shutdown_rx);
    ASSERT_TRUE(feeds.ok()) << i << ": " << feeds.error().describe();
    ASSERT_TRUE(first_value(runtime, feeds->channels.depth)) << i;
    // What a session does when its UI ends: signal, close the watch, keep the receivers.
    shutdown_tx.send(true);
    { auto closing = std::move(shutdown_tx); }
    ASSERT_TRUE(ends_within(runtime, feeds->channels.depth, 10s)) << i;
    ASSERT_TRUE(ends_within(runtime, feeds->channels.trades, 10s)) << i;
    ASSERT_TRUE(ends_within(runtime, feeds->channels.rt_volume, 10s)) << i;
    // The simulator's output keeps growing over the rounds, so round i waits for the (i + 1)th
    // such line: the first for i = 0, the twentieth for i = 19. Without the count an old line
    // would satisfy the wait and the next session could start while 1100 is still held.
    ASSERT_TRUE(sim.wait_for("connection closed client_id=1100 open=0", 10s,
                             static_cast<std::size_t>(i + 1)))
        << i;
  }
  EXPECT_EQ(log.count("Connected to IBKR at"), 20u);
  EXPECT_EQ(log.count("alternate client_id"), 0u);
  EXPECT_EQ(log.count("in use, trying"), 0u);
  // open=1 on every opening says that the new connection was the sole one at that moment, which
  // the total of twenty alone would not show.
  EXPECT_EQ(sim.count("connection opened client_id=1100 server_version=200 open=1"), 20u);
  EXPECT_EQ(sim.count("open=2"), 0u);
  EXPECT_EQ(sim.count("cancel depth"), 20u);
}

}  // namespace
}  // namespace ladderscope
