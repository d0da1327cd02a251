// The relay's market-data messages: the MessagePack envelope decoder, sequence-gap tracking and
// the dispatch of decoded messages into a feed session's record channels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "async/channel.hpp"
#include "book.hpp"
#include "error.hpp"
#include "ibkr.hpp"
#include "luld.hpp"

namespace ladderscope {

// One row of a relay snapshot.
struct SnapshotEntry {
  std::int32_t position = 0;
  std::string side;  // "bid" for the bid side, any other text for the ask side
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;  // empty when the relay leaves it out

  bool operator==(const SnapshotEntry&) const = default;
};

// The seven message kinds, by their "type" tag. Every "symbol" is kept but never checked
// against the subscription: whatever arrives on a connection is applied.
namespace l2 {

struct Depth {  // "depth"
  std::string symbol;
  std::int32_t position = 0;
  std::int32_t operation = 0;  // raw code; see operation_from_code
  std::string side;
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;

  bool operator==(const Depth&) const = default;
};

struct Trade {  // "trade"
  std::string symbol;
  std::string time;
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;

  bool operator==(const Trade&) const = default;
};

struct RtVolume {  // "rt_volume"
  std::string symbol;
  double total_volume = 0.0;
  double vwap = 0.0;

  bool operator==(const RtVolume&) const = default;
};

struct ContractInfo {  // "contract_info"
  std::string symbol;
  std::string long_name;
  std::string industry;
  std::string category;

  bool operator==(const ContractInfo&) const = default;
};

struct Snapshot {  // "snapshot"
  std::string symbol;
  std::vector<SnapshotEntry> bids;
  std::vector<SnapshotEntry> asks;

  bool operator==(const Snapshot&) const = default;
};

struct DepthStatus {  // "depth_status"
  std::string symbol;
  std::string message;

  bool operator==(const DepthStatus&) const = default;
};

struct Luld {  // "luld"
  std::string symbol;
  double limit_up = 0.0;
  double limit_down = 0.0;
  std::optional<std::string> indicator;  // decoded for validation, never dispatched

  bool operator==(const Luld&) const = default;
};

// Decoder bounds. Each container header is checked against them before the decoder allocates
// for it, so a short payload declaring a huge container costs a few microseconds and no memory.
//
// A snapshot side is one array: 16384 rows is several times the deepest full book the relay
// sends (a few thousand rows per side) and caps the allocation for a forged header at 256 KiB.
inline constexpr std::uint32_t max_array_items = 16384;
// An envelope or a row has at most eight keys of ours; the rest is room for keys we ignore.
inline constexpr std::uint32_t max_map_entries = 64;
// Symbols, makers and times are short; a depth status text is a sentence or two.
inline constexpr std::uint32_t max_text_bytes = 64 * 1024;
// Envelope, snapshot side, row: three levels, plus room for nested values under unknown keys.
inline constexpr std::uint32_t max_nesting = 8;

}  // namespace l2

using L2Message = std::variant<l2::Depth, l2::Trade, l2::RtVolume, l2::ContractInfo, l2::Snapshot,
                               l2::DepthStatus, l2::Luld>;

struct L2Envelope {
  std::uint64_t seq = 0;
  L2Message message;

  bool operator==(const L2Envelope&) const = default;
};

// Decodes one payload: exactly one MessagePack map holding "seq", "type" and the fields of that
// kind. Keys are str, or bin with the same bytes; a key is its bytes, so str "a" and bin "a"
// are the same key and both in one map are a duplicate. Unknown keys are ignored, duplicates,
// non-text keys, missing required fields, out-of-range integers, floats in integer fields and
// texts that are not UTF-8 are errors, as are trailing bytes after the map. Never throws; the
// error text is the MessagePack decoder's ("insufficient bytes", "map size overflow", ...) or
// names the offending field. Reuses a per-thread zone and does not copy strings until they
// become the message's own.
Result<L2Envelope> decode_envelope(std::string_view payload);
inline Result<L2Envelope> decode_envelope(std::span<const std::byte> payload) {
  return decode_envelope(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

enum class RelayTransport { WebSocket, Quic };

// Reports lost messages: when `last_seq` is not 0 and `seq` skips past `last_seq` + 1, logs a
// WARN with the number missed under the transport's own target and text. Then `last_seq`
// becomes `seq`, whatever it was: duplicates and steps back only move the reference, and a
// "seq" of 0 starts over as if nothing had been seen.
void track_sequence(std::uint64_t seq, std::uint64_t& last_seq, RelayTransport transport);

// The six record channels of a feed session, as a relay client feeds them.
struct RelaySenders {
  async::Sender<DepthUpdate> depth;
  async::Sender<TradeUpdate> trades;
  async::Sender<RtVolumeUpdate> rt_volume;
  async::Sender<std::optional<CompanyInfo>> company;
  async::Sender<std::string> depth_status;
  async::Sender<LuldUpdate> band;
};

// Turns decoded messages into records on the session's channels. Lives for the whole feed
// session, across reconnects, because it remembers which book positions its depth records have
// filled: a snapshot is the relay's full book, so before its rows it deletes every remembered
// position that the snapshot leaves empty, which would otherwise linger after a reconnect.
// One dispatch at a time (the connection's receive task); not thread-safe.
class L2Dispatcher {
 public:
  explicit L2Dispatcher(RelaySenders senders) : senders_(std::move(senders)) {}

  // Sends the message's records, waiting for room in the channels. Answers true when the
  // depth, trade or RT volume receiver is gone (the caller then closes its connection); a gone
  // company, depth status or band receiver is ignored, and a snapshot whose depth receiver
  // goes stops sending and answers false.
  boost::asio::awaitable<bool> dispatch_l2_message(L2Message message);

  // The same for a depth or trade message whose channel has room, without suspending: the
  // common case of a busy stream. Answers std::nullopt, leaving `message` as it was, when the
  // message needs dispatch_l2_message (another kind, or a full channel).
  std::optional<bool> try_dispatch(L2Message& message);

  // Holds a depth or trade message's record back, to go with others in one flush(): a reader
  // that has many messages at hand hands them over a batch at a time, with one wake-up of
  // each receiver rather than one per record. False, leaving `message` as it was, for the
  // other kinds. Records sent any other way must wait until the held ones are flushed.
  bool stage(L2Message& message);
  std::size_t staged() const { return staged_depth_.size() + staged_trades_.size(); }
  // Held records worth a flush: enough that a receiver is woken rarely, few enough that it
  // never waits long for the first of them.
  static constexpr std::size_t flush_at = 256;

  // Sends the held records in order, waiting for room as dispatch_l2_message does. Answers
  // true when the depth or trade receiver is gone; the held records are dropped then. With
  // nothing held it answers false at once, so a reader may call it before every wait.
  boost::asio::awaitable<bool> flush();

 private:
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

  RelaySenders senders_;
  std::array<PositionSet, 2> filled_;  // by Side: positions our records have left filled
  std::deque<DepthUpdate> staged_depth_;
  std::deque<TradeUpdate> staged_trades_;
};

}  // namespace ladderscope
