// The fold: batches applied under the one lock (one version step and one wake-up per batch),
// the band read as its source gives it, and the rules fed.
#include <gtest/gtest.h>

#include <poll.h>

#include <boost/asio/io_context.hpp>

#include "alerts/alert_rule.hpp"
#include "feed/channels.hpp"
#include "session/fold.hpp"

namespace ladderscope::session {
namespace {

namespace asio = boost::asio;

// The zero timeout makes this a check and not a wait. Polling reads nothing from the descriptor,
// so asking does not lower the signal.
bool raised(const async::WakeSignal& wake) {
  pollfd fd{wake.fd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1;
}

// Nothing runs in the background: the fold advances when a test calls poll() or run() on io, so
// items can be queued first.
struct Folding : ::testing::Test {
  asio::io_context io;
  SharedMarket market = make_market("ACME");
  std::shared_ptr<async::WakeSignal> wake = std::make_shared<async::WakeSignal>();
  SharedGuarded<AlertEngine> alerts = make_guarded<AlertEngine>();

  // Gives the fold the receiving ends and hands back the sending ends; the channels stay open
  // while the caller keeps them.
  FeedSenders start(BandForm form, bool connected = false) {
    auto [senders, channels] = make_feed_channels(io.get_executor());
    channels.connected->store(connected);
    fold(io.get_executor(), std::move(channels), FoldTarget{market, wake, nullptr, alerts, form});
    return std::move(senders);
  }
};

TEST_F(Folding, WhatIsBufferedIsAppliedAsOneBatchWithOneWakeUp) {
  FeedSenders senders = start(BandForm::Relay);
  for (int i = 0; i < 50; ++i) {
    DepthUpdate row{i, "", Operation::Insert, Side::Bid, 10.0 - i * 0.01, 100};
    ASSERT_EQ(senders.depth.try_send(row), async::TrySend::sent);
  }
  RtVolumeUpdate figures{1'000, 10.0};
  ASSERT_EQ(senders.rt_volume.try_send(figures), async::TrySend::sent);
  // Read before poll() so that the difference counts the fold's steps alone: one for the 50 rows
  // and one for the volume figures, so 2 and not 51.
  const auto before = market->mutex.version();
  io.poll();
  EXPECT_EQ(market->value.book.update_count(), 50u);
  EXPECT_EQ(market->value.volume, 1'000);
  // One batch per channel that had something: the frame copies whole batches.
  EXPECT_EQ(market->mutex.version() - before, 2u);
  EXPECT_TRUE(raised(*wake));
  // Without this the check below would still see the first wake-up.
  wake->lower();
  io.poll();
  EXPECT_FALSE(raised(*wake)) << "nothing new, no wake-up";
}

// A replay's records are cut into the history's columns by their recorded times, whatever
// the time they are folded at; the stale check keeps reading the arrival time.
TEST_F(Folding, AReplaysHistoryIsCutByTheRecordedTime) {
  auto [senders, channels] = make_feed_channels(io.get_executor());
  channels.recorded_times = std::make_shared<RecordedTimes>(0);
  const auto recorded = channels.recorded_times;
  fold(io.get_executor(), std::move(channels), FoldTarget{market, wake, nullptr, alerts});
  // All sent before the fold runs, as a replay at max reads ahead: one batch per channel.
  const std::int64_t seconds[] = {100, 101, 103};
  for (const std::int64_t at : seconds) {
    recorded->put(RecordedTimes::Kind::depth, at * 1'000'000'000);
    DepthUpdate row{0, "", Operation::Update, Side::Bid, 10.00, 100 * at};
    ASSERT_EQ(senders.depth.try_send(row), async::TrySend::sent);
    recorded->put(RecordedTimes::Kind::trade, at * 1'000'000'000);
    TradeUpdate print{"", 10.00, 5, "", Aggressor::None};
    ASSERT_EQ(senders.trades.try_send(print), async::TrySend::sent);
  }
  io.poll();
  const DepthHistory& history = market->value.history;
  ASSERT_EQ(history.columns().size(), 3u);  // seconds 100, 101 and 102, which had none
  // Counted from the first record, as the live run the replay recorded counted them.
  EXPECT_EQ(history.columns().front().index, 0);
  EXPECT_EQ(history.open_column(market->value.book).index, 3);
  ASSERT_EQ(history.prints().size(), 3u);
  EXPECT_EQ(history.prints().back().at, 3'000'000'000);
  EXPECT_GT(market->value.last_depth_at, 0);
  EXPECT_NE(market->value.last_depth_at, 103'000'000'000);
}

TEST_F(Folding, ARelayBandIsActiveUntilItsChannelEndsWhileTheRelayIsDown) {
  {
    FeedSenders senders = start(BandForm::Relay, /*connected=*/false);
    LuldUpdate band{10.5, 9.5};
    ASSERT_EQ(senders.band.try_send(band), async::TrySend::sent);
    io.poll();
    EXPECT_TRUE(market->value.luld_active);
    EXPECT_EQ(market->value.limit_up, 10.5);
  }
  // The block above destroyed the senders, which ends the channels; run() then carries the fold to
  // its end.
  io.run();
  EXPECT_FALSE(market->value.luld_active);
  EXPECT_EQ(market->value.limit_up, 10.5) << "the limits stay as they were";
}

TEST_F(Folding, ABrokerBandGivesLimitsAndFeedsTheRulesButNeverMakesTheBandActive) {
  alerts->value.begin_symbol("ACME");
  alerts->value.add(*parse_alert_rule("bid>=10.00"));
  {
    FeedSenders senders = start(BandForm::Broker, /*connected=*/true);
    LuldUpdate band{10.5, 9.5};
    ASSERT_EQ(senders.band.try_send(band), async::TrySend::sent);
    // The bid of 10.01 meets the bid>=10.00 rule, hence the single alert expected below.
    DepthUpdate row{0, "", Operation::Insert, Side::Bid, 10.01, 100};
    ASSERT_EQ(senders.depth.try_send(row), async::TrySend::sent);
  }
  // Both items were queued before the senders went away and must still be applied.
  io.run();
  EXPECT_FALSE(market->value.luld_active);
  EXPECT_EQ(market->value.limit_down, 9.5);
  EXPECT_EQ(alerts->value.take_unseen().size(), 1u) << "the quote reached the rules";
}

}  // namespace
}  // namespace ladderscope::session
