#include "app/feed_session.hpp"

#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "market/tape.hpp"

namespace ladderscope {
namespace asio = boost::asio;

namespace {

// Applies each record with `apply` until the channel ends, then runs `at_end`. The lambdas
// hold the task's shared items, so they are released when the task ends. What is buffered is
// taken in one go; the task suspends only when the channel is empty. `wake` is raised after each
// batch and at the end: one wake-up per batch, not per record. `tap` gets each batch whole.
template <class T, class Apply, class AtEnd>
asio::awaitable<void> forward(async::Receiver<T> records, Apply apply, AtEnd at_end, Wake wake,
                              FeedTap tap) {
  std::deque<T> batch;
  for (;;) {
    if (records.try_receive_all(batch)) {
      if (tap) tap->put_all(batch);
      for (T& record : batch) apply(record);
      batch.clear();
      wake->raise();
      continue;
    }
    std::optional<T> record = co_await records.receive();
    if (!record) break;
    if (tap) tap->put(*record);
    apply(*record);
    wake->raise();
  }
  at_end();
  wake->raise();
}

template <class T, class Apply, class AtEnd = void (*)()>
void spawn_forwarder(
    asio::any_io_executor executor, async::Receiver<T> records, Wake wake, FeedTap tap, Apply apply,
    AtEnd at_end = [] {}) {
  asio::co_spawn(executor,
                 forward(std::move(records), std::move(apply), std::move(at_end), std::move(wake),
                         std::move(tap)),
                 asio::detached);
}

template <class T, class Update>
void locked(const SharedGuarded<T>& item, Update update) {
  std::lock_guard lock(item->mutex);
  update(item->value);
}

}  // namespace

SessionState make_session_state(asio::any_io_executor executor, const std::string& symbol,
                                const Args& args) {
  tui::TuiState ui = tui::make_state(symbol, args.depth, args.luld_enabled, args.chart);
  auto [shutdown, shutdown_watch] = async::make_watch<bool>(std::move(executor), false);
  return SessionState{std::move(ui), std::move(shutdown), std::move(shutdown_watch)};
}

void fill_settings(tui::TuiState& state, const Args& args) {
  state.host = args.host;
  state.port = args.port;
  state.protocol = args.protocol;
  state.remote = args.remote;
  state.quic_url = args.quic_url;
  state.max_depth = static_cast<std::size_t>(args.ibkr_rows);
  state.api_key = args.api_key.value_or("");
  state.wall_factor = args.wall_factor;
}

void share_run_items(tui::TuiState& state, const SessionContext& context,
                     const std::string& symbol) {
  state.toggles = context.toggles;
  state.alerts = context.alerts;
  locked(state.alerts, [&](AlertEngine& alerts) { alerts.begin_symbol(symbol); });
}

DepthTracking depth_tracking(const tui::TuiState& state) {
  return DepthTracking{state.last_depth_at, state.size_changes, state.alerts};
}

void forward_depth(asio::any_io_executor executor, async::Receiver<DepthUpdate> records, Wake wake,
                   SharedGuarded<L2Book> book, DepthTracking tracking, FeedTap tap) {
  spawn_forwarder(
      std::move(executor), std::move(records), std::move(wake), std::move(tap),
      [book, tracking = std::move(tracking)](const DepthUpdate& update) {
        const auto now = std::chrono::steady_clock::now();
        locked(book, [&](L2Book& b) {
          if (tracking.size_changes) {
            locked(tracking.size_changes, [&](SizeChangeTracker& t) { t.record(b, update, now); });
          }
          b.apply_update(update);
          if (tracking.alerts) {
            locked(tracking.alerts,
                   [&](AlertEngine& alerts) { alerts.on_quote(b.best_bid(), b.best_ask()); });
          }
        });
        if (tracking.last_depth_at)
          store_relaxed(tracking.last_depth_at, tui::steady_nanoseconds(now));
      });
}

TradeTracking trade_tracking(const tui::TuiState& state) {
  return TradeTracking{state.last_trade_at, state.book, state.tape_delta, state.alerts};
}

void forward_trades(asio::any_io_executor executor, async::Receiver<TradeUpdate> records, Wake wake,
                    SharedGuarded<std::deque<double>> price_history,
                    SharedGuarded<std::deque<TradeUpdate>> trades, TradeTracking tracking,
                    FeedTap tap) {
  spawn_forwarder(
      std::move(executor), std::move(records), std::move(wake), std::move(tap),
      [price_history, trades, tracking = std::move(tracking)](TradeUpdate& trade) {
        if (tracking.last_trade_at) {
          store_relaxed(tracking.last_trade_at,
                        tui::steady_nanoseconds(std::chrono::steady_clock::now()));
        }
        if (tracking.book) {
          locked(tracking.book, [&](const L2Book& b) {
            trade.aggressor = aggressor_of(trade.price, b.best_bid(), b.best_ask());
          });
        }
        if (tracking.tape_delta) {
          store_relaxed(tracking.tape_delta, add_to_delta(load_relaxed(tracking.tape_delta),
                                                          trade.aggressor, trade.size));
        }
        if (tracking.alerts) {
          locked(tracking.alerts,
                 [&](AlertEngine& alerts) { alerts.on_trade(trade.price, trade.size); });
        }
        locked(price_history, [&](std::deque<double>& prices) {
          prices.push_back(trade.price);
          while (prices.size() > max_prices) prices.pop_front();
        });
        locked(trades, [&](std::deque<TradeUpdate>& list) {
          list.push_back(std::move(trade));
          while (list.size() > max_trades) list.pop_front();
        });
      });
}

void forward_rt_volume(asio::any_io_executor executor, async::Receiver<RtVolumeUpdate> records,
                       Wake wake, SharedGuarded<double> volume, SharedGuarded<double> vwap,
                       FeedTap tap) {
  spawn_forwarder(std::move(executor), std::move(records), std::move(wake), std::move(tap),
                  [volume, vwap](const RtVolumeUpdate& update) {
                    locked(volume, [&](double& v) { v = update.volume; });
                    locked(vwap, [&](double& v) { v = update.vwap; });
                  });
}

void forward_company(asio::any_io_executor executor,
                     async::Receiver<std::optional<CompanyInfo>> records, Wake wake,
                     SharedGuarded<std::optional<CompanyInfo>> company, FeedTap tap) {
  spawn_forwarder(std::move(executor), std::move(records), std::move(wake), std::move(tap),
                  [company](std::optional<CompanyInfo>& info) {
                    if (!info) return;
                    locked(company, [&](std::optional<CompanyInfo>& c) { c = std::move(info); });
                  });
}

void forward_depth_status(asio::any_io_executor executor, async::Receiver<std::string> records,
                          Wake wake, SharedGuarded<std::string> depth_status, FeedTap tap) {
  spawn_forwarder(std::move(executor), std::move(records), std::move(wake), std::move(tap),
                  [depth_status](std::string& text) {
                    locked(depth_status, [&](std::string& s) { s = std::move(text); });
                  });
}

void forward_relay_band(asio::any_io_executor executor, async::Receiver<LuldUpdate> records,
                        Wake wake, SharedGuarded<double> limit_up, SharedGuarded<double> limit_down,
                        SharedAtomic<bool> luld_active, SharedAtomic<bool> connected,
                        SharedGuarded<AlertEngine> alerts, FeedTap tap) {
  spawn_forwarder(
      std::move(executor), std::move(records), std::move(wake), std::move(tap),
      [limit_up, limit_down, luld_active, alerts](const LuldUpdate& band) {
        store_relaxed(luld_active, true);
        locked(limit_up, [&](double& v) { v = band.limit_up; });
        locked(limit_down, [&](double& v) { v = band.limit_down; });
        if (alerts) {
          locked(alerts, [&](AlertEngine& a) { a.on_band(band.limit_up, band.limit_down); });
        }
      },
      [luld_active, connected] {
        if (!load_relaxed(connected)) store_relaxed(luld_active, false);
      });
}

Result<TuiAction> run_ui_then_shut_down(const UiRunner& run_ui, tui::TuiState state,
                                        async::WatchSender<bool> shutdown) {
  auto result = [&]() -> Result<TuiAction> {
    try {
      return run_ui(std::move(state));
    } catch (...) {
      // The signal must still be given; the caller sees the failure unchanged.
      if (shutdown.receiver_count() > 0) shutdown.send(true);
      throw;
    }
  }();
  if (shutdown.receiver_count() > 0) shutdown.send(true);
  {
    auto closing = std::move(shutdown);  // closes the watch, waking the waiters again
  }
  return result;
}

}  // namespace ladderscope
