// Relay feed sessions in-process against relay-sim, with a scripted stand-in for the UI that
// watches the session's state the way the screen would: the book must end equal to the
// simulator's own, whatever happened to the connection, and sessions must not leave anything
// behind when they end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/relay_session.hpp"
#include "app/runtime.hpp"
#include "support/book_dump.hpp"
#include "support/quick_subscribe.hpp"
#include "support/relay_sim_process.hpp"

namespace ladderscope {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::uint64_t update_count(const tui::TuiState& state) {
  std::lock_guard lock(state.market->mutex);
  return state.market->value.book.update_count();
}

// Waits until the book has not changed for `quiet`.
bool wait_until_settled(const tui::TuiState& state, std::chrono::milliseconds quiet = 1500ms) {
  auto seen = update_count(state);
  auto since = std::chrono::steady_clock::now();
  return wait_for(
      [&] {
        const auto now_seen = update_count(state);
        if (now_seen != seen) {
          seen = now_seen;
          since = std::chrono::steady_clock::now();
        }
        return now_seen > 0 && std::chrono::steady_clock::now() - since >= quiet;
      },
      120s);
}

class RelaySessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ladderscope-session-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<testing::RelaySim> start_sim(std::vector<std::string> args) {
    args.insert(args.end(), {"--host", "127.0.0.1", "--book-dump", dump_path().string()});
    return std::make_unique<testing::RelaySim>(std::move(args));
  }
  fs::path dump_path() const { return dir_ / "books.json"; }
  // Once the book has settled, it must hold exactly the simulator's rows.
  void expect_settled_book_equals_simulators(const tui::TuiState& state, testing::RelaySim& sim) {
    EXPECT_TRUE(wait_until_settled(state));
    fs::remove(dump_path());
    sim.signal(SIGUSR1);
    const auto dump = testing::read_dump(dump_path());
    std::lock_guard lock(state.market->mutex);
    testing::expect_book_equals_dump(state.market->value.book, dump);
  }

  static std::string url(unsigned short port) {
    return "ws://127.0.0.1:" + std::to_string(port) + "/api/ws/l2";
  }

  // Runs one session whose UI is `script`; returns what the session returned.
  Result<TuiAction> run_session(const std::string& relay, const std::string& symbol,
                                std::function<TuiAction(tui::TuiState&)> script) {
    SessionContext context{runtime_.executor(),
                           [&](tui::TuiState state) -> Result<TuiAction> { return script(state); }};
    Args args;
    args.symbol = symbol;
    return run_relay_session(context, testing::quick_ws_subscribe(), relay, symbol, args);
  }

  Runtime runtime_{2};
  fs::path dir_;
};

// A session notes when depth and trades arrive and follows the book level by level; the book
// toggles belong to the context, so the next session (a symbol switch) starts with them.
TEST_F(RelaySessionTest, TogglesOutliveTheSessionAndTheChangeTrackingFollowsTheBook) {
  auto sim = start_sim({"--seed", "5", "--rate", "300", "--market-steps", "300"});
  SessionContext context{runtime_.executor(), {}};
  Args args;
  args.wall_factor = 4.5;
  int sessions = 0;
  context.run_ui = [&](tui::TuiState state) -> Result<TuiAction> {
    EXPECT_EQ(state.wall_factor, 4.5);
    if (++sessions == 2) {
      EXPECT_TRUE(load_relaxed(state.toggles.cumulative));
      EXPECT_FALSE(load_relaxed(state.toggles.walls));
      EXPECT_TRUE(load_relaxed(state.toggles.changes));
      return TuiAction(Quit{});
    }
    EXPECT_TRUE(wait_until_settled(state));
    {
      std::lock_guard lock(state.market->mutex);
      EXPECT_NE(state.market->value.last_depth_at, 0);
      EXPECT_NE(state.market->value.last_trade_at, 0);
      for (const Side side : {Side::Bid, Side::Ask}) {
        const auto levels = state.market->value.book.aggregate(side, 100);
        EXPECT_FALSE(levels.empty());
        for (const auto& level : levels)
          EXPECT_EQ(state.market->value.size_changes.total_at(side, level.price), level.total_size);
      }
    }
    store_relaxed(state.toggles.cumulative, true);
    store_relaxed(state.toggles.changes, true);
    return TuiAction(SwitchSymbol{"NBLX"});
  };
  auto first =
      run_relay_session(context, testing::quick_ws_subscribe(), url(sim->port()), "ABAT", args);
  ASSERT_TRUE(first);
  auto second =
      run_relay_session(context, testing::quick_ws_subscribe(), url(sim->port()), "NBLX", args);
  ASSERT_TRUE(second);
  EXPECT_EQ(sessions, 2);
}

