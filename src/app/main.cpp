// The program's entry point: runtime, command line, settings, logging, and the symbol loop.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <variant>

#include "app/alert_setup.hpp"
#include "app/direct_session.hpp"
#include "app/ending_signals.hpp"
#include "app/preferences_setup.hpp"
#include "app/relay_session.hpp"
#include "app/replay_session.hpp"
#include "app/runtime.hpp"
#include "app/startup.hpp"
#include "app/symbol_loop.hpp"
#include "config.hpp"
#include "escape.hpp"
#include "log/logging.hpp"
#include "unicode.hpp"
#include "version.hpp"

namespace ladderscope {
namespace {

// Gives 1 for every error, so a caller can end the run with `return fail(...)`. The text is
// printed only here, not by the caller as well.
int fail(const Error& error) {
  // The text may hold a file's or a peer's words: nothing in it reaches the terminal raw.
  std::cerr << "Error: " << escape_controls(error.describe()) << std::endl;
  return 1;
}

// Runs each session's feed on one worker of the runtime and its UI on this (the main) thread;
// with a recording to replay, every session is a replay.
SessionRunner session_runner(Runtime& runtime, SharedGuarded<AlertEngine> alerts,
                             std::shared_ptr<record::Recorder> recorder,
                             std::optional<replay::ReplayFile> replay,
                             const prefs::StartViews& views, const UserPreferences& preferences,
                             std::function<Status(const prefs::StartViews&)> save_views) {
  // The executor stays empty in this template; each session's own copy gets it from the runtime
  // below. Run-wide items are set once here, so a switch of symbol or transport finds the same
  // alerts and recorder.
  SessionContext shared{{}, [](tui::TuiState state) { return tui::run(std::move(state)); }};
  shared.toggles = tui::make_toggles(views);
  shared.theme = preferences.theme;
  shared.keys = preferences.keys;
  shared.mouse = preferences.file.mouse.value_or(false);
  shared.save_views = std::move(save_views);
  shared.alerts = std::move(alerts);
  shared.recorder = std::move(recorder);
  // The runtime is captured by reference and must outlive the returned runner, while everything
  // else is held by value. The runner can be called again and again because it copies `shared` and
  // only reads `replay`.
  return [&runtime, shared, replay = std::move(replay)](Transport transport, const std::string& url,
                                                        const std::string& symbol,
                                                        const Args& args) -> Result<TuiAction> {
    SessionContext context = shared;
    context.executor = runtime.executor();
    // A replay is chosen before the transport is looked at, so the transport and url passed in
    // have no effect on it.
    if (replay) return run_replay_session(context, *replay, symbol, args);
    switch (transport) {
      case Transport::WebSocket:
        return run_ws_session(context, url, symbol, args);
      case Transport::Quic:
        return run_quic_session(context, url, symbol, args);
      case Transport::Direct:
        return run_broker_session(context, symbol, args);
    }
    // Reached only by a value outside the three cases, since each of them returns.
    return Error("unknown transport");
  };
}

// As a recording names its source.
std::string source_name(const TransportChoice& choice) {
  // WebSocket leaves the switch and shares the final return with any unlisted value, so the
  // function has a result on every path.
  switch (choice.transport()) {
    case Transport::Quic:
      return "quic";
    case Transport::Direct:
      return "direct";
    case Transport::WebSocket:
      break;
  }
  return "ws";
}

int run(int argc, char** argv) {
  handle_ending_signals();
  // Declared before the other long-lived locals and therefore destroyed after them: the recorder,
  // the alerts and the runner are gone before the runtime is. The optional lets construction fail
  // inside the try while the object lives on to the end of the function.
  std::optional<Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    std::cerr << "Failed building the Runtime: " << e.what() << std::endl;
    return 1;
  }

  auto parsed = parse_args(argc, argv, std::cout, std::cerr);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) return exit->status;

