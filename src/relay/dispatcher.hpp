// Turns decoded relay messages into records on a feed session's channels, depth, trades and
// RT volume held back in batches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "feed/channels.hpp"
#include "feed/records.hpp"
#include "relay/envelope_decoder.hpp"

namespace ladderscope {

// Turns decoded messages into records on the session's channels. Lives for the whole feed
// session, across reconnects, because it remembers which book positions its depth records have
// filled: a snapshot is the relay's full book, so before its rows it deletes every remembered
// position that the snapshot leaves empty, which would otherwise linger after a reconnect.
// One dispatch at a time (the connection's receive task); not thread-safe.
class L2Dispatcher {
 public:
  explicit L2Dispatcher(FeedSenders senders) : senders_(std::move(senders)) {}

  // The one batching policy of the relay clients: depth, trade and RT volume records are held
  // until flush_at of them are; any other kind goes out at once, after what is held, so that
  // each channel keeps the relay's order. Returns what is left to await (a due flush, or the
  // delivery of another kind), or nothing once the message is held, without a coroutine: the
  // common case of a busy stream. What is awaited answers true when the depth, trade or RT
  // volume receiver is gone (the caller then closes its connection); a gone company, depth
  // status or band receiver is ignored, and a snapshot whose depth receiver goes stops
  // sending and answers false. A reader calls flush() before every wait, so that nothing held
  // waits on the network.
  std::optional<boost::asio::awaitable<bool>> start_delivery(L2Message& message);
  // Held records worth a flush: enough that a receiver is woken rarely, few enough that it
  // never waits long for the first of them.
  static constexpr std::size_t flush_at = 256;
  std::size_t staged() const {
    return staged_depth_.size() + staged_trades_.size() + staged_volumes_.size();
  }

  // Sends the held records in order, waiting for room: depth, then trades, then RT volume,
  // each channel in the relay's order. Answers true when the depth, trade or RT volume
  // receiver is gone; the held records are dropped then. With nothing held it answers false
  // at once, so a reader may call it before every wait.
  boost::asio::awaitable<bool> flush();

 private:
  // Holds a depth, trade or RT volume message's record back for the next flush(); false,
  // leaving `message` as it was, for the other kinds.
  bool stage(L2Message& message);
  // What start_delivery leaves to await for a message it does not hold.
  boost::asio::awaitable<bool> deliver(L2Message message);
  // Sends the message's records, waiting for room in the channels.
  boost::asio::awaitable<bool> dispatch_l2_message(L2Message message);
  boost::asio::awaitable<bool> dispatch(l2::Depth depth);
  boost::asio::awaitable<bool> dispatch(l2::Trade trade);
  boost::asio::awaitable<bool> dispatch(l2::RtVolume volume);
  boost::asio::awaitable<bool> dispatch(l2::ContractInfo info);
  boost::asio::awaitable<bool> dispatch(l2::Snapshot snapshot);
  boost::asio::awaitable<bool> dispatch(l2::DepthStatus status);
  boost::asio::awaitable<bool> dispatch(l2::Luld band);

  // Sends on the depth channel and, once it is through, records what it does to the book.
  // False when the depth receiver is gone.
  boost::asio::awaitable<bool> send_depth(DepthUpdate update);
  // Notes whether a depth record that went through left its position filled.
  void remember(Side side, std::int32_t position, bool fills);
  // The records of a snapshot in sending order: the Deletes of stale_rows, then one Insert per
  // row, bids then asks.
  std::vector<DepthUpdate> snapshot_records(l2::Snapshot snapshot) const;
  // The Delete records that take away the remembered positions `snapshot` leaves empty,
  // bids then asks, each side by position.
  std::vector<DepthUpdate> stale_rows(const l2::Snapshot& snapshot) const;

  using PositionSet = boost::unordered_flat_set<std::int32_t>;
  PositionSet& filled(Side side) { return filled_[static_cast<std::size_t>(side)]; }

  FeedSenders senders_;
  std::array<PositionSet, 2> filled_;  // by Side: positions our records have left filled
  std::deque<DepthUpdate> staged_depth_;
  std::deque<TradeUpdate> staged_trades_;
  std::deque<RtVolumeUpdate> staged_volumes_;
};

}  // namespace ladderscope
