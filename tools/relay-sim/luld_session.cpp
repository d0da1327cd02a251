/*
 * Queues JSON texts for one connection: the band at each subscription, later band messages from
 * the hub, and pings. Market messages of other kinds are ignored, and next_frame() hands the texts
 * out in arrival order.
 */
#include "luld_session.hpp"

#include "control_text.hpp"

namespace ladderscope::sim {

LuldSession::LuldSession(std::shared_ptr<MarketHub> hub) : hub_(std::move(hub)) {}

LuldSession::~LuldSession() {
  if (watching_) hub_->unwatch(symbol_, *this);
}

void LuldSession::on_text(std::string_view text) {
  const ClientRequest request = parse_client_text(text);
  if (request.kind != ClientRequest::Kind::subscribe) return;  // pongs and the rest: nothing to do
  // Has to run while symbol_ still holds the old name. Subscribing to the same symbol again also
  // goes through here, and sends the current band anew.
  if (watching_) hub_->unwatch(symbol_, *this);
  symbol_ = request.symbol;
  const LuldMsg band = hub_->watch(symbol_, *this).luld();
  watching_ = true;
  push_text(band_text(band.limit_up, band.limit_down));
}

void LuldSession::on_ping_due() {
  push_text(ping_text());
}

void LuldSession::on_market_message(const MarketMessage& message) {
  if (const auto* band = std::get_if<LuldMsg>(&message))
    push_text(band_text(band->limit_up, band->limit_down));
}

void LuldSession::push_text(std::string text) {
  texts_.push_back(std::move(text));
  wake();
}

std::optional<OutFrame> LuldSession::next_frame() {
  if (texts_.empty()) return std::nullopt;
  OutFrame frame{OutFrame::Kind::text, std::move(texts_.front())};
  texts_.pop_front();
  return frame;
}

}  // namespace ladderscope::sim
