// Relay peers that stop half way, against relay-sim's fault options, for each relay connection
// task (WebSocket and QUIC sessions, the band feed): the feed goes on where it can, the end of
// a session always closes the old connection and ends its task on the shutdown signal (not on
// one of its own deadlines), and the next session runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/relay_session.hpp"
#include "app/runtime.hpp"
#include "relay/luld.hpp"
#include "relay/quic_client.hpp"
#include "relay/ws_client.hpp"
#include "support/log_capture.hpp"
#include "support/relay_sim_process.hpp"
#include "support/test_certificates.hpp"

namespace ladderscope {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a test waits for a connection to close and its task to go before it says they did
// not. Only a limit on the wait: what ended the task is read from the logs, since a connect
// deadline (10 s) or a stall limit would end a stuck task too, only later.
constexpr auto end_wait = 30s;

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::uint64_t update_count(const tui::TuiState& state) {
  std::lock_guard lock(state.market->mutex);
  return state.market->value.book.update_count();
}

enum class Feed { ws, quic, band };

struct FaultCase {
  const char* name;
  Feed feed;
  std::vector<std::string> sim_args;
  std::string fault_shown;  // the simulator's line once the fault is in place
  std::string closed;       // its line once the client has left
  std::string ended_by;     // the client's line when the shutdown signal ends its task, if any
};

class RelayFaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    const auto& certs = testing::test_certificates();
    ::setenv("SSL_CERT_FILE", certs.ca_file.c_str(), 1);
    sim_log_ = fs::temp_directory_path() /
               ("ladderscope-fault-" + std::to_string(::getpid()) + "-" + GetParam().name + ".log");
  }
  void TearDown() override {
    fs::remove(sim_log_);
    ::unsetenv("SSL_CERT_FILE");
  }

  std::unique_ptr<testing::RelaySim> start_sim(std::vector<std::string> args, bool logged) {
    const auto& certs = testing::test_certificates();
    args.insert(args.end(), {"--host", "127.0.0.1", "--rate", "200", "--quic-port", "0",
                             "--quic-cert", certs.cert_file, "--quic-key", certs.key_file});
    if (logged) args.insert(args.end(), {"--log-file", sim_log_.string()});
    auto sim = std::make_unique<testing::RelaySim>(std::move(args));
    (void)sim->quic_port();
    return sim;
  }
  bool sim_logged(const std::string& line, std::chrono::milliseconds limit) const {
    return wait_for([&] { return read_file(sim_log_).find(line) != std::string::npos; }, limit);
  }

  static std::string url(Feed feed, testing::RelaySim& sim) {
    if (feed == Feed::quic) return "quic://127.0.0.1:" + std::to_string(sim.quic_port());
    const std::string path = feed == Feed::band ? "/api/ws/luld" : "/api/ws/l2";
    return "ws://127.0.0.1:" + std::to_string(sim.port()) + path;
  }

  // A relay session whose UI runs `script`; short waits, so that a test sees them through.
  Result<TuiAction> run_session(Feed feed, const std::string& relay, const std::string& symbol,
                                std::function<TuiAction(tui::TuiState&)> script) {
    const RelaySubscribe subscribe = [feed](boost::asio::any_io_executor executor, std::string url,
                                            std::string symbol, std::optional<std::string> key,
                                            bool luld, async::WatchReceiver<bool> shutdown) {
      if (feed == Feed::quic) {
        return quic_client::subscribe(std::move(executor), std::move(url), std::move(symbol),
                                      std::move(key), luld, std::move(shutdown),
                                      {.reconnect_delay = 100ms, .stream_stall_limit = 3s});
      }
      return ws_client::subscribe(std::move(executor), std::move(url), std::move(symbol),
                                  std::move(key), luld, std::move(shutdown),
                                  {.reconnect_delay = 100ms});
    };
    SessionContext context{runtime_.executor(),
                           [&](tui::TuiState state) -> Result<TuiAction> { return script(state); }};
    Args args;
    args.symbol = symbol;
    return run_relay_session(context, subscribe, relay, symbol, args);
  }

  Runtime runtime_{2};
  testing::LogCapture log_;
  fs::path sim_log_;
};

using RelaySessionFault = RelayFaultTest;
using BandFeedFault = RelayFaultTest;