  Args args = std::get<Args>(std::move(parsed));
  if (args.record_file && args.replay_file) {
    return fail(Error("--record and --replay cannot be used together"));
  }
  // A bad preferences file ends the run here, before anything else is opened.
  auto preferences =
      load_user_preferences(args, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"),
                            tui::ColorEnvironment::from_environment());
  if (!preferences) return fail(preferences.error());
  // This has to come before start_views, which reads the merged args. With `chart` on in the file
  // and no flag for it, args.chart turns true here and the views below then say so too.
  apply_start_views(args, preferences->file.views);
  const prefs::StartViews views = start_views(args, preferences->file.views);
  if (args.print_preferences) {
    std::cout << prefs::format_preferences(preferences_listing(args, *preferences));
    // The flush shows whether the text really went out, so a failed write, such as to a full disk,
    // gives status 1 instead of 0.
    return std::cout.flush() ? 0 : 1;
  }
  // A recording is checked before anything else is touched; it names the symbol if none is.
  std::optional<replay::ReplayFile> replay;
  if (args.replay_file) {
    auto opened = replay::open_replay(*args.replay_file, args.speed);
    if (!opened) return fail(opened.error());
    // Without a symbol on the command line the first segment's is taken, which relies on an opened
    // replay having at least one segment.
    if (!args.symbol) args.symbol = opened->segments.front();
    const auto& symbols = opened->control->symbols;
    // Only the typed symbol is upper-cased, for the comparison: `abc` finds a recorded `ABC`,
    // while the recording's names are compared as they are stored.
    if (std::find(symbols.begin(), symbols.end(), to_upper(*args.symbol)) == symbols.end()) {
      return fail(Error("No recording of " + to_upper(*args.symbol) + " in " + opened->path));
    }
    replay = std::move(*opened);
  }

  // `args` is moved from here, so later code must read started->args.
  auto started = start_up(std::move(args), SavedSettings::load(), std::getenv("SPDLOG_LEVEL"));
  if (!started) return fail(started.error());

  std::shared_ptr<record::Recorder> recorder;
  if (started->args.record_file) {
    const auto logger = log::get("ladderscope::record");
    auto recording = record::Recorder::start(
        *started->args.record_file,
        record::header_now(version_text, source_name(choose_transport(started->args))),
        [logger](const std::string& warning) { logger->warn(warning); });
    if (!recording) return fail(recording.error());
    recorder = std::move(*recording);
    // The weak pointer keeps the signal handler from prolonging the recorder's life. A signal that
    // comes after the recorder is gone does nothing, and one that comes earlier holds it alive
    // until finish returns.
    on_ending_signal([weak = std::weak_ptr(recorder)] {
      if (const auto recording = weak.lock()) recording->finish();
    });
  }

  // The screen would go to whatever standard output is: never escape sequences into a file or
  // a pipe.
  if (::isatty(STDOUT_FILENO) != 1) {
    return fail(Error("standard output is not a terminal; the viewer draws its screen there"));
  }

  // The alerts and the saver both read started->args, so they are made before the call below moves
  // it away.
  auto alerts = make_alert_engine(started->args, started->symbol);
  auto save_views = views_saver(started->args, *preferences);
  const auto status =
      run_symbol_loop(std::move(started->args), std::move(started->symbol),
                      session_runner(*runtime, std::move(alerts), recorder, std::move(replay),
                                     views, *preferences, std::move(save_views)));
  return status ? 0 : fail(status.error());
}

}  // namespace
}  // namespace ladderscope

int main(int argc, char** argv) {
  // Catching here makes sure the stack is unwound and run's locals are destroyed, which C++ does
  // not promise for an uncaught exception. Both handlers go on to the return of 1.
  try {
    return ladderscope::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << ladderscope::escape_controls(e.what()) << std::endl;
  } catch (...) {
    std::cerr << "Error: unexpected failure" << std::endl;
  }
  return 1;
}
