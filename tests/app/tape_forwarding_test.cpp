// The fold reads each print's aggressor from the book as it stands when the print
// arrives, and keeps the session's delta.
#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/feed_session.hpp"
#include "tui/state.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;

TEST(TradeForwarding, EachPrintTakesItsSideFromTheBookAndTheDeltaRunsOn) {
  asio::io_context io;
  tui::TuiState state = tui::make_state("ACME", 10, false, false);
  auto [senders, channels] = make_feed_channels(io.get_executor());
  auto depth_tx = std::move(senders.depth);
  auto trade_tx = std::move(senders.trades);
  { const FeedSenders others = std::move(senders); }  // their channels end at once
  fold_into(state, io.get_executor(), std::move(channels), nullptr, session::BandForm::Relay);

  asio::co_spawn(
      io,
      [depth = std::move(depth_tx)]() -> asio::awaitable<void> {
        // Each record named before it is awaited: g++ 12 mishandles awaited temporaries.
        for (const Side side : {Side::Bid, Side::Ask}) {
          DepthUpdate row{0, "", Operation::Insert, side, side == Side::Bid ? 10.00 : 10.05, 100};
          auto sent = depth.send(std::move(row));
          co_await std::move(sent);
        }
      },
      asio::detached);
  io.poll();  // the book as it stands before the prints
  asio::co_spawn(
      io,
      [trades = std::move(trade_tx)]() -> asio::awaitable<void> {
        const std::vector<TradeUpdate> prints{{"t1", 10.05, 300, "X"},
                                              {"t2", 10.00, 100, "X"},
                                              {"t3", 10.02, 5'000, "X"},
                                              {"t4", 10.10, 50, "X"}};
        for (TradeUpdate print : prints) {
          auto sent = trades.send(std::move(print));
          co_await std::move(sent);
        }
      },
      asio::detached);
  io.run();

  std::vector<Aggressor> sides;
  for (const auto& trade : state.market->value.trades) sides.push_back(trade.aggressor);
  EXPECT_EQ(sides, (std::vector<Aggressor>{Aggressor::Buy, Aggressor::Sell, Aggressor::None,
                                           Aggressor::Buy}));
  EXPECT_EQ(state.market->value.tape_delta, 300 - 100 + 50);
}

}  // namespace
}  // namespace ladderscope
