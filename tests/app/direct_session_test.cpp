// The direct session against tws-sim, with a scripted UI in place of the terminal.
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/direct_session.hpp"
#include "app/runtime.hpp"
#include "app/symbol_loop.hpp"
#include "support/log_capture.hpp"
#include "support/tws_sim_process.hpp"
#include "tws/client.hpp"

namespace ladderscope {
namespace {

using namespace std::chrono_literals;

Args direct_args(std::uint16_t port) {
  Args args;
  args.host = "127.0.0.1";
  args.port = port;
  args.client_id = 1100;
  args.direct = true;
  args.protocol = "ws";
  args.api_key = "k-123";
  args.remote = "ws://127.0.0.1:9/api/ws/l2";  // band display off: never contacted
  args.luld_enabled = false;
  return args;
}

// Waits until the book shows rows on both sides; false if it does not within the limit.
bool book_fills(const tui::TuiState& state, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(state.market->mutex);
      if (!state.market->value.book.bids().empty() && !state.market->value.book.asks().empty())
        return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Polls `ready` until it holds; false if it does not within the limit.
template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool has_trades(const tui::TuiState& state) {
  std::lock_guard lock(state.market->mutex);
  return !state.market->value.trades.empty();
}

TEST(DirectSession, ShowsALiveMarketThenQuitsAndClosesTheConnection) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--rate", "50"});
  bool saw_market = false;
  SessionContext context{runtime.executor(), [&](tui::TuiState state) -> Result<TuiAction> {
                           EXPECT_TRUE(state.connected->load());
                           saw_market =
                               book_fills(state) && eventually([&] { return has_trades(state); });
                           EXPECT_TRUE(eventually([&] {
                             std::lock_guard lock(state.market->mutex);
                             return state.market->value.company.has_value();
                           }));
                           {
                             std::lock_guard lock(state.market->mutex);
                             EXPECT_EQ(state.market->value.company,
                                       (CompanyInfo{"APPLE INC", "Technology", "Computers"}));
                           }
                           {
                             std::lock_guard lock(state.market->mutex);
                             EXPECT_FALSE(state.market->value.price_history.empty());
                           }
                           return TuiAction{Quit{}};
                         }};
  auto action = run_broker_session(context, "AAPL", direct_args(sim.port()));
  ASSERT_TRUE(action.ok()) << action.error().describe();
  EXPECT_EQ(*action, TuiAction{Quit{}});
  EXPECT_TRUE(saw_market);
  // The session has waited for its connection to close before returning.
  EXPECT_TRUE(sim.wait_for("connection closed client_id=1100 open=0"));
  EXPECT_TRUE(sim.wait_for("cancel depth req_id="));
  EXPECT_TRUE(log.wait_for("IBKR direct connection released for AAPL"));
  EXPECT_TRUE(log.wait_for("Market depth stream ended for AAPL"));
  EXPECT_TRUE(log.wait_for("Trade tick stream ended for AAPL"));
  EXPECT_TRUE(log.wait_for("RT Volume stream ended for AAPL"));
}

// Sessions run back to back by the symbol loop, as the program runs them: each ended session
// must give its connection and client id back before the next one connects.
TEST(DirectSession, TwentySymbolSwitchesReuseOneConnectionAndClientId) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--rate", "50"});
  const char* symbols[] = {"AAPL", "MSFT", "TSLA", "NVDA", "SPY"};
  int shown = 0;
  SessionContext context{runtime.executor(), [&](tui::TuiState state) -> Result<TuiAction> {
                           EXPECT_TRUE(book_fills(state)) << state.market->value.book.symbol();
                           EXPECT_TRUE(state.connected->load());
                           ++shown;
                           if (shown == 20) return TuiAction{Quit{}};
                           return TuiAction{SwitchSymbol{symbols[shown % 5]}};
                         }};
  const SessionRunner runner = [&](Transport transport, const std::string&,
                                   const std::string& symbol, const Args& args) {
    EXPECT_EQ(transport, Transport::Direct);
    return run_broker_session(context, symbol, args);
  };
  const Status status =
      run_symbol_loop(direct_args(sim.port()), "AAPL", runner, [] { return SavedSettings{}; });
  ASSERT_TRUE(status.ok()) << status.error().describe();
  EXPECT_EQ(shown, 20);
  EXPECT_TRUE(sim.wait_for("connection closed client_id=1100 open=0", 10s, 20));
  EXPECT_EQ(sim.count("connection opened client_id=1100 server_version=200 open=1"), 20u);
  EXPECT_EQ(sim.count("connection opened"), 20u);
  EXPECT_EQ(sim.count("open=2"), 0u);
  EXPECT_EQ(sim.count("rejected"), 0u);
  EXPECT_EQ(log.count("Connecting to IBKR at"), 20u);
  EXPECT_EQ(log.count("in use, trying"), 0u);
  EXPECT_EQ(log.count("alternate client_id"), 0u);
  EXPECT_TRUE(log.wait_for_count("IBKR direct connection released for", 20));
  EXPECT_TRUE(log.wait_for_count("Market depth stream ended for", 20));
  if (HasFailure()) {
    // Which session fell back, and what the simulator saw meanwhile.
    std::cout << log.text();
    for (const auto& line : sim.lines()) std::cout << "tws-sim: " << line << '\n';
  }
}

// A symbol switch ends the session whatever the peer is doing: before the next session starts,
// its tasks have ended and its connection has closed rather than been given up on, and the next
// session connects with the same client id.
TEST(DirectSession, ASwitchClosesTheConnectionBeforeTheNextSessionEvenWhenTwsStallsMidFrame) {
  struct Case {
    const char* name;
    std::vector<std::string> sim_args;
    bool stalls;  // the simulator stops half way through a frame
  };
  const Case cases[] = {
      {"healthy", {"--rate", "50"}, false},
      {"stalls in the first answer", {"--half-frame-after", "0"}, true},
      {"stalls in a running stream", {"--rate", "50", "--half-frame-after", "60"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    Runtime runtime(2);
    testing::TwsSim sim(c.sim_args);
    int sessions = 0;
    std::string log_at_next_session;
    SessionContext context{
        runtime.executor(), [&](tui::TuiState state) -> Result<TuiAction> {
          ++sessions;
          if (c.stalls) {
            const auto stalled = static_cast<std::size_t>(sessions);
            EXPECT_TRUE(sim.wait_for("half frame sent client_id=1100", 20s, stalled));
          } else {
            EXPECT_TRUE(book_fills(state));
          }
          if (sessions == 2) return TuiAction{Quit{}};
          return TuiAction{SwitchSymbol{"MSFT"}};
        }};
    const SessionRunner runner = [&](Transport, const std::string&, const std::string& symbol,
                                     const Args& args) {
      if (symbol == "MSFT") log_at_next_session = log.text();
      return run_broker_session(context, symbol, args);
    };
    const Status status =
        run_symbol_loop(direct_args(sim.port()), "AAPL", runner, [] { return SavedSettings{}; });
    ASSERT_TRUE(status.ok()) << status.error().describe();
    EXPECT_EQ(sessions, 2);
    // The client logs the end of its connection only once the socket is closed: a session that
    // gave up waiting for the close would start the next one without this line.
    for (const char* line :
         {"Market depth stream ended for AAPL", "Trade tick stream ended for AAPL",
          "RT Volume stream ended for AAPL", "IBKR direct connection released for AAPL",
          "TWS connection (client id 1100) ended: connection closed"}) {
      EXPECT_NE(log_at_next_session.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(sim.wait_for("connection closed client_id=1100 open=0", 10s, 2));
    EXPECT_EQ(sim.count("connection opened client_id=1100 server_version=200 open=1"), 2u);
    EXPECT_EQ(sim.count("open=2"), 0u);
    EXPECT_EQ(log.count("in use, trying"), 0u);
    if (HasFailure()) {
      std::cout << log.text();
      for (const auto& line : sim.lines()) std::cout << "tws-sim: " << line << '\n';
      return;
    }
  }
}

// At start-up nothing but the connect deadline (or quitting the program) ends a connect that
// TWS never answers: the session fails with the connection error and leaves nothing behind.
TEST(DirectSession, AHungTwsAtStartUpFailsAtTheConnectDeadline) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({"--hang-handshake"});
  bool ui_ran = false;
  SessionContext context{runtime.executor(), [&](tui::TuiState) -> Result<TuiAction> {
                           ui_ran = true;
                           return TuiAction{Quit{}};
                         }};
  const auto started = std::chrono::steady_clock::now();
  auto action = run_broker_session(context, "AAPL", direct_args(sim.port()));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(action.ok());
  EXPECT_EQ(action.error().describe(),
            "connecting to TWS at 127.0.0.1:" + std::to_string(sim.port()) +
                " timed out after 10 s without an answer");
  // A timer never fires early, so this holds on any machine: the deadline, not something
  // sooner, ended the connect.
  EXPECT_GE(took, tws::ConnectOptions{}.connect_timeout);
  EXPECT_FALSE(ui_ran);
  EXPECT_TRUE(sim.wait_for("hung connection closed"));
  EXPECT_EQ(log.count("Connecting to IBKR"), 1u);
  EXPECT_EQ(log.count("Subscribing to"), 0u);
}

TEST(DirectSession, HandsTheSettingsToTheUiAsARelaySessionDoes) {
  testing::LogCapture log;
  Runtime runtime(2);
  testing::TwsSim sim({});
  std::string protocol;
  std::string api_key;
  SessionContext context{runtime.executor(), [&](tui::TuiState state) -> Result<TuiAction> {
                           protocol = state.protocol;
                           api_key = state.api_key;
                           return TuiAction{Quit{}};
                         }};
  auto action = run_broker_session(context, "AAPL", direct_args(sim.port()));
  ASSERT_TRUE(action.ok());
  EXPECT_EQ(protocol, "ws");
  EXPECT_EQ(api_key, "k-123");
}

TEST(DirectSession, AConnectionFailureStartsNothing) {
  testing::LogCapture log;
  Runtime runtime(2);
  std::uint16_t port = 0;
  {
    testing::TwsSim gone({});
    port = gone.port();
  }
  bool ui_ran = false;
  SessionContext context{runtime.executor(), [&](tui::TuiState) -> Result<TuiAction> {
                           ui_ran = true;
                           return TuiAction{Quit{}};
                         }};
  auto action = run_broker_session(context, "AAPL", direct_args(port));
  ASSERT_FALSE(action.ok());
  EXPECT_NE(action.error().describe().find("cannot connect to TWS at 127.0.0.1:"),
            std::string::npos)
      << action.error().describe();
  EXPECT_FALSE(ui_ran);
  EXPECT_EQ(log.count("Subscribing to"), 0u);
  EXPECT_EQ(log.count("Connecting to IBKR"), 1u);
}

}  // namespace
}  // namespace ladderscope
