/*
 * Merges the saved settings into the arguments, then sets up logging from the merged values. The
 * order matters: the log file and filter come before the first log line, so problems found in the
 * directives or the protocol are held back until they can be logged. Failures return an error
 * before the mode line is written.
 */
#include "app/startup.hpp"

#include <fmt/format.h>

#include "app/symbol_loop.hpp"
#include "log/logging.hpp"
#include "unicode.hpp"

namespace ladderscope {
namespace {

constexpr const char* log_env_variable = "SPDLOG_LEVEL";

// A replay file wins over whatever transport is chosen. Relay URLs are masked because the line
// goes to the log.
std::string mode_line(const Args& args, const TransportChoice& choice) {
  if (args.replay_file) {
    return fmt::format("Replay mode: {} (speed {})", *args.replay_file, args.speed);
  }
  switch (choice.transport()) {
    case Transport::Direct:
      return fmt::format("Direct IBKR mode: {}:{} (client_id={})", args.host, args.port,
                         args.client_id);
    case Transport::Quic:
      return fmt::format("QUIC relay mode: {}", log::mask_api_key(choice.quic_url));
    case Transport::WebSocket:
      break;
  }
  return fmt::format("WebSocket relay mode: {}", log::mask_api_key(choice.remote));
}

}  // namespace

Result<Startup> start_up(Args args, const SavedSettings& saved, const char* env_directives) {
  saved.apply_to(args);
  if (!args.symbol) return Error("Symbol is required. Usage: ladderscope-tui ABAT");
  std::string symbol = to_upper(*args.symbol);

  if (auto opened = log::open_file(args.log_file); !opened) return opened.error();

  log::LogFilter filter;
  const auto invalid = filter.add_list(env_directives ? env_directives : "");
  // A bad log level ends start-up, while bad directives from the environment are only collected
  // for a warning.
  if (auto added = filter.add(fmt::format("ladderscope={}", args.log_level)); !added) {
    return added.error();
  }
  log::install(filter);

  const auto logger = log::get(log::entry_target);
  if (!invalid.empty()) {
    logger->warn("Ignoring invalid {} directives: {}", log_env_variable, fmt::join(invalid, ", "));
  }
  // Any other text means WebSocket; say so, or a typo in the settings file goes unnoticed.
  if (!args.direct && args.protocol != "ws" && args.protocol != "quic" &&
      args.protocol != "direct") {
    logger->warn("Unknown protocol \"{}\": using WebSocket", args.protocol);
  }
  logger->info(mode_line(args, choose_transport(args)));
  // Only the separate symbol is upper-cased: "abat" gives "ABAT" here, while `args.symbol` keeps
  // "abat".
  return Startup{std::move(args), std::move(symbol)};
}

}  // namespace ladderscope
