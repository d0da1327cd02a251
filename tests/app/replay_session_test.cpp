// Record and replay through the real sessions: a relay session and a direct session recorded
// (a restart of the relay or of TWS and a symbol switch included) and replayed at max speed
// end each session in the state the recording ended it in.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/direct_session.hpp"
#include "app/relay_session.hpp"
#include "app/replay_session.hpp"
#include "app/runtime.hpp"
#include "app/symbol_loop.hpp"
#include "record/recording_file.hpp"
#include "support/book_dump.hpp"
#include "support/log_capture.hpp"
#include "support/quick_subscribe.hpp"
#include "support/relay_sim_process.hpp"
#include "support/tws_sim_process.hpp"
#include "term/buffer.hpp"
#include "tui/frame.hpp"
#include "tui/tui.hpp"

namespace ladderscope {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using replay::open_replay;
using replay::ReplayFile;

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

template <class T>
T read(const SharedGuarded<T>& item) {
  std::lock_guard lock(item->mutex);
  return item->value;
}

// What a session shows of the market, as a replay must reproduce it.
struct Shown {
  std::uint64_t updates = 0;
  std::vector<AggregatedLevel> bids, asks;
  std::vector<TradeUpdate> trades;  // aggressors left out: a race between channels decides them
  double volume = 0, vwap = 0, limit_up = 0, limit_down = 0;
  bool luld_active = false;
  bool connected = false;
  std::optional<CompanyInfo> company;
  // What the heatmap draws from: the history's columns (the open one last) and prints.
  std::vector<HeatColumn> heat;
  std::vector<HeatPrint> prints;  // aggressors left out, as above
  // The heatmap panel itself, drawn from that history in a 60x22 area.
  std::vector<term::Cell> heat_panel;
  bool operator==(const Shown&) const = default;
};

// The heatmap panel as a frame with the heatmap on draws it from `state` (24-bit colour), the
// prints' colours left out as above.
std::vector<term::Cell> heat_panel(const tui::TuiState& state) {
  tui::TuiState on = state;
  on.toggles.heatmap = std::make_shared<std::atomic<bool>>(true);
  tui::FrameBuilder frames;
  frames.set_color_depth(term::ColorDepth::TrueColor);
  frames.set_heat_width(60);
  frames.set_heat_rows(20);
  tui::HeatView heat = frames.copy(on).heat;
  for (HeatPrint& print : heat.prints) print.aggressor = Aggressor::None;
  term::Buffer buffer(60, 22);
  tui::render_heatmap(buffer, buffer.area(), heat);
  std::vector<term::Cell> cells;
  for (int y = 0; y < buffer.height(); ++y)
    for (int x = 0; x < buffer.width(); ++x) cells.push_back(buffer.at(x, y));
  return cells;
}

Shown shown(const tui::TuiState& state) {
  Shown s;
  {
    std::lock_guard lock(state.market->mutex);
    s.updates = state.market->value.book.update_count();
    s.bids = state.market->value.book.aggregate(Side::Bid, 1000);
    s.asks = state.market->value.book.aggregate(Side::Ask, 1000);
    const DepthHistory& history = state.market->value.history;
    s.heat.assign(history.columns().begin(), history.columns().end());
    if (history.has_open_column()) s.heat.push_back(history.open_column(state.market->value.book));
    for (HeatPrint print : history.prints()) {
      print.aggressor = Aggressor::None;
      s.prints.push_back(print);
    }
  }
  for (TradeUpdate trade : read(state.market).trades) {
    trade.aggressor = Aggressor::None;
    s.trades.push_back(std::move(trade));
  }
  s.volume = read(state.market).volume;
  s.vwap = read(state.market).vwap;
  s.limit_up = read(state.market).limit_up;
  s.limit_down = read(state.market).limit_down;
  // As the frame shows it: a relay's band, or a broker session's band link.
  s.luld_active =
      read(state.market).luld_active || (state.band_link && load_relaxed(state.band_link));
  s.connected = load_relaxed(state.connected);
  s.company = read(state.market).company;
  s.heat_panel = heat_panel(state);
  return s;
}

// Waits until the book has not changed for a while.
bool wait_until_settled(const tui::TuiState& state) {
  std::uint64_t seen = 0;
  auto since = std::chrono::steady_clock::now();
  return wait_for(
      [&] {
        const std::uint64_t now_seen = shown(state).updates;
        if (now_seen != seen) {
          seen = now_seen;
          since = std::chrono::steady_clock::now();
        }
        return now_seen > 0 && std::chrono::steady_clock::now() - since >= 1500ms;
      },
      120s);
}

// The link's state as last recorded in the file's last segment, as far as the file is written.
std::optional<bool> last_link_recorded(const std::string& path) {
  auto reader = record::FileReader::open(path);
  if (!reader) return std::nullopt;
  std::optional<bool> up;
  for (;;) {
    auto item = reader->next();
    if (!item || !*item) return up;
    if (std::holds_alternative<record::SegmentStart>(**item)) {
      up.reset();
    } else if (const auto* link =
                   std::get_if<record::ConnectionChange>(&std::get<record::Entry>(**item).record)) {
      up = link->up;
    }
  }
}

void expect_replayed_as_recorded(const Shown& replayed, const Shown& expected,
                                 const std::string& label) {
  EXPECT_GT(expected.updates, 0u) << label;
  EXPECT_FALSE(expected.trades.empty()) << label;
  EXPECT_TRUE(expected.luld_active) << label;
  EXPECT_TRUE(expected.company.has_value()) << label;
  EXPECT_EQ(replayed.updates, expected.updates) << label;
  EXPECT_EQ(replayed.bids, expected.bids) << label;
  EXPECT_EQ(replayed.asks, expected.asks) << label;
  EXPECT_EQ(replayed.trades, expected.trades) << label;
  // The heatmap's history, cut by the recorded times as the live session cut it by arrival.
  EXPECT_GT(expected.heat.size(), 1u) << label;
  EXPECT_EQ(replayed.heat, expected.heat) << label;
  EXPECT_EQ(replayed.prints, expected.prints) << label;
  EXPECT_TRUE(std::any_of(expected.heat_panel.begin(), expected.heat_panel.end(),
                          [](const term::Cell& cell) { return cell.symbol() == "▀"; }))
      << label << ": no heat drawn";
  EXPECT_TRUE(replayed.heat_panel == expected.heat_panel) << label << ": the heatmap panels differ";
  EXPECT_EQ(replayed, expected) << label;
}

class ReplaySessionTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<testing::RelaySim> start_sim(std::vector<std::string> args) {
    args.insert(args.end(), {"--host", "127.0.0.1", "--book-dump", dump_path().string()});
    return std::make_unique<testing::RelaySim>(std::move(args));
  }
  fs::path dump_path() const { return dir_ / "books.json"; }
  std::string recording() const { return (dir_ / "session.lsr").string(); }

