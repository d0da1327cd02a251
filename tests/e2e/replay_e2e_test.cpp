// A recording replayed by the real program in tmux: the keys steer it, the title follows,
// a symbol switch moves between the file's sessions, and the end stays on screen until q.
#include "record/recording_file.hpp"
#include "viewer_fixture.hpp"

namespace ladderscope::testing {
namespace {

class ReplayInTmux : public ViewerAgainstRelaySim {
 protected:
  // ABAT for a minute of records 100 ms apart, then NBLX for half a second.
  std::string write_recording() {
    const std::string file = path("market.lsr");
    record::Header header{.program = "test", .source = "ws", .started_unix_ns = 0};
    auto writer = record::FileWriter::create(file, header);
    EXPECT_TRUE(writer);
    std::int64_t at = 0;
    const auto put = [&](record::Record record) {
      EXPECT_TRUE(writer->write(record::Entry{at, std::move(record)}));
    };
    for (const auto& [symbol, records] : {std::pair{"ABAT", 600}, {"NBLX", 5}}) {
      EXPECT_TRUE(writer->write(record::SegmentStart{at, symbol, "ws"}));
      put(record::ConnectionChange{true});
      for (int i = 0; i < records; ++i, at += 100'000'000) {
        put(DepthUpdate{i % 5, "ARCA", Operation::Update, Side::Bid, 10.0 - (i % 5) * 0.01, 100});
        put(DepthUpdate{i % 5, "NSDQ", Operation::Update, Side::Ask, 10.02 + (i % 5) * 0.01, 200});
        if (i % 10 == 0) put(TradeUpdate{"09:30:01", 10.01, 100 + i, "EDGX"});
      }
    }
    EXPECT_TRUE(writer->finish());
    return file;
  }
};

TEST_F(ReplayInTmux, KeysSteerTheReplayAndTheEndStaysUntilQ) {
  const std::string file = write_recording();
  // The relay URL is never contacted: a replay touches no network.
  start_viewer(relay_url(9), "", "--replay " + file);
  ASSERT_TRUE(pane_->shows_within(" ABAT L2 Book | REPLAY 1x ", 10s * slack)) << pane_->screen();
  pane_->send_keys("Space");
  ASSERT_TRUE(pane_->shows_within(" ABAT L2 Book | REPLAY PAUSED ", 5s * slack)) << pane_->screen();
  pane_->send_keys("Space");
  pane_->type(">>");
  ASSERT_TRUE(pane_->shows_within(" ABAT L2 Book | REPLAY 4x ", 5s * slack)) << pane_->screen();
  EXPECT_TRUE(pane_->shows("09:30:01"));  // the recorded print time

  pane_->type("/zzz");
  pane_->send_keys("Enter");
  ASSERT_TRUE(pane_->shows_within("| No recording of ZZZ", 5s * slack)) << pane_->screen();
  pane_->type("/nblx");
  pane_->send_keys("Enter");
  ASSERT_TRUE(pane_->shows_within(" NBLX L2 Book | REPLAY 4x", 5s * slack)) << pane_->screen();
  ASSERT_TRUE(pane_->shows_within("| End of replay", 10s * slack)) << pane_->screen();
  EXPECT_TRUE(pane_->shows("NBLX L2 | Depth: "));
  quit_and_expect_terminal_back();
  EXPECT_NE(viewer_log().find("INFO ladderscope::replay: End of replay"), std::string::npos)
      << viewer_log();
}

}  // namespace
}  // namespace ladderscope::testing