// One relay session on the faulty peer, switched away from once the fault is in place; then a
// session on a sound peer.
TEST_P(RelaySessionFault, SwitchingAwayClosesTheStuckConnectionAndTheNextSessionRuns) {
  const FaultCase& fault = GetParam();
  auto faulty = start_sim(fault.sim_args, /*logged=*/true);

  std::weak_ptr<decltype(tui::TuiState::market)::element_type> market;
  bool fault_seen = false;
  bool moved_on = true;
  const auto first = run_session(fault.feed, url(fault.feed, *faulty), "ABAT", [&](auto& state) {
    market = state.market;
    fault_seen = sim_logged(fault.fault_shown, 20s);
    if (fault_seen && fault.feed == Feed::quic) {
      // The datagrams behind the stalled stream reach the book while it is still stalled,
      // and the stream is given up on later without losing the connection.
      const auto before = update_count(state);
      moved_on = wait_for([&] { return update_count(state) > before + 20; }, 2500ms) &&
                 log_.count("stalled mid-message") == 0 &&
                 log_.wait_for("stalled mid-message, resetting", 10s);
      const auto after_reset = update_count(state);
      moved_on = moved_on && wait_for([&] { return update_count(state) > after_reset; }, 10s);
    }
    return TuiAction{SwitchSymbol{"MCSW"}};
  });
  ASSERT_TRUE(first);
  EXPECT_TRUE(fault_seen) << read_file(sim_log_);
  EXPECT_TRUE(moved_on) << log_.text();

  // The task has let go of its senders (so the depth forwarder of the book is gone), and the
  // peer has seen the connection end.
  EXPECT_TRUE(wait_for([&] { return market.expired(); }, end_wait)) << log_.text();
  EXPECT_TRUE(sim_logged(fault.closed, end_wait)) << read_file(sim_log_);
  // The shutdown signal ended it, and no deadline of the connection's own ran out first.
  EXPECT_EQ(log_.count(fault.ended_by), 1u) << log_.text();
  EXPECT_EQ(log_.count("connect failed"), 0u) << log_.text();
  EXPECT_EQ(log_.count("connection error"), 0u) << log_.text();
  EXPECT_EQ(log_.count("reconnecting"), 0u) << log_.text();

  auto sound = start_sim({"--seed", "3"}, /*logged=*/false);
  bool filled = false;
  const auto second = run_session(fault.feed, url(fault.feed, *sound), "MCSW", [&](auto& state) {
    filled = wait_for(
        [&] {
          std::lock_guard lock(state.market->mutex);
          return state.market->value.book.bid_count() > 0 &&
                 state.market->value.book.ask_count() > 0;
        },
        20s);
    return TuiAction{Quit{}};
  });
  ASSERT_TRUE(second);
  EXPECT_TRUE(filled) << log_.text();
}

// The band feed of a direct session, ended by the session's shutdown signal once the fault is in
// place; then a band feed on a sound peer.
TEST_P(BandFeedFault, ShutdownEndsTheBandFeedOnAStuckConnection) {
  const FaultCase& fault = GetParam();
  auto faulty = start_sim(fault.sim_args, /*logged=*/true);

  auto enabled = std::make_shared<std::atomic<bool>>(true);
  auto active = std::make_shared<std::atomic<bool>>(false);
  {
    auto [stop, stop_watch] = async::make_watch(runtime_.executor(), false);
    auto band = luld::subscribe(runtime_.executor(), url(Feed::band, *faulty), "ABAT", enabled,
                                active, std::nullopt, std::move(stop_watch));
    ASSERT_TRUE(sim_logged(fault.fault_shown, 20s)) << read_file(sim_log_);
    stop.send(true);
    // The task holds the only other reference to the display flag.
    EXPECT_TRUE(wait_for([&] { return enabled.use_count() == 1; }, end_wait)) << log_.text();
    EXPECT_TRUE(sim_logged(fault.closed, end_wait)) << read_file(sim_log_);
    EXPECT_FALSE(active->load());
    // The band feed says nothing when the shutdown signal ends it; a deadline of its own would
    // have logged a failed connect or a reconnect.
    EXPECT_EQ(log_.count("LULD WS connect failed"), 0u) << log_.text();
    EXPECT_EQ(log_.count("reconnecting"), 0u) << log_.text();
  }

  auto sound = start_sim({"--seed", "3"}, /*logged=*/false);
  auto [stop, stop_watch] = async::make_watch(runtime_.executor(), false);
  auto band = luld::subscribe(runtime_.executor(), url(Feed::band, *sound), "MCSW", enabled, active,
                              std::nullopt, std::move(stop_watch));
  auto received = std::make_shared<std::atomic<bool>>(false);
  boost::asio::co_spawn(
      runtime_.executor(),
      [](async::Receiver<LuldUpdate> band,
         std::shared_ptr<std::atomic<bool>> received) -> boost::asio::awaitable<void> {
        const auto update = co_await band.receive();
        received->store(update.has_value());
      }(std::move(band), received),
      boost::asio::detached);
  EXPECT_TRUE(wait_for([&] { return received->load(); }, 20s)) << log_.text();
  stop.send(true);
  EXPECT_TRUE(wait_for([&] { return enabled.use_count() == 1; }, 5s));
}

std::string case_name(const ::testing::TestParamInfo<FaultCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Faults, RelaySessionFault,
                         ::testing::Values(FaultCase{"WsHalfFrame",
                                                     Feed::ws,
                                                     {"--half-frame-after", "30"},
                                                     "#1 l2 half frame",
                                                     "#1 l2 closed",
                                                     "L2 WS task: shutdown signal for ABAT"},
                                           FaultCase{
                                               "WsHangingHandshake",
                                               Feed::ws,
                                               {"--hang-handshake"},
                                               "#1 l2 upgrade left unanswered",
                                               "#1 l2 closed",
                                               "L2 WS task: shutdown during connect for ABAT"},
                                           FaultCase{"QuicStalledStream",
                                                     Feed::quic,
                                                     {"--quic-stall-stream-after", "30"},
                                                     "#q1 quic stall",
                                                     "#q1 quic closed",
                                                     "L2 QUIC: shutdown signal for ABAT"}),
                         case_name);

INSTANTIATE_TEST_SUITE_P(Faults, BandFeedFault,
                         ::testing::Values(FaultCase{"BandHalfFrame",
                                                     Feed::band,
                                                     {"--half-frame-after", "1"},
                                                     "#1 luld half frame",
                                                     "#1 luld closed",
                                                     ""},
                                           FaultCase{"BandHangingHandshake",
                                                     Feed::band,
                                                     {"--hang-handshake"},
                                                     "#1 luld upgrade left unanswered",
                                                     "#1 luld closed",
                                                     ""}),
                         case_name);

}  // namespace
}  // namespace ladderscope
