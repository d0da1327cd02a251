/*
 * Opens client connections to TWS and turns what the client delivers into the program's own update
 * types. The three-argument connect() builds an attempt on the caller's executor and hands it to
 * the four-argument one, which walks through client ids until one is accepted or the failure is of
 * another kind. The convert functions are stateless, one row or tick in and one update out.
 * RtVolumeTracker does keep state: it merges volume and VWAP, which arrive separately, into one
 * running update.
 */
#include "broker/ibkr.hpp"

#include <locale.h>
#include <clocale>
#include <cstdlib>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "log/logging.hpp"

namespace ladderscope::ibkr {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view target = "ladderscope::ibkr";
// Counts the first try too: with base id 7 the ids tried are 7 to 16.
constexpr int max_attempts = 10;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// TWS rejected the id as in use, or hung up during the handshake (which is how it often
// rejects a duplicate id too).
bool client_id_rejected(const std::string& text) {
  return contains(text, "326") || contains(text, "already in use") || contains(text, "early eof");
}

// Plain decimal with optional sign, fraction and exponent, or one of the words; nothing else.
bool is_plain_decimal(std::string_view text) {
  // This check stands before strtod, which by itself would skip leading blanks, accept hexadecimal
  // and stop quietly at trailing junk.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  std::string lower;
  for (const char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t i = 0;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and an empty text
  // fail.
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
    // An exponent mark needs digits after it: "1e5" passes, "1e" and "1e+" do not.
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

// strtod in the "C" locale, whatever locale the program runs in: "." is the decimal point,
// too large a magnitude gives an infinity.
double c_locale_strtod(const std::string& text) {
  // Created once, on the first call, and kept for the life of the program; initialization of a
  // function's static is thread-safe.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

tws::Contract stock_contract(const std::string& symbol) {
  tws::Contract contract;
  contract.symbol = symbol;
  contract.sec_type = "STK";
  contract.exchange = "SMART";
  contract.currency = "USD";
  return contract;
}

ConnectAttempt tws_connect_attempt(asio::any_io_executor executor) {
  // The executor lives in the closure, not in the coroutine frame, and host is a reference. The
  // caller must therefore keep both the callable and the host string alive until the awaitable
  // finishes; connect() does so by holding them as its own by-value parameters.
  return [executor](const std::string& host, std::uint16_t port,
                    std::int32_t client_id) -> asio::awaitable<Result<ClientHandle>> {
    tws::ConnectOptions options;
    options.log = log::get(target);
    auto connecting = tws::Client::connect(executor, host, port, client_id, std::move(options));
    auto connected = co_await std::move(connecting);
    co_return connected;
  };
}

asio::awaitable<Result<ClientHandle>> connect(std::string host, std::uint16_t port,
                                              std::int32_t base_client_id, ConnectAttempt attempt) {
  auto log = log::get(target);
  const std::string address = fmt::format("{}:{}", host, port);
  for (int k = 0;; ++k) {
    // Added in 64 bits so that the sum cannot overflow: base 2147483647 with k = 1 gives
    // 2147483648, which the check below turns into an error instead of a wrapped negative id.
    const std::int64_t wide_id = std::int64_t{base_client_id} + k;
    if (wide_id > std::numeric_limits<std::int32_t>::max()) {
      co_return Error("no client id left above " + std::to_string(base_client_id));
    }
    const auto id = static_cast<std::int32_t>(wide_id);
    // k counts from 0, so the second attempt is logged as "retry 2/10".
    const std::string suffix = k == 0 ? "" : fmt::format(", retry {}/{}", k + 1, max_attempts);
    log->info("Connecting to IBKR at {} (client_id={}{})", address, id, suffix);
    auto result = co_await attempt(host, port, id);
    if (result) {
      if (k == 0) {
        log->info("Connected to IBKR at {}", address);
      } else {
        log->warn("Connected with alternate client_id={} (original {} was in use)", id,
                  base_client_id);
      }
      co_return result;
    }
    const std::string text = result.error().describe();
    // An error other than a rejected id ends the loop at once, as another id would not help. The
    // tenth attempt (k = 9) returns its own error even when the id was rejected.
    if (!client_id_rejected(text) || k >= max_attempts - 1) co_return result.error();
    log->warn("Client ID {} in use, trying {}", id, wide_id + 1);
  }
}

asio::awaitable<Result<ClientHandle>> connect(std::string host, std::uint16_t port,
                                              std::int32_t base_client_id) {
  // The connection runs on the executor of the coroutine that awaits this call.
  const auto executor = co_await asio::this_coro::executor;
  ConnectAttempt attempt = tws_connect_attempt(executor);
  auto connecting = connect(std::move(host), port, base_client_id, std::move(attempt));
  auto result = co_await std::move(connecting);
  co_return result;
}

// A failed request and an empty answer both give nullopt and a warning in the log, so the caller
// cannot tell them apart. When several contracts match, the first one is used.
asio::awaitable<std::optional<CompanyInfo>> fetch_company_info(ClientHandle client,
                                                               std::string symbol) {
  auto log = log::get(target);
  tws::Contract contract = stock_contract(symbol);
  auto request = client->contract_details(std::move(contract));
  auto details = co_await std::move(request);
  if (!details) {
    log->warn("Failed to fetch contract details for {}: {}", symbol, details.error().describe());
    co_return std::nullopt;
  }
  if (details->empty()) {
    log->warn("No contract details found for {}", symbol);
    co_return std::nullopt;
  }
  const tws::ContractDetails& first = details->front();
  log->info("{}: {} | {} / {}", symbol, first.long_name, first.industry, first.category);
  co_return CompanyInfo{first.long_name, first.industry, first.category};
}

DepthUpdate convert_depth_l2(const tws::DepthL2Row& row) {
  return DepthUpdate{row.position,
                     row.market_maker,
                     operation_from_code(row.operation),
                     side_from_broker(row.side),
                     row.price,
                     size_from_float(row.size)};
}

// These rows name no market maker, so that field stays empty; the rest is converted as in
// convert_depth_l2().
DepthUpdate convert_depth(const tws::DepthRow& row) {
  return DepthUpdate{row.position,
                     {},
                     operation_from_code(row.operation),
                     side_from_broker(row.side),
                     row.price,
                     size_from_float(row.size)};
}

std::string utc_time_of_day(std::int64_t unix_seconds) {
  constexpr std::int64_t day = 86400;
  // The remainder of a negative number is negative in C++, so a day is added and the remainder
  // taken again. For -1 this gives 86399, shown as 23:59:59; 90061 gives 3661, shown as 01:01:01.
  const std::int64_t of_day = ((unix_seconds % day) + day) % day;
  return fmt::format("{:02}:{:02}:{:02}", of_day / 3600, of_day / 60 % 60, of_day % 60);
}

TradeUpdate convert_trade(const tws::TradeTick& tick) {
  return TradeUpdate{utc_time_of_day(tick.time), tick.price, size_from_float(tick.size),
                     tick.exchange};
}

// Takes the fifth field of a semicolon-separated text: "12.5;100;1700000000000;5000;12.47;true"
// gives 12.47. Fewer than four semicolons give nullopt.
std::optional<double> parse_rtvolume_vwap(std::string_view text) {
  std::size_t start = 0;
  for (int field = 0; field < 4; ++field) {
    const std::size_t semicolon = text.find(';', start);
    if (semicolon == std::string_view::npos) return std::nullopt;
    start = semicolon + 1;
  }
  // The fifth field may also be the last, in which case it runs to the end of the text.
  const std::size_t end = text.find(';', start);
  const std::string_view vwap =
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  // An empty field is refused here, but "nan" and "inf" pass, so the result need not be finite.
  if (!is_plain_decimal(vwap)) return std::nullopt;
  return c_locale_strtod(std::string(vwap));
}

// Returns the new volume together with the VWAP last stored, so a receiver gets both values
// whichever one changed.
std::optional<RtVolumeUpdate> RtVolumeTracker::on_volume(double volume) {
  last_.volume = volume;
  return last_;
}

std::optional<RtVolumeUpdate> RtVolumeTracker::on_rt_volume_text(std::string_view text) {
  const auto vwap = parse_rtvolume_vwap(text);
  // Text without a usable VWAP leaves last_ as it was and produces no update.
  if (!vwap) return std::nullopt;
  last_.vwap = *vwap;
  return last_;
}

}  // namespace ladderscope::ibkr
