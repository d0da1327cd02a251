/*
 * Feeds one client connection from two sides: client texts and the hub's market messages both
 * enter pending_ through push(), and next_frame() takes them out in order. Encoding waits until a
 * frame is asked for, so sequence numbers follow sending order and a flood is built from the book
 * of that moment. Encoded frames pass through ready_, where emit_envelope() also places the
 * injected faults. Once ended_ is set, nothing new is queued or encoded, but frames already in
 * ready_ still go out.
 */
#include "l2_session.hpp"

#include <chrono>

#include <fmt/format.h>

#include "control_text.hpp"
#include "encode.hpp"

namespace ladderscope::sim {
namespace {

// A client this far behind is not reading; a relay would cut it off rather than buffer forever.
constexpr std::size_t slow_consumer_backlog = 100000;

}  // namespace

L2Session::L2Session(std::shared_ptr<MarketHub> hub, L2Settings settings)
    : hub_(std::move(hub)), settings_(settings), flood_kinds_(settings_.flood_mix) {}

// market_ is non-null exactly while this session is registered, so it doubles as the flag for
// having something to unwatch.
L2Session::~L2Session() {
  if (market_ != nullptr) hub_->unwatch(symbol_, *this);
}

void L2Session::on_text(std::string_view text) {
  const ClientRequest request = parse_client_text(text);
  switch (request.kind) {
    case ClientRequest::Kind::subscribe:
      subscribe(request.symbol);
      break;
    case ClientRequest::Kind::subscribe_luld:
      // Remembered even before a subscription, so that subscribe() can send the band along with
      // the first snapshot.
      band_wanted_ = true;
      if (market_ != nullptr) push(MarketMessage(market_->luld()));
      break;
    case ClientRequest::Kind::pong:
      break;
    case ClientRequest::Kind::unknown:
      push(Text{status_text("error", fmt::format("unknown action: {}", request.action))});
      break;
    case ClientRequest::Kind::not_json:
      push(Text{status_text("error", "expected a JSON object")});
      break;
  }
}

void L2Session::on_ping_due() {
  push(Text{ping_text()});
}

void L2Session::subscribe(const std::string& symbol) {
  if (market_ != nullptr) {
    // symbol_ still names the old market here; unwatching after the assignment below would look
    // under the wrong symbol.
    hub_->unwatch(symbol_, *this);
    // What was queued for the old symbol no longer matters; control texts still go out.
    std::erase_if(pending_,
                  [](const Pending& item) { return !std::holds_alternative<Text>(item); });
  }
  symbol_ = symbol;
  market_ = &hub_->watch(symbol_, *this);
  // The snapshot goes first because the depth rows that follow are changes to it. Sequence numbers
  // are not reset, so a second subscription carries on from the last one.
  push(MarketMessage(market_->snapshot()));
  if (auto info = market_->contract_info()) push(MarketMessage(std::move(*info)));
  if (auto status = market_->depth_status()) push(MarketMessage(std::move(*status)));
  push(MarketMessage(market_->rt_volume()));
  if (band_wanted_) push(MarketMessage(market_->luld()));
  push(Text{status_text("subscribed", fmt::format("subscribed to {}", symbol_))});
  // A flood of zero must not be queued: next_frame() decrements before it compares, so the
  // unsigned count would wrap.
  if (settings_.flood > 0) push(Flood{settings_.flood});
}

void L2Session::on_market_message(const MarketMessage& message) {
  if (std::holds_alternative<LuldMsg>(message) && !band_wanted_) return;
  push(message);
}

// The item that finds the backlog full is discarded together with the whole queue, and a drop
// frame takes their place behind what is already encoded. A flood counts as one item, however many
// envelopes it stands for.
void L2Session::push(Pending item) {
  if (ended_) return;
  if (pending_.size() >= slow_consumer_backlog) {
    ready_.push_back(OutFrame{OutFrame::Kind::drop, "slow consumer"});
    ended_ = true;
    pending_.clear();
  } else {
    pending_.push_back(std::move(item));
  }
  wake();
}

// Each kind of item yields at least one frame, so a call encodes at most one item. Extra frames
// from faults wait in ready_ and go out before the next item is touched.
std::optional<OutFrame> L2Session::next_frame() {
  while (ready_.empty() && !ended_ && !pending_.empty()) {
    Pending& front = pending_.front();
    if (auto* text = std::get_if<Text>(&front)) {
      ready_.push_back(OutFrame{OutFrame::Kind::text, std::move(text->text)});
      pending_.pop_front();
    } else if (auto* flood = std::get_if<Flood>(&front)) {
      const MarketMessage message = next_flood_message();
      // The flood stays at the front until used up, so messages queued behind it wait. With
      // remaining at 3, three passes send one envelope each and the third removes it.
      if (--flood->remaining == 0) pending_.pop_front();
      emit_envelope(message);
    } else {
      const MarketMessage message = std::move(std::get<MarketMessage>(front));
      pending_.pop_front();
      emit_envelope(message);
    }
  }
  if (ready_.empty()) return std::nullopt;
  OutFrame frame = std::move(ready_.front());
  ready_.pop_front();
  return frame;
}

// envelopes_ counts calls, not frames: the extra frames made here use sequence numbers but never
// bring another fault closer.
void L2Session::emit_envelope(const MarketMessage& message) {
  ready_.push_back(OutFrame{OutFrame::Kind::binary, encode_envelope(next_seq_++, message)});
  // Must come before the faults below, while back() is still the trade's own frame.
  if (const auto* trade = std::get_if<TradeMsg>(&message)) ready_.back().mark = trade->time;
  ++envelopes_;
  const FaultPlan& faults = settings_.faults;
  const auto every = [this](std::uint64_t n) { return n != 0 && envelopes_ % n == 0; };
  // With gap_every at 3, envelopes 1, 2 and 3 carry those numbers, 4 is skipped and the next
  // carries 5.
  if (every(faults.gap_every)) ++next_seq_;
  if (every(faults.garbage_every)) {
    // Stands for a message mangled on the way, so it uses up a sequence number.
    ready_.push_back(OutFrame{OutFrame::Kind::binary, undecodable_payload()});
    ++next_seq_;
  }
  if (faults.big_after != 0 && envelopes_ == faults.big_after) {
    ready_.push_back(
        OutFrame{OutFrame::Kind::binary,
                 encode_padded_status(next_seq_++, symbol_, "padded status", faults.big_size)});
  }
  if (faults.short_after != 0 && envelopes_ == faults.short_after) {
    // Announces 100 bytes, carries 10, then ends.
    std::string cut("\0\0\0\x64", 4);
    // The length of 4 is explicit because the prefix starts with zero bytes, which would otherwise
    // end the string at once.
    cut += encode_envelope(next_seq_++, message).substr(0, 10);
    ready_.push_back(OutFrame{OutFrame::Kind::binary, std::move(cut), true});
  }
  if (faults.stall_after != 0 && envelopes_ == faults.stall_after) {
    // Announces 1000 bytes, carries 10, then nothing more while the stream stays open.
    std::string stalled("\0\0\x03\xe8", 4);
    // The prefix is high byte first: 0x03e8 is 3 * 256 + 232 = 1000.
    stalled += encode_envelope(next_seq_++, message).substr(0, 10);
    ready_.push_back(OutFrame{OutFrame::Kind::binary, std::move(stalled), true, true});
  }
  if (faults.close_after != 0 && envelopes_ == faults.close_after) {
    ready_.push_back(
        OutFrame{OutFrame::Kind::close, fmt::format("closing after {} envelopes", envelopes_)});
    // Items still in pending_ are left there; next_frame() stops encoding as soon as this is set.
    ended_ = true;
  }
  if (faults.drop_after != 0 && envelopes_ == faults.drop_after) {
    ready_.push_back(
        OutFrame{OutFrame::Kind::drop, fmt::format("dropping after {} envelopes", envelopes_)});
    ended_ = true;
  }
}

// Relies on market_ being set, which holds because a flood is queued only after a subscription and
// erased when the symbol changes.
MarketMessage L2Session::next_flood_message() {
  ++flood_sent_;
  const std::uint64_t every = settings_.flood_snapshot_every;
  if (every != 0 && flood_sent_ % every == 0) return market_->snapshot();
  switch (flood_kinds_.next()) {
    case FloodMix::trade:
      return market_->flood_print(flood_sent_ % 2 == 0 ? Side::Bid : Side::Ask,
                                  std::chrono::system_clock::now());
    case FloodMix::rt_volume:
      return market_->rt_volume();
    case FloodMix::depth:
      break;
  }
  return next_flood_row();
}

MarketMessage L2Session::next_flood_row() {
  const auto& bids = market_->quotes(Side::Bid);
  const auto& asks = market_->quotes(Side::Ask);
  // Walks the bids, then the asks, then starts over. With 15 bids and 14 asks, cursor 15 gives ask
  // row 0 and cursor 29 gives bid row 0. The sizes are read afresh each time, so the position
  // stays in range as the book changes.
  const std::uint64_t at = flood_cursor_++ % (bids.size() + asks.size());
  if (at < bids.size()) return market_->current_row(Side::Bid, at);
  return market_->current_row(Side::Ask, at - bids.size());
}

}  // namespace ladderscope::sim