  std::shared_ptr<record::Recorder> start_recorder(const std::string& source) {
    auto recorder =
        record::Recorder::start(recording(), record::header_now("test", source),
                                [](const std::string& warning) { ADD_FAILURE() << warning; });
    EXPECT_TRUE(recorder) << recorder.error().describe();
    return recorder ? std::move(*recorder) : nullptr;
  }

  // The session's book against the simulator's own, dumped on request.
  template <class Sim>
  void expect_book_as_dumped(const tui::TuiState& state, const Sim& sim) {
    fs::remove(dump_path());
    sim.signal(SIGUSR1);
    std::lock_guard lock(state.market->mutex);
    testing::expect_book_equals_dump(state.market->value.book, testing::read_dump(dump_path()));
  }

  // Records ABAT (the relay restarted with another market half way), then NBLX; returns what
  // each session showed at its end.
  std::map<std::string, Shown> record_two_sessions() {
    auto sim = start_sim({"--seed", "7", "--rate", "400", "--market-steps", "300"});
    const unsigned short port = sim->port();
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/api/ws/l2";
    auto recorder = start_recorder("ws");
    std::weak_ptr<record::Recorder> alive = recorder;
    std::map<std::string, Shown> ended;
    {
      SessionContext context{runtime_.executor(), {}};
      context.recorder = std::move(recorder);
      context.run_ui = [&](tui::TuiState state) -> Result<TuiAction> {
        const std::string symbol = state.market->value.book.symbol();
        EXPECT_TRUE(wait_until_settled(state));
        if (symbol == "ABAT") {
          sim.reset();
          EXPECT_TRUE(wait_for([&] { return !load_relaxed(state.connected); }));
          sim = start_sim({"--port", std::to_string(port), "--seed", "8", "--rate", "400",
                           "--market-steps", "200"});
          EXPECT_TRUE(wait_for([&] { return load_relaxed(state.connected); }));
          EXPECT_TRUE(wait_until_settled(state));
        }
        expect_book_as_dumped(state, *sim);
        ended[symbol] = shown(state);
        if (symbol == "ABAT") return TuiAction(SwitchSymbol{"NBLX"});
        return TuiAction(Quit{});
      };
      Args args;
      args.luld_enabled = true;
      EXPECT_TRUE(run_relay_session(context, testing::quick_ws_subscribe(), url, "ABAT", args));
      EXPECT_TRUE(run_relay_session(context, testing::quick_ws_subscribe(), url, "NBLX", args));
    }
    // The last tap goes with the sessions' tasks; the file is whole once the recorder is.
    EXPECT_TRUE(wait_for([&] { return alive.expired(); }));
    return ended;
  }

