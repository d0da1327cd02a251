/*
 * Tests the band-feed client in two layers: the plain functions that derive its URL and classify
 * incoming text, then a running subscription talking to a WebSocket server on loopback. The
 * subscription tests share a fixture whose two atomic flags carry state both ways: the test
 * switches the feed through enabled_, and the task reports a live connection through active_. In
 * most of them the server accepts a connection and reads the subscribe text before anything else,
 * so later steps act on a client known to be subscribed.
 */
#include "relay/luld.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/runtime.hpp"
#include "relay/texts.hpp"
#include "support/channel_probe.hpp"
#include "support/log_capture.hpp"
#include "support/ws_test_server.hpp"

namespace ladderscope {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::next_item;

TEST(DeriveLuldUrl, LooksOnlyAtTheEnd) {
  // A final "/l2" becomes "/luld"; otherwise trailing slashes are stripped and the default path is
  // appended. The fourth URL ends in its query, not in "/l2", so the path lands after "x=1".
  const std::pair<const char*, const char*> cases[] = {
      {"wss://relay.example/api/ws/l2", "wss://relay.example/api/ws/luld"},
      {"wss://relay.example/feeds/l2", "wss://relay.example/feeds/luld"},
      {"wss://relay.example//", "wss://relay.example/api/ws/luld"},
      {"wss://relay.example/api/ws/l2?x=1", "wss://relay.example/api/ws/l2?x=1/api/ws/luld"},
      {"ws://127.0.0.1:9000", "ws://127.0.0.1:9000/api/ws/luld"},
  };
  for (const auto& [l2, band] : cases) EXPECT_EQ(luld::derive_luld_ws_url(l2), band) << l2;
}

TEST(RelayTexts, BandTextsAskForARecordAPongOrNothing) {
  using relay_texts::BandPing;
  using relay_texts::BandText;
  // A record needs the exact type "Luld" and an object as data. Inside that object a missing or
  // non-numeric limit reads as 0.0, so {"limit_up":12,"limit_down":"x"} still gives {12.0, 0.0}.
  const std::pair<const char*, BandText> cases[] = {
      {R"({"type":"Luld","data":{"limit_up":12.5,"limit_down":11.25}})", LuldUpdate{12.5, 11.25}},
      {R"({"type":"Luld","data":{"limit_up":12,"limit_down":"x"}})", LuldUpdate{12.0, 0.0}},
      {R"({"type":"Luld","data":{}})", LuldUpdate{0.0, 0.0}},
      {R"({"type":"Ping"})", BandPing{}},
      {R"({"type":"Luld"})", std::monostate{}},
      {R"({"type":"Luld","data":[1,2]})", std::monostate{}},
      {R"({"type":"luld","data":{"limit_up":1}})", std::monostate{}},
      {R"({"type":7})", std::monostate{}},
      {R"(["Ping"])", std::monostate{}},
      {"not json", std::monostate{}},
  };
  for (const auto& [text, asked] : cases) {
    const BandText read = relay_texts::read_band_text(text);
    // This check must be fatal: std::get below throws if the text was read as another alternative.
    ASSERT_EQ(read.index(), asked.index()) << text;
    if (const auto* band = std::get_if<LuldUpdate>(&asked)) {
      EXPECT_EQ(std::get<LuldUpdate>(read), *band) << text;
    }
  }
}

TEST(RelayTexts, ControlTextsArePingStatusOtherOrNotJson) {
  using relay_texts::ControlText;
  // Valid JSON of an unexpected shape is Other, even a bare string. NotJson is left for text that
  // doesn't parse, such as empty input or an object without its closing brace.
  const std::pair<const char*, ControlText> cases[] = {
      {R"({"type":"Ping"})", ControlText::Ping},
      {R"({"type":"Status","message":"relay busy"})", ControlText::Status},
      {R"({"type":"Luld","data":{}})", ControlText::Other},
      {R"({"type":["Ping"]})", ControlText::Other},
      {R"("Ping")", ControlText::Other},
      {"", ControlText::NotJson},
      {R"({"type":"Ping")", ControlText::NotJson},
  };
  for (const auto& [text, kind] : cases) {
    EXPECT_EQ(relay_texts::classify_control_text(text), kind) << text;
  }
}

class BandFeed : public ::testing::Test {
 protected:
  async::Receiver<LuldUpdate> start(const std::string& url,
                                    std::optional<std::string> key = std::nullopt) {
    // The short timings keep the tests quick. The log line still says 5s, whatever delay is passed
    // here.
    return luld::subscribe(runtime_.executor(), url, "ABAT", enabled_, active_, std::move(key),
                           shutdown_.second, {.enabled_check = 50ms, .reconnect_delay = 200ms});
  }
  // Waits until `flag` holds `value`; true if it did within the time.
  static bool settles(const std::atomic<bool>& flag, bool value) {
    // At most 200 sleeps of 10 ms, so a flag that never changes costs about two seconds.
    for (int i = 0; i < 200 && flag.load() != value; ++i) std::this_thread::sleep_for(10ms);
    return flag.load() == value;
  }

