#include "tui/view.hpp"

namespace ladderscope::tui {

void copy_book(const L2Book& book, std::size_t depth, BookView& view) {
  view.symbol = book.symbol();
  view.depth = depth;
  view.bid_count = book.bid_count();
  view.ask_count = book.ask_count();
  view.spread = book.spread();
  view.update_count = book.update_count();
  view.bids = book.aggregate(Side::Bid, depth);
  view.asks = book.aggregate(Side::Ask, depth);
}

}  // namespace ladderscope::tui
