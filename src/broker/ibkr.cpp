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
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  std::string lower;
  for (const char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t i = 0;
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
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

// strtod in the "C" locale, whatever locale the program runs in: "." is the decimal point,
// too large a magnitude gives an infinity.
double c_locale_strtod(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// The next item of `subscription`, or nothing once the stream has ended or the shutdown
// watch has turned true or closed. Runs on a strand (for `||`).
template <class Item>
asio::awaitable<std::optional<Item>> next_unless_shutdown(tws::Subscription<Item>& subscription,
                                                          async::WatchReceiver<bool>& shutdown) {
  for (;;) {
    auto first = co_await (subscription.next() || shutdown.changed());
    if (first.index() == 0) co_return std::get<0>(std::move(first));
    const bool still_open = std::get<1>(first);
    if (!still_open || shutdown.get()) co_return std::nullopt;
  }
}

asio::awaitable<void> depth_task(ClientHandle client, tws::Contract contract, std::int32_t rows,
                                 std::string symbol, async::Sender<DepthUpdate> out,
                                 std::shared_ptr<std::atomic<bool>> connected,
                                 async::WatchReceiver<bool> shutdown) {
  auto log = log::get(target);
  auto subscribed = client->market_depth(contract, rows, /*smart_depth=*/true);
  if (!subscribed) {
    log->error("Failed to subscribe to market depth for {}: {}", symbol,
               subscribed.error().describe());
    connected->store(false);
    co_return;
  }
  log->info("Market depth subscription active for {}", symbol);
  for (;;) {
    if (shutdown.peek()) break;
    auto item = co_await next_unless_shutdown(*subscribed, shutdown);
    if (!item) break;
    std::optional<DepthUpdate> update;
    if (const auto* row = std::get_if<tws::DepthL2Row>(&*item)) update = convert_depth_l2(*row);
    if (const auto* row = std::get_if<tws::DepthRow>(&*item)) update = convert_depth(*row);
    if (const auto* notice = std::get_if<tws::Notice>(&*item)) {
      log->warn("Depth notice for {}: {}", symbol, notice->text);
    }
    if (const auto* error = std::get_if<Error>(&*item)) {
      log->warn("Depth error for {}: {}", symbol, error->describe());
    }
    if (!update) continue;
    const bool sent = co_await out.send(std::move(*update));
    if (!sent) {
      log->debug("Depth receiver dropped for {}", symbol);
      break;
    }
  }
  log->warn("Market depth stream ended for {}", symbol);
  connected->store(false);
  // Leaving ends the subscription (cancelling it at TWS), then drops the handle and the sender.
}

asio::awaitable<void> trade_task(ClientHandle client, tws::Contract contract, std::string symbol,
                                 async::Sender<TradeUpdate> out,
                                 async::WatchReceiver<bool> shutdown) {
  auto log = log::get(target);
  auto subscribed = client->tick_by_tick(contract, "AllLast", 0, /*ignore_size=*/false);
  if (!subscribed) {
    log->error("Failed to subscribe to trades for {}: {}", symbol, subscribed.error().describe());
    co_return;
  }
  log->info("Trade tick subscription active for {}", symbol);
  for (;;) {
    if (shutdown.peek()) break;
    auto item = co_await next_unless_shutdown(*subscribed, shutdown);
    if (!item) break;
    if (const auto* error = std::get_if<Error>(&*item)) {
      log->warn("Trade tick error for {}: {}", symbol, error->describe());
      continue;
    }
    TradeUpdate trade = convert_trade(std::get<tws::TradeTick>(*item));
    const bool sent = co_await out.send(std::move(trade));
    if (!sent) {
      log->debug("Trade receiver dropped for {}", symbol);
      break;
    }
  }
  log->warn("Trade tick stream ended for {}", symbol);
}

asio::awaitable<void> rtvolume_task(ClientHandle client, tws::Contract contract, std::string symbol,
                                    async::Sender<RtVolumeUpdate> out,
                                    async::WatchReceiver<bool> shutdown) {
  auto log = log::get(target);
  RtVolumeTracker tracker;
  auto subscribed = client->market_data(contract, "233", /*snapshot=*/false,
                                        /*regulatory_snapshot=*/false);
  if (!subscribed) {
    log->error("Failed to subscribe to RT Volume for {}: {}", symbol,
               subscribed.error().describe());
    co_return;
  }
  log->info("RT Volume subscription active for {}", symbol);
  for (;;) {
    if (shutdown.peek()) break;
    auto item = co_await next_unless_shutdown(*subscribed, shutdown);
    if (!item) break;
    if (const auto* error = std::get_if<Error>(&*item)) {
      log->warn("RT Volume tick error for {}: {}", symbol, error->describe());
      continue;
    }
    std::optional<RtVolumeUpdate> update;
    const char* dropped_line = nullptr;
    if (const auto* tick = std::get_if<tws::TickSize>(&*item); tick && tick->tick_type == 8) {
      update = tracker.on_volume(tick->size);
      dropped_line = "Volume receiver dropped for {}";
    }
    if (const auto* tick = std::get_if<tws::TickString>(&*item); tick && tick->tick_type == 48) {
      update = tracker.on_rt_volume_text(tick->value);
      dropped_line = "RtVolume receiver dropped for {}";
    }
    if (!update) continue;
    const bool sent = co_await out.send(*update);
    if (!sent) {
      log->debug(fmt::runtime(dropped_line), symbol);
      break;
    }
  }
  log->warn("RT Volume stream ended for {}", symbol);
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
    const std::int64_t wide_id = std::int64_t{base_client_id} + k;
    if (wide_id > std::numeric_limits<std::int32_t>::max()) {
      co_return Error("no client id left above " + std::to_string(base_client_id));
    }
    const auto id = static_cast<std::int32_t>(wide_id);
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
    if (!client_id_rejected(text) || k >= max_attempts - 1) co_return result.error();
    log->warn("Client ID {} in use, trying {}", id, wide_id + 1);
  }
}

asio::awaitable<Result<ClientHandle>> connect(std::string host, std::uint16_t port,
                                              std::int32_t base_client_id) {
  const auto executor = co_await asio::this_coro::executor;
  ConnectAttempt attempt = tws_connect_attempt(executor);
  auto connecting = connect(std::move(host), port, base_client_id, std::move(attempt));
  auto result = co_await std::move(connecting);
  co_return result;
}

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
  const std::int64_t of_day = ((unix_seconds % day) + day) % day;
  return fmt::format("{:02}:{:02}:{:02}", of_day / 3600, of_day / 60 % 60, of_day % 60);
}

