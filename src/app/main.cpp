// The program's entry point: runtime, command line, settings, logging, and the symbol loop.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <variant>

#include "app/alert_setup.hpp"
#include "app/direct_session.hpp"
#include "app/relay_session.hpp"
#include "app/runtime.hpp"
#include "app/startup.hpp"
#include "app/symbol_loop.hpp"
#include "config.hpp"

namespace ladderscope {
namespace {

int fail(const Error& error) {
  std::cerr << "Error: " << error.describe() << std::endl;
  return 1;
}

// Runs each session's feed on the runtime and its UI on this (the main) thread.
SessionRunner session_runner(Runtime& runtime, SharedGuarded<AlertEngine> alerts) {
  SessionContext context{runtime.executor(),
                         [](tui::TuiState state) { return tui::run(std::move(state)); }};
  context.alerts = std::move(alerts);
  return [context](Transport transport, const std::string& url, const std::string& symbol,
                   const Args& args) -> Result<TuiAction> {
    switch (transport) {
      case Transport::WebSocket:
        return run_symbol_remote(context, url, symbol, args);
      case Transport::Quic:
        return run_symbol_quic(context, url, symbol, args);
      case Transport::Direct:
        return run_symbol_direct(context, symbol, args);
    }
    return Error("unknown transport");
  };
}

int run(int argc, char** argv) {
  std::optional<Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    std::cerr << "Failed building the Runtime: " << e.what() << std::endl;
    return 1;
  }

  auto parsed = parse_args(argc, argv, std::cout, std::cerr);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) return exit->status;

  auto started = start_up(std::get<Args>(std::move(parsed)), SavedSettings::load(),
                          std::getenv("SPDLOG_LEVEL"));
  if (!started) return fail(started.error());

  auto alerts = make_alert_engine(started->args, started->symbol);
  const auto status = run_symbol_loop(std::move(started->args), std::move(started->symbol),
                                      session_runner(*runtime, std::move(alerts)));
  return status ? 0 : fail(status.error());
}

}  // namespace
}  // namespace ladderscope

int main(int argc, char** argv) {
  try {
    return ladderscope::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Error: unexpected failure" << std::endl;
  }
  return 1;
}
