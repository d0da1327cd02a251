// The client-id fallback of ibkr::connect, with scripted connection attempts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime.hpp"
#include "broker/ibkr.hpp"
#include "support/log_capture.hpp"
#include "tws/run_async.hpp"

namespace ladderscope::ibkr {
namespace {

namespace asio = boost::asio;

// Fails with the given texts in turn, then succeeds (with an empty handle).
struct ScriptedAttempts {
  // The texts returned by the first attempts in order; an empty list means that the first attempt
  // succeeds.
  std::vector<std::string> failures;
  // Filled in call order, so it serves both as the record the tests compare and as the attempt
  // counter. The empty initializer lets a script be written with its failures alone.
  std::vector<std::int32_t> ids_tried = {};

  // The returned function keeps a pointer to this object, so the script must outlive every attempt
  // made through it.
  ConnectAttempt attempt() {
    return [this](const std::string&, std::uint16_t,
                  std::int32_t id) -> asio::awaitable<Result<ClientHandle>> {
      ids_tried.push_back(id);
      // The id is already stored, so the first call gets 0. With three failures, calls 0 to 2 fail
      // and call 3 succeeds.
      const std::size_t k = ids_tried.size() - 1;
      if (k < failures.size()) co_return Error(failures[k]);
      co_return ClientHandle{};
    };
  }
};

// The attempt is a local that lives until run_async returns, because the lambda and the coroutine
// it starts refer to it. No socket is opened: address and port show up only in the log texts.
Result<ClientHandle> connect_with(Runtime& runtime, ScriptedAttempts& script, std::int32_t base) {
  const ConnectAttempt attempt = script.attempt();
  return testing::run_async(runtime.executor(),
                            [&]() { return connect("127.0.0.1", 4002, base, attempt); });
}

// A full rejection as the fallback would see it, holding both the code 326 and the words "already
// in use".
const std::string in_use =
    "TWS handshake with 127.0.0.1:4002 failed: TWS rejected client id 7 (error 326): Unable to "
    "connect as the client id is already in use. Retry with a unique client id.";

// Each failure shows its own sign of a taken id: the error code, an early eof, and the bare words
// "already in use". All three must lead to the next id.
TEST(ConnectFallback, ThreeIdsInUseThenSuccessOnTheFourth) {
  testing::LogCapture log;
  Runtime runtime(2);
  ScriptedAttempts script{{in_use, "early eof: connection closed by TWS during the handshake",
                           "something already in use"}};
  const auto result = connect_with(runtime, script, 1100);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(script.ids_tried, (std::vector<std::int32_t>{1100, 1101, 1102, 1103}));
  const std::string text = log.text();
  EXPECT_EQ(log.count("Connecting to IBKR at 127.0.0.1:4002 (client_id="), 4u);
  EXPECT_NE(
      text.find(" INFO ladderscope::ibkr: Connecting to IBKR at 127.0.0.1:4002 (client_id=1100)\n"),
      std::string::npos);
  // The retry number counts attempts, not failures: the second attempt, with id 1101, is 2/10. The
  // first has no retry part at all.
  EXPECT_NE(text.find("Connecting to IBKR at 127.0.0.1:4002 (client_id=1101, retry 2/10)"),
            std::string::npos);
  EXPECT_NE(text.find("Connecting to IBKR at 127.0.0.1:4002 (client_id=1103, retry 4/10)"),
            std::string::npos);
  EXPECT_EQ(log.count("WARN ladderscope::ibkr: Client ID "), 3u);
  EXPECT_NE(text.find("Client ID 1102 in use, trying 1103"), std::string::npos);
  EXPECT_NE(text.find(" WARN ladderscope::ibkr: Connected with alternate client_id=1103 (original "
                      "1100 was in use)"),
            std::string::npos);
  // After a fallback the warning about the alternate id takes the place of the usual success line.
  EXPECT_EQ(log.count("Connected to IBKR at"), 0u);
}

TEST(ConnectFallback, FirstAttemptSucceeds) {
  testing::LogCapture log;
  Runtime runtime(2);
  ScriptedAttempts script;
  ASSERT_TRUE(connect_with(runtime, script, 5).ok());
  EXPECT_EQ(script.ids_tried, (std::vector<std::int32_t>{5}));
  EXPECT_TRUE(log.wait_for(" INFO ladderscope::ibkr: Connected to IBKR at 127.0.0.1:4002\n"));
  EXPECT_EQ(log.count("alternate"), 0u);
}

// The last two texts are near misses: "Early EOF" differs in case and "already-in-use" in its
// hyphens. Neither may count as a taken id, so the match is literal and case-sensitive.
TEST(ConnectFallback, OtherErrorsStopAtOnceAndComeBackUnchanged) {
  const std::string refused = "cannot connect to TWS at 127.0.0.1:4002: Connection refused";
  for (const std::string& failure :
       {refused, std::string("unsupported TWS server version 140 (this client needs 157 to 200)"),
        std::string("Early EOF"), std::string("already-in-use")}) {
    // A fresh log for each failure lets the count below start at zero.
    testing::LogCapture log;
    Runtime runtime(2);
    ScriptedAttempts script{{failure}};
    const auto result = connect_with(runtime, script, 1100);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().describe(), failure);
    EXPECT_EQ(script.ids_tried.size(), 1u) << failure;
    EXPECT_EQ(log.count("Client ID"), 0u);
  }
}

// The code is looked for as plain text: 13265 contains 326, so the error counts as a taken id and
// the attempt moves from 1 to 2.
TEST(ConnectFallback, ACodeInsideALongerNumberStillCounts) {
  testing::LogCapture log;
  Runtime runtime(2);
  ScriptedAttempts script{{"TWS error 13265: whatever"}};
  ASSERT_TRUE(connect_with(runtime, script, 1).ok());
  EXPECT_EQ(script.ids_tried, (std::vector<std::int32_t>{1, 2}));
}

TEST(ConnectFallback, TenFailuresReturnTheTenth) {
  testing::LogCapture log;
  Runtime runtime(2);
  ScriptedAttempts script;
  // Twelve failures are more than the ten attempts allowed, so the limit ends the search and not
  // the script. The number in each text tells which attempt's error comes back.
  for (int i = 0; i < 12; ++i) script.failures.push_back("attempt " + std::to_string(i) + ": 326");
  const auto result = connect_with(runtime, script, 200);
  ASSERT_FALSE(result.ok());
  // Counted from zero, the tenth attempt is number 9, made with id 200 + 9 = 209.
  EXPECT_EQ(result.error().describe(), "attempt 9: 326");
  EXPECT_EQ(script.ids_tried.size(), 10u);
  EXPECT_EQ(script.ids_tried.back(), 209);
  EXPECT_EQ(log.count("Connecting to IBKR"), 10u);
  EXPECT_NE(log.text().find("(client_id=209, retry 10/10)"), std::string::npos);
  // One fewer than the attempts: after the tenth there is no next id to announce.
  EXPECT_EQ(log.count("in use, trying"), 9u);
}

}  // namespace
}  // namespace ladderscope::ibkr
