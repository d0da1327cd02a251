// The UI over a synthetic session, for the tmux smoke test and for measuring the idle loop:
//   tui_demo RESULT_FILE [--idle]
// writes its process id to RESULT_FILE.pid at start and what the UI returned to RESULT_FILE
// at the end ("Quit", "SwitchSymbol X", "ReloadSettings" or "Error: ..."). With --idle the
// session has no data at all, as before a feed connects.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tui/tui.hpp"

using namespace ladderscope;

namespace {

void fill(tui::TuiState& state) {
  store_relaxed(state.connected, true);
  {
    std::lock_guard lock(state.market->mutex);
    for (int i = 0; i < 30; ++i) {
      for (int m = 0; m < 3; ++m) {
        const std::string maker = std::string(1, static_cast<char>('A' + m)) + "MM";
        state.market->value.book.apply_update(DepthUpdate{i * 3 + m, maker, Operation::Insert,
                                                          Side::Bid, 100.00 - i * 0.01,
                                                          100 + (i * 37 + m * 11) % 900});
        state.market->value.book.apply_update(DepthUpdate{i * 3 + m, maker, Operation::Insert,
                                                          Side::Ask, 100.01 + i * 0.01,
                                                          100 + (i * 53 + m * 7) % 900});
      }
    }
  }
  {
    std::lock_guard lock(state.market->mutex);
    for (int i = 0; i < 200; ++i) {
      char time[16];
      std::snprintf(time, sizeof time, "10:%02d:%02d", i / 60 % 60, i % 60);
      state.market->value.trades.push_back({time, 100.0 + (i % 7) * 0.01, 100 + i, "ARCA"});
    }
  }
  {
    std::lock_guard lock(state.market->mutex);
    for (int i = 0; i < 300; ++i)
      state.market->value.price_history.push_back(100.0 + (i * 13 % 17) * 0.01);
  }
  state.market->value.volume = 2'500'000;
  state.market->value.vwap = 100.02;
  state.market->value.company = CompanyInfo{"Acme Corporation", "Technology", "Software"};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tui_demo RESULT_FILE [--idle]\n");
    return 2;
  }
  const std::string result_file = argv[1];
  const bool idle = argc > 2 && std::strcmp(argv[2], "--idle") == 0;
  if (std::FILE* f = std::fopen((result_file + ".pid").c_str(), "w")) {
    std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
    std::fclose(f);
  }

  tui::TuiState state = tui::make_state("AAPL", 10, false, !idle);
  state.max_depth = 30;
  state.protocol = "ws";
  state.remote = "wss://relay.example/api/ws/l2";
  state.quic_url = "quic://relay.example:4433";
  state.host = "127.0.0.1";
  state.port = 7497;
  if (!idle) fill(state);

  const auto result = tui::run(std::move(state));
  std::string text;
  if (!result) {
    text = "Error: " + result.error().describe();
  } else if (const auto* next = std::get_if<SwitchSymbol>(&*result)) {
    text = "SwitchSymbol " + next->symbol;
  } else if (std::holds_alternative<ReloadSettings>(*result)) {
    text = "ReloadSettings";
  } else {
    text = "Quit";
  }
  if (std::FILE* f = std::fopen((result_file + ".tmp").c_str(), "w")) {
    std::fprintf(f, "%s\n", text.c_str());
    std::fclose(f);
    std::rename((result_file + ".tmp").c_str(), result_file.c_str());
  }
  return result ? 0 : 1;
}
