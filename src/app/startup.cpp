#include "app/startup.hpp"

#include <unicode/ucasemap.h>

#include <fmt/format.h>

#include <memory>

#include "app/symbol_loop.hpp"
#include "log/logging.hpp"

namespace ladderscope {
namespace {

constexpr const char* log_env_variable = "SPDLOG_LEVEL";

std::string mode_line(const Args& args, const TransportChoice& choice) {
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

std::string to_upper(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  const auto length = static_cast<int32_t>(text.size());
  std::string out(text.size() * 3 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t needed = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                                text.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(needed));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(needed));
    return out;
  }
  return std::string(text);
}

Result<Startup> start_up(Args args, const SavedSettings& saved, const char* env_directives) {
  saved.apply_to(args);
  if (!args.symbol) return Error("Symbol is required. Usage: ladderscope-tui ABAT");
  std::string symbol = to_upper(*args.symbol);

  if (auto opened = log::open_file(args.log_file); !opened) return opened.error();

  log::LogFilter filter;
  const auto invalid = filter.add_list(env_directives ? env_directives : "");
  if (auto added = filter.add(fmt::format("ladderscope={}", args.log_level)); !added) {
    return added.error();
  }
  log::install(filter);

  const auto logger = log::get(log::entry_target);
  if (!invalid.empty()) {
    logger->warn("Ignoring invalid {} directives: {}", log_env_variable, fmt::join(invalid, ", "));
  }
  logger->info(mode_line(args, choose_transport(args)));
  return Startup{std::move(args), std::move(symbol)};
}

}  // namespace ladderscope
