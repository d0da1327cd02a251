/*
 * Relay messages travel one of two ways to the session's channels. Depth, trade and RT volume
 * messages become records in three queues that are drained together, while any other kind is sent
 * directly, and only once those queues have been emptied. Both ways share the sets of filled book
 * positions: staging or sending a depth record updates them, and a snapshot is compared with them
 * to work out which old rows to delete first.
 */
#include "relay/dispatcher.hpp"

#include <algorithm>
#include <utility>

namespace ladderscope {

// Each record is built into a named local before the co_await that sends it: g++ 12 may destroy
// a temporary inside a co_await expression twice.

boost::asio::awaitable<bool> L2Dispatcher::dispatch_l2_message(L2Message message) {
  // The overload is picked by the alternative held. `message` is a by-value parameter, so it lives
  // in this coroutine's frame until the awaited dispatch ends.
  co_return co_await std::visit([this](auto& kind) { return dispatch(std::move(kind)); }, message);
}

namespace {

// Moves the exchange text out of `depth`, so the message must not be read for it afterwards.
DepthUpdate depth_update(l2::Depth& depth) {
  return DepthUpdate{.position = depth.position,
                     .market_maker = std::move(depth.exchange),
                     .operation = operation_from_code(depth.operation),
                     .side = side_from_relay(depth.side),
                     .price = depth.price,
                     .size = depth.size};
}

// The book's own rule: only an Insert or Update with a size leaves the position filled.
bool fills_position(const DepthUpdate& update) {
  // An Update of size 0 counts as empty, just like a Delete. stale_rows applies the same size test
  // to snapshot rows, so the two must change together.
  return update.operation != Operation::Delete && update.size != 0;
}

TradeUpdate trade_update(l2::Trade& trade) {
  return TradeUpdate{.time = std::move(trade.time),
                     .price = trade.price,
                     .size = trade.size,
                     .exchange = std::move(trade.exchange)};
}

}  // namespace

bool L2Dispatcher::stage(L2Message& message) {
  if (auto* depth = std::get_if<l2::Depth>(&message)) {
    DepthUpdate& update = staged_depth_.emplace_back(depth_update(*depth));
    // Remembered now: a held record is delivered unless its receiver goes, which ends the
    // connection and with it every use of what is remembered here.
    remember(update.side, update.position, fills_position(update));
    return true;
  }
  if (auto* trade = std::get_if<l2::Trade>(&message)) {
    staged_trades_.push_back(trade_update(*trade));
    return true;
  }
  if (const auto* volume = std::get_if<l2::RtVolume>(&message)) {
    staged_volumes_.push_back(RtVolumeUpdate{.volume = volume->total_volume, .vwap = volume->vwap});
    return true;
  }
  return false;
}

namespace {

// Sends `held` in order, a channel's worth at a time, waiting when it is full. True when the
// receiver is gone.
template <class T>
boost::asio::awaitable<bool> send_held(const async::Sender<T>& sender, std::deque<T>& held) {
  while (!held.empty()) {
    // Any result other than closed or full just goes round again, so the loop relies on this call
    // taking what it sends off `held`.
    const async::TrySend result = sender.try_send_some(held);
    if (result == async::TrySend::closed) {
      held.clear();
      co_return true;
    }
    if (result == async::TrySend::full) {
      // The channel is full, so a single record is awaited to wait for room, after which batches
      // resume. It is popped before the suspension, so that `held` never keeps a moved-from record
      // at its front.
      T next = std::move(held.front());
      held.pop_front();
      const bool sent = co_await sender.send(std::move(next));
      if (!sent) {
        held.clear();
        co_return true;
      }
    }
  }
  co_return false;
}

}  // namespace

boost::asio::awaitable<bool> L2Dispatcher::flush() {
  if (staged() == 0) co_return false;
  const bool depth_gone = co_await send_held(senders_.depth, staged_depth_);
  // send_held has emptied its own queue by now; clearing the other two brings staged() back to 0.
  if (depth_gone) {
    staged_trades_.clear();
    staged_volumes_.clear();
    co_return true;
  }
  const bool trades_gone = co_await send_held(senders_.trades, staged_trades_);
  if (trades_gone) {
    staged_volumes_.clear();
    co_return true;
  }
  co_return co_await send_held(senders_.rt_volume, staged_volumes_);
}

boost::asio::awaitable<bool> L2Dispatcher::deliver(L2Message message) {
  const bool held_gone = co_await flush();
  // `message` is dropped unsent here, since the caller is about to close the connection.
  if (held_gone) co_return true;
  co_return co_await dispatch_l2_message(std::move(message));
}

// A plain function, so staging happens during the call, whereas the returned awaitable does
// nothing until it is awaited. The threshold counts the three queues together: with 200 depth and
// 55 trade records held, the next such message makes 256 and returns a flush.
std::optional<boost::asio::awaitable<bool>> L2Dispatcher::start_delivery(L2Message& message) {
  if (stage(message)) {
    if (staged() < flush_at) return std::nullopt;
    return flush();
  }
  return deliver(std::move(message));
}

boost::asio::awaitable<bool> L2Dispatcher::dispatch(l2::Depth depth) {
  DepthUpdate update = depth_update(depth);
  // Negated because send_depth answers true for sent, while dispatch answers true for a receiver
  // that is gone.
  co_return !co_await send_depth(std::move(update));
}

boost::asio::awaitable<bool> L2Dispatcher::dispatch(l2::Trade trade) {
  TradeUpdate update = trade_update(trade);
  co_return !co_await senders_.trades.send(std::move(update));
}

boost::asio::awaitable<bool> L2Dispatcher::dispatch(l2::RtVolume volume) {
  RtVolumeUpdate update{.volume = volume.total_volume, .vwap = volume.vwap};
  co_return !co_await senders_.rt_volume.send(update);
}

boost::asio::awaitable<bool> L2Dispatcher::dispatch(l2::ContractInfo info) {
  std::optional<CompanyInfo> company(CompanyInfo{.long_name = std::move(info.long_name),
                                                 .industry = std::move(info.industry),
                                                 .category = std::move(info.category)});
  co_await senders_.company.send(std::move(company));
  co_return false;
}

boost::asio::awaitable<bool> L2Dispatcher::dispatch(l2::Snapshot snapshot) {
  // The whole list is built before the first send, because each send changes the filled positions
  // it is derived from.
  std::vector<DepthUpdate> records = snapshot_records(std::move(snapshot));
  for (DepthUpdate& record : records) {
    if (!co_await send_depth(std::move(record))) break;  // ends the expansion, not the connection
  }
  co_return false;
}

boost::asio::awaitable<bool> L2Dispatcher::dispatch(l2::DepthStatus status) {
  co_await senders_.depth_status.send(std::move(status.message));
  co_return false;
}

boost::asio::awaitable<bool> L2Dispatcher::dispatch(l2::Luld band) {
  LuldUpdate update{.limit_up = band.limit_up, .limit_down = band.limit_down};
  co_await senders_.band.send(update);
  co_return false;
}

boost::asio::awaitable<bool> L2Dispatcher::send_depth(DepthUpdate update) {
  // Taken out first because `update` is moved into the send, and remember must wait until the
  // record has gone through.
  const Side side = update.side;
  const std::int32_t position = update.position;
  const bool fills = fills_position(update);
  const bool sent = co_await senders_.depth.send(std::move(update));
  if (!sent) co_return false;
  remember(side, position, fills);
  co_return true;
}

void L2Dispatcher::remember(Side side, std::int32_t position, bool fills) {
  // Repeats are harmless: inserting a position already present, or erasing one that is absent,
  // changes nothing.
  if (fills) {
    filled(side).insert(position);
  } else {
    filled(side).erase(position);
  }
}

std::vector<DepthUpdate> L2Dispatcher::snapshot_records(l2::Snapshot snapshot) const {
  std::vector<DepthUpdate> records = stale_rows(snapshot);
  records.reserve(records.size() + snapshot.bids.size() + snapshot.asks.size());
  // The side comes from each row's own text, not from the list it sits in. A row of size 0 still
  // goes out as an Insert, and fills_position then counts it as empty.
  for (auto* rows : {&snapshot.bids, &snapshot.asks}) {
    for (SnapshotEntry& row : *rows) {
      records.push_back(DepthUpdate{.position = row.position,
                                    .market_maker = std::move(row.exchange),
                                    .operation = Operation::Insert,
                                    .side = side_from_relay(row.side),
                                    .price = row.price,
                                    .size = row.size});
    }
  }
  return records;
}

std::vector<DepthUpdate> L2Dispatcher::stale_rows(const l2::Snapshot& snapshot) const {
  std::vector<DepthUpdate> stale;
  if (filled_[0].empty() && filled_[1].empty()) return stale;

  // What the snapshot's rows leave filled, applied in order as the book will apply them.
  std::array<PositionSet, 2> kept;
  // The last row for a position wins. With bids 0, 1 and 2 filled and bid rows 0 of size 5 and 1
  // of size 0, only 0 is kept, so 1 and 2 get Deletes.
  for (const auto* rows : {&snapshot.bids, &snapshot.asks}) {
    for (const SnapshotEntry& row : *rows) {
      // Side's values serve as indexes into two-element arrays, here and in filled_, so they must
      // stay 0 and 1.
      PositionSet& side = kept[static_cast<std::size_t>(side_from_relay(row.side))];
      if (row.size != 0) {
        side.insert(row.position);
      } else {
        side.erase(row.position);
      }
    }
  }
  for (const Side side : {Side::Bid, Side::Ask}) {
    const auto index = static_cast<std::size_t>(side);
    const auto first = stale.size();
    for (const std::int32_t position : filled_[index]) {
      if (!kept[index].contains(position)) {
        stale.push_back(DepthUpdate{.position = position,
                                    .market_maker = {},
                                    .operation = Operation::Delete,
                                    .side = side,
                                    .price = 0.0,
                                    .size = 0});
      }
    }
    // The hash set iterates in no particular order, so sorting makes the output repeatable.
    // Starting at `first` leaves the bid Deletes in place while the asks are sorted.
    std::sort(stale.begin() + static_cast<std::ptrdiff_t>(first), stale.end(),
              [](const DepthUpdate& a, const DepthUpdate& b) { return a.position < b.position; });
  }
  return stale;
}

}  // namespace ladderscope