  // Records a direct session of ABAT whose TWS goes away; the session started again (as one
  // reconnects a direct session: `/` and the same symbol) against a TWS back on the same port
  // with another market; then NBLX. The band comes from a relay-sim. Returns what each session
  // showed at its end, in order.
  std::vector<Shown> record_direct_sessions() {
    testing::RelaySim band_sim({"--host", "127.0.0.1", "--market-steps", "1"});
    const auto start_tws = [&](std::vector<std::string> args) {
      args.insert(args.end(),
                  {"--rate", "200", "--market-steps", "300", "--book-dump", dump_path().string()});
      return std::make_unique<testing::TwsSim>(std::move(args));
    };
    auto tws = start_tws({"--seed", "7"});
    Args args;
    args.direct = true;
    args.host = "127.0.0.1";
    args.port = tws->port();
    args.remote = "ws://127.0.0.1:" + std::to_string(band_sim.port()) + "/api/ws/l2";
    args.luld_enabled = true;
    auto recorder = start_recorder("direct");
    std::weak_ptr<record::Recorder> alive = recorder;
    std::vector<Shown> ended;
    {
      SessionContext context{runtime_.executor(), {}};
      context.recorder = std::move(recorder);
      context.run_ui = [&](tui::TuiState state) -> Result<TuiAction> {
        EXPECT_TRUE(wait_until_settled(state));
        EXPECT_TRUE(wait_for([&] { return read(state.market).limit_up > 0; }));
        expect_book_as_dumped(state, *tws);
        if (ended.empty()) {
          // TWS goes: the session keeps its book and shows the link down, which the
          // recording has once the next look at the link took it in.
          tws.reset();
          EXPECT_TRUE(wait_for([&] { return !load_relaxed(state.connected); }));
          EXPECT_TRUE(wait_for([&] { return last_link_recorded(recording()) == false; }));
          tws = start_tws({"--port", std::to_string(args.port), "--seed", "8"});
        }
        ended.push_back(shown(state));
        return TuiAction(Quit{});
      };
      for (const char* symbol : {"ABAT", "ABAT", "NBLX"}) {
        auto action = run_broker_session(context, symbol, args);
        EXPECT_TRUE(action) << symbol << ": " << action.error().describe();
      }
    }
    EXPECT_TRUE(wait_for([&] { return alive.expired(); }));
    return ended;
  }

  // Replays a session of `symbol` from `file` at max speed (its first, or the one the previous
  // session went on to); what it shows at its end.
  Shown replay(const ReplayFile& file, const std::string& symbol) {
    Shown end;
    SessionContext context{runtime_.executor(), [&](tui::TuiState state) -> Result<TuiAction> {
                             // Over: at the file's end, or going on with a later session.
                             EXPECT_TRUE(wait_for([&] {
                               return state.replay->ended.load() || state.replay->goes_on.load();
                             }));
                             // Settled: the forwarding tasks have applied what was handed over.
                             Shown last;
                             EXPECT_TRUE(wait_for([&] {
                               Shown now = shown(state);
                               const bool same = now == last;
                               last = std::move(now);
                               return same;
                             }));
                             end = last;
                             return TuiAction(Quit{});
                           }};
    Args args;
    args.luld_enabled = true;
    EXPECT_TRUE(run_replay_session(context, file, symbol, args));
    return end;
  }

  Runtime runtime_{2};
  fs::path dir_ =
      fs::temp_directory_path() / ("ladderscope-replay-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(ReplaySessionTest, ReplayAtMaxEndsEachSessionAsRecorded) {
  const auto recorded = record_two_sessions();
  ASSERT_EQ(recorded.size(), 2u);
  auto file = open_replay(recording(), "max");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->segments, (std::vector<std::string>{"ABAT", "NBLX"}));