// The relay killed and started again 20 times, each time with another market: every row the
// viewer holds at the end is the last simulator's.
TEST_F(RelaySessionTest, ReconnectsAfterEveryRestartAndEndsWithTheSimulatorsBook) {
  auto sim = start_sim({"--seed", "100", "--rate", "300"});
  const unsigned short port = sim->port();
  auto result = run_session(url(port), "ABAT", [&](tui::TuiState& state) -> TuiAction {
    for (int restart = 0; restart < 20; ++restart) {
      const auto before = update_count(state);
      EXPECT_TRUE(wait_for([&] {
        return load_relaxed(state.connected) && update_count(state) > before;
      })) << "restart "
          << restart;
      sim.reset();
      EXPECT_TRUE(wait_for([&] { return !load_relaxed(state.connected); }))
          << "restart " << restart;
      const bool last = restart == 19;
      std::vector<std::string> args{
          "--port", std::to_string(port), "--seed", std::to_string(101 + restart), "--rate", "300"};
      if (last) args.insert(args.end(), {"--market-steps", "200"});
      sim = start_sim(args);
    }
    expect_settled_book_equals_simulators(state, *sim);
    return Quit{};
  });
  ASSERT_TRUE(result);
  EXPECT_TRUE(std::holds_alternative<Quit>(*result));
}

// A flood of depth envelopes while the UI holds the book for long stretches: the client waits
// for the forwarder instead of dropping anything, and the book ends equal to the simulator's.
TEST_F(RelaySessionTest, AFloodUnderBackPressureLosesNothing) {
  const int flood = sanitized ? 100'000 : 1'000'000;
  auto sim = start_sim(
      {"--seed", "9", "--rate", "1", "--market-steps", "1", "--flood", std::to_string(flood)});
  auto result = run_session(url(sim->port()), "ABAT", [&](tui::TuiState& state) -> TuiAction {
    // A slow consumer: the book is held for 50 ms at a time until the flood is in.
    EXPECT_TRUE(wait_for(
        [&] {
          std::lock_guard lock(state.market->mutex);
          std::this_thread::sleep_for(50ms);
          return state.market->value.book.update_count() >= static_cast<std::uint64_t>(flood);
        },
        300s));
    expect_settled_book_equals_simulators(state, *sim);
    return Quit{};
  });
  ASSERT_TRUE(result);
}

std::size_t entries_in(const char* directory) {
  std::size_t count = 0;
  if (DIR* dir = ::opendir(directory)) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::size_t kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

// 50 switches in a row, each session streaming before it ends: once the last old session has
// wound down, no thread, descriptor or noticeable memory is left over. Measured from when each
// of the two workers has run a session: a worker's first session opens its event loop's
// descriptors and its name resolver's thread, which the worker keeps.
TEST_F(RelaySessionTest, FiftySwitchesLeaveNoThreadsDescriptorsOrMemoryBehind) {
  auto sim = start_sim({"--seed", "3", "--rate", "500"});
  const char* symbols[] = {"ABAT", "MCSW", "NBLX", "VLTA", "HRBV"};
  // A session has wound down once its market state is gone: the last holder is the fold,
  // which ends after the connection task has closed its socket and dropped its senders.
  std::vector<std::weak_ptr<decltype(tui::TuiState::market)::element_type>> books;
  const auto wound_down = [&] {
    return std::all_of(books.begin(), books.end(), [](const auto& book) { return book.expired(); });
  };
  auto one_session = [&](int index) {
    auto result = run_session(url(sim->port()), symbols[index % 5], [&](tui::TuiState& state) {
      books.push_back(state.market);
      EXPECT_TRUE(wait_for([&] { return update_count(state) > 20; }));
      return TuiAction{SwitchSymbol{"NEXT"}};
    });
    ASSERT_TRUE(result);
  };
  one_session(0);
  one_session(1);
  ASSERT_TRUE(wait_for(wound_down)) << "the first two sessions never wound down";
  const auto threads = entries_in("/proc/self/task");
  const auto descriptors = entries_in("/proc/self/fd");
  const auto memory = resident_kib();

  for (int i = 2; i <= 51; ++i) one_session(i);
  ASSERT_TRUE(wait_for(wound_down)) << "a session never wound down";
  EXPECT_TRUE(wait_for([&] { return entries_in("/proc/self/fd") <= descriptors; }))
      << entries_in("/proc/self/fd") << " descriptors, " << descriptors << " before";
  EXPECT_EQ(entries_in("/proc/self/task"), threads);
  if (!sanitized) {  // the sanitizer's allocator keeps freed memory in quarantine
    EXPECT_LT(resident_kib(), memory + 8 * 1024) << "KiB before: " << memory;
  }
}

}  // namespace
}  // namespace ladderscope