TradeUpdate convert_trade(const tws::TradeTick& tick) {
  return TradeUpdate{utc_time_of_day(tick.time), tick.price, size_from_float(tick.size),
                     tick.exchange};
}

std::optional<double> parse_rtvolume_vwap(std::string_view text) {
  std::size_t start = 0;
  for (int field = 0; field < 4; ++field) {
    const std::size_t semicolon = text.find(';', start);
    if (semicolon == std::string_view::npos) return std::nullopt;
    start = semicolon + 1;
  }
  const std::size_t end = text.find(';', start);
  const std::string_view vwap =
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (!is_plain_decimal(vwap)) return std::nullopt;
  return c_locale_strtod(std::string(vwap));
}

std::optional<RtVolumeUpdate> RtVolumeTracker::on_volume(double volume) {
  last_.volume = volume;
  return last_;
}

std::optional<RtVolumeUpdate> RtVolumeTracker::on_rt_volume_text(std::string_view text) {
  const auto vwap = parse_rtvolume_vwap(text);
  if (!vwap) return std::nullopt;
  last_.vwap = *vwap;
  return last_;
}

DepthFeed subscribe_depth(ClientHandle client, std::string symbol, std::int32_t rows,
                          async::WatchReceiver<bool> shutdown) {
  tws::Contract contract = stock_contract(symbol);
  const auto executor = client->executor();
  auto [sender, receiver] = async::make_channel<DepthUpdate>(executor, 1000);
  auto connected = std::make_shared<std::atomic<bool>>(true);
  log::get(target)->info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol,
                         rows);
  asio::co_spawn(asio::make_strand(executor),
                 depth_task(std::move(client), std::move(contract), rows, std::move(symbol),
                            std::move(sender), connected, std::move(shutdown)),
                 asio::detached);
  return DepthFeed{std::move(receiver), std::move(connected)};
}

async::Receiver<TradeUpdate> subscribe_trades(ClientHandle client, std::string symbol,
                                              async::WatchReceiver<bool> shutdown) {
  tws::Contract contract = stock_contract(symbol);
  const auto executor = client->executor();
  auto [sender, receiver] = async::make_channel<TradeUpdate>(executor, 1000);
  log::get(target)->info("Subscribing to tick-by-tick trades for {}", symbol);
  asio::co_spawn(asio::make_strand(executor),
                 trade_task(std::move(client), std::move(contract), std::move(symbol),
                            std::move(sender), std::move(shutdown)),
                 asio::detached);
  return std::move(receiver);
}

async::Receiver<RtVolumeUpdate> subscribe_rtvolume(ClientHandle client, std::string symbol,
                                                   async::WatchReceiver<bool> shutdown) {
  tws::Contract contract = stock_contract(symbol);
  const auto executor = client->executor();
  auto [sender, receiver] = async::make_channel<RtVolumeUpdate>(executor, 200);
  log::get(target)->info("Subscribing to RT Volume for {}", symbol);
  asio::co_spawn(asio::make_strand(executor),
                 rtvolume_task(std::move(client), std::move(contract), std::move(symbol),
                               std::move(sender), std::move(shutdown)),
                 asio::detached);
  return std::move(receiver);
}

}  // namespace ladderscope::ibkr