  // Declared first and so destroyed last: the watch channel below is built on this runtime's
  // executor.
  Runtime runtime_{2};
  std::pair<async::WatchSender<bool>, async::WatchReceiver<bool>> shutdown_ =
      async::make_watch(runtime_.executor(), false);
  testing::LogCapture log_;
  std::shared_ptr<std::atomic<bool>> enabled_ = std::make_shared<std::atomic<bool>>(true);
  // Starts false, so seeing it true proves that the task set it.
  std::shared_ptr<std::atomic<bool>> active_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(BandFeed, SubscribesAndTurnsBandMessagesIntoRecords) {
  testing::TestWsServer server;
  auto band = start(server.url("/api/ws/luld"), "k");
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->target(), "/api/ws/luld?api_key=k");
  EXPECT_EQ(peer->read_text(), R"({"action":"subscribe","symbol":"ABAT"})");
  ASSERT_TRUE(log_.wait_for("INFO ladderscope::luld: LULD WS connected, subscribed to ABAT"));
  EXPECT_TRUE(settles(*active_, true));

  peer->send_text(R"({"type":"luld","data":{"limit_up":1,"limit_down":2}})");  // ignored
  peer->send_text(R"({"type":"Luld"})");                                       // no data: ignored
  peer->send_text("{nonsense");
  peer->send_text(R"({"type":"Luld","data":{"limit_up":12,"limit_down":"x"}})");
  peer->send_text(R"({"type":"Luld","data":{"limit_up":12.5,"limit_down":11.25}})");
  // The pong arrives on the same connection, which shows that the malformed texts before it did
  // not end it.
  peer->send_text(R"({"type":"Ping"})");
  EXPECT_EQ(peer->read_text(), R"({"action":"pong"})");

  // The first record is the fourth text sent, so the three before it produced none.
  auto first = next_item(runtime_.executor(), band);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, (LuldUpdate{12.0, 0.0}));
  auto second = next_item(runtime_.executor(), band);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, (LuldUpdate{12.5, 11.25}));
}

TEST_F(BandFeed, FollowsTheDisplaySwitchWithinACheck) {
  testing::TestWsServer server;
  auto band = start(server.url("/api/ws/luld"));
  auto first = server.accept();
  ASSERT_TRUE(first && first->read_text());
  ASSERT_TRUE(settles(*active_, true));

  enabled_->store(false);
  EXPECT_EQ(first->wait_closed_by_client(1s), true);
  EXPECT_TRUE(settles(*active_, false));

  enabled_->store(true);
  auto second = server.accept(1s);  // well inside the reconnect delay's multiple
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->read_text());
  // Switching the display off is not treated as a lost connection, so no reconnect line is logged.
  EXPECT_EQ(log_.count("LULD WS disconnected, reconnecting in 5s..."), 0u);
}

TEST_F(BandFeed, ReconnectsAfterTheStreamEnds) {
  testing::TestWsServer server;
  auto band = start(server.url("/api/ws/luld"), "s3cret");
  auto first = server.accept();
  ASSERT_TRUE(first && first->read_text());
  first->close();
  ASSERT_TRUE(
      log_.wait_for(" INFO ladderscope::luld: LULD WS disconnected, reconnecting in 5s..."));
  auto second = server.accept();
  ASSERT_TRUE(second && second->read_text());
  EXPECT_EQ(log_.count("LULD WS disconnected, reconnecting in 5s..."), 1u);
}

TEST_F(BandFeed, ConnectFailuresAreLoggedWithTheKeyMasked) {
  // Relies on nothing listening on this loopback port.
  auto band = start("ws://127.0.0.1:9/api/ws/luld", "s3cret");
  ASSERT_TRUE(
      log_.wait_for("WARN ladderscope::luld: LULD WS connect failed "
                    "(ws://127.0.0.1:9/api/ws/luld?api_key=****): "));
  EXPECT_THAT(log_.text(), ::testing::Not(HasSubstr("s3cret")));
}

TEST_F(BandFeed, EndsOnceNobodyReceivesItsRecords) {
  testing::TestWsServer server;
  auto band = start(server.url("/api/ws/luld"));
  auto peer = server.accept();
  ASSERT_TRUE(peer && peer->read_text());
  { auto gone = std::move(band); }
  // Even with no band message to deliver, the task notices within a check and lets go.
  EXPECT_TRUE(peer->wait_closed_by_client(2s).has_value());
  ASSERT_TRUE(log_.wait_for("DEBUG ladderscope::luld: LULD receiver dropped"));
  // Twice the fixture's 200 ms reconnect delay, long enough for a task still running to have come
  // back.
  EXPECT_FALSE(server.accept(400ms));
}

}  // namespace
}  // namespace ladderscope