  for (const auto& [symbol, expected] : recorded) {
    expect_replayed_as_recorded(replay(*file, symbol), expected, symbol);
  }

  // A recorder killed part way: the replay plays what was whole, then says the file was cut.
  std::ifstream in(recording(), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  const std::string cut = (dir_ / "cut.lsr").string();
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 200);
  testing::LogCapture log;
  auto cut_file = open_replay(cut, "max");
  ASSERT_TRUE(cut_file);
  const Shown partial = replay(*cut_file, cut_file->segments.back());
  EXPECT_TRUE(log.wait_for("WARN ladderscope::replay: Recording " + cut +
                           " was cut short: replayed up to its last whole record"))
      << log.text();
  EXPECT_TRUE(log.wait_for("End of replay"));
  EXPECT_LE(partial.updates, recorded.at(cut_file->segments.back()).updates);
}

TEST_F(ReplaySessionTest, DirectReplayAtMaxEndsEachSessionAsRecorded) {
  const std::vector<Shown> recorded = record_direct_sessions();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_FALSE(recorded[0].connected);  // TWS went away
  EXPECT_TRUE(recorded[1].connected);
  EXPECT_NE(recorded[0].bids, recorded[1].bids);  // another market after the restart
  auto file = open_replay(recording(), "max");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->header.source, "direct");
  ASSERT_EQ(file->segments, (std::vector<std::string>{"ABAT", "ABAT", "NBLX"}));
  // The first ABAT session goes on to the second as it ends; then `/NBLX`.
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const std::string label = file->segments[i] + " session " + std::to_string(i);
    expect_replayed_as_recorded(replay(*file, file->segments[i]), recorded[i], label);
  }
}

// A settings reload or a switch back starts a fresh session of the same symbol, and so a
// segment of its own: the replay goes on with it as a fresh session, not only with the first.
TEST_F(ReplaySessionTest, LaterSessionsOfASymbolReplayAfterItsFirst) {
  {
    auto writer = record::FileWriter::create(recording(), record::header_now("test", "ws"));
    ASSERT_TRUE(writer);
    const auto segment = [&](const char* symbol, DepthUpdate row) {
      EXPECT_TRUE(writer->write(record::SegmentStart{0, symbol, "ws"}));
      EXPECT_TRUE(writer->write(record::Entry{1, record::ConnectionChange{true}}));
      EXPECT_TRUE(writer->write(record::Entry{2, std::move(row)}));
    };
    segment("ABAT", DepthUpdate{0, "ARCA", Operation::Insert, Side::Bid, 10.00, 100});
    segment("NBLX", DepthUpdate{0, "NSDQ", Operation::Insert, Side::Bid, 20.00, 200});
    segment("ABAT", DepthUpdate{0, "EDGX", Operation::Insert, Side::Ask, 10.05, 300});
    ASSERT_TRUE(writer->finish());
  }
  auto file = open_replay(recording(), "max");
  ASSERT_TRUE(file);

  std::vector<Shown> sessions;
  SessionContext context{runtime_.executor(), [&](tui::TuiState state) -> Result<TuiAction> {
                           // What the UI loop does: leave when the replay goes on.
                           EXPECT_TRUE(wait_for([&] {
                             return state.replay->ended.load() || state.replay->goes_on.load();
                           }));
                           EXPECT_TRUE(wait_for([&] { return shown(state).updates > 0; }));
                           sessions.push_back(shown(state));
                           if (state.replay->goes_on.exchange(false)) {
                             std::lock_guard lock(state.market->mutex);
                             return TuiAction(SwitchSymbol{state.market->value.book.symbol()});
                           }
                           return TuiAction(Quit{});
                         }};
  Args args;
  const Status status = run_symbol_loop(
      args, "ABAT",
      [&](Transport, const std::string&, const std::string& symbol, const Args& session_args) {
        return run_replay_session(context, *file, symbol, session_args);
      },
      [] { return SavedSettings{}; });
  ASSERT_TRUE(status) << status.error().describe();

  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].bids, (std::vector<AggregatedLevel>{{10.00, 100, {{"ARCA", 100}}}}));
  EXPECT_TRUE(sessions[0].asks.empty());
  EXPECT_TRUE(sessions[1].bids.empty()) << "a fresh session: nothing of the first is left";
  EXPECT_EQ(sessions[1].asks, (std::vector<AggregatedLevel>{{10.05, 300, {{"EDGX", 300}}}}));
}

}  // namespace
}  // namespace ladderscope
