// What TWS says, in, and the one status line, out: refusals, its link and farms, the
// re-subscriptions and the wait before a reconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "broker/broker_status.hpp"
#include "broker/reconnect_delay.hpp"

namespace ladderscope::ibkr {
namespace {

using namespace std::chrono_literals;
using Clock = BrokerStatus::Clock;

// Every event in the tables happens at this fixed instant and the status is read at it too, so no
// time-based expiry can alter a line. Only the pacing test reads the status at a later time.
const Clock::time_point t0 = Clock::time_point(1000s);

// One event and the whole status line expected after it. An empty line means that nothing is to be
// shown, not that the check is skipped.
struct Step {
  std::function<void(BrokerStatus&)> event;
  std::string line;  // the line after the event
};

// Reports a TWS message at t0. The default text is a marker: none of the lines expected from calls
// that omit it contain it, so those conditions must be worded from the code alone, while refusals
// quote the text they are given.
void message(BrokerStatus& status, Stream stream, int code, std::string_view text = "text") {
  status.on_message(stream, code, text, t0);
}

// The steps of a case act on one status, so each expected line also covers what earlier steps left
// behind. In the farm case 2103 and 2157 show together, 2104 removes just the first, and 2158 the
// second.
TEST(BrokerStatus, EachConditionShowsWhileItHoldsAndClearsWithItsEnd) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the last case the length counts after escaping: the title grows to 16 bytes, and with 143
  // x's makes 159, so the é would fill bytes 160 and 161.
  const std::vector<Case> cases = {
      {"start-up notices say nothing",
       {{[](auto& s) {
           // Six messages form one step, so only the line after the last is compared. Two of these
           // codes, 2104 and 2158, clear a broken farm in a later case; here there is nothing to
           // clear.
           for (int code : {2104, 2106, 2158, 2107, 2108, 2119}) message(s, Stream::Session, code);
         },
         ""}}},
      {"a depth refusal before any row",
       {{[](auto& s) {
           // This text has no final full stop, so the line gains one before the advice. The 10189
           // text below already ends in one and must not get a second.
           message(s, Stream::Depth, 10092,
                   "Deep market data is not supported for this combination of security "
                   "type/exchange");
         },
         "TWS refused depth (10092): Deep market data is not supported for this combination of "
         "security type/exchange. Check the account's market depth permissions."}}},
      {"an error after rows writes nothing",
       {{[](auto& s) { s.on_data(Stream::Depth); }, ""},
        {[](auto& s) { message(s, Stream::Depth, 354, "Not subscribed"); }, ""}}},
      {"prints and market data refusals follow the depth text",
       {{[](auto& s) { message(s, Stream::Depth, 309, "Max number (3) of market depth requests"); },
         "TWS refused depth (309): Max number (3) of market depth requests. Close another depth "
         "window: TWS serves only a few at once."},
        {[](auto& s) { message(s, Stream::Prints, 10189, "Failed to request tick-by-tick data."); },
         "TWS refused depth (309): Max number (3) of market depth requests. Close another depth "
         "window: TWS serves only a few at once.; TWS refused prints (10189): Failed to request "
         "tick-by-tick data."}}},
      {"market data refusal; a notice that is no refusal says nothing",
       {{[](auto& s) { message(s, Stream::MarketData, 10167, "Displaying delayed data"); }, ""},
        {[](auto& s) { message(s, Stream::MarketData, 10089, "Needs API subscription"); },
         "TWS refused market data (10089): Needs API subscription."}}},
      {"TWS's link, lost and restored with data kept",
       {{[](auto& s) { message(s, Stream::Session, 1100); }, "TWS lost its link to IB (1100)"},
        {[](auto& s) { message(s, Stream::Session, 1102); }, ""}}},
      {"farms break and come back, each by its own code",
       {{[](auto& s) { message(s, Stream::Session, 2103); }, "Market data farm broken (2103)"},
        {[](auto& s) { message(s, Stream::Session, 2157); },
         "Market data farm broken (2103); Security definition farm broken (2157)"},
        {[](auto& s) { message(s, Stream::Session, 2104); },
         "Security definition farm broken (2157)"},
        {[](auto& s) { message(s, Stream::Session, 2158); }, ""},
        {[](auto& s) { message(s, Stream::Session, 2110); },
         "TWS link to its server broken (2110)"},
        {[](auto& s) { message(s, Stream::Session, 1102); }, ""}}},
      {"a competing session until data flows",
       {{[](auto& s) { message(s, Stream::Depth, 10197); },
         "No market data during a competing session (10197)"},
        {[](auto& s) { s.on_data(Stream::Prints); }, ""}}},
      {"a halt shows until the new request's first row",
       {{[](auto& s) { s.on_data(Stream::Depth); }, ""},
        {[](auto& s) { s.on_resubscribing(316); }, "Re-subscribing after 316"},
        {[](auto& s) { s.on_data(Stream::Prints); }, "Re-subscribing after 316"},
        {[](auto& s) { s.on_data(Stream::Depth); }, ""}}},
      {"data lost: the refusals of the old requests go with them",
       {{[](auto& s) { message(s, Stream::Prints, 10190, "Max tick-by-tick requests"); },
         "TWS refused prints (10190): Max tick-by-tick requests."},
        {[](auto& s) { message(s, Stream::Session, 1100); },
         "TWS refused prints (10190): Max tick-by-tick requests.; TWS lost its link to IB (1100)"},
        {[](auto& s) {
           // The line is compared only after both calls: by then the prints refusal and the 1100
           // notice must be gone. With 1102 no re-subscription follows, and the line just empties.
           message(s, Stream::Session, 1101);
           s.on_resubscribing(1101);
         },
         "Re-subscribing after 1101"}}},
      {"a lost connection leaves only the reconnect's wait",
       {{[](auto& s) { message(s, Stream::Session, 1300); },
         "TWS port changed, connection being dropped (1300)"},
        {[](auto& s) {
           // The loss must also remove the 1300 notice, leaving only the wait. The next step
           // passes no seconds, which drops "in 12s" but keeps the attempt number.
           s.on_connection_lost();
           s.on_reconnect_wait(12, 3);
         },
         "TWS connection lost, reconnecting in 12s (attempt 3)"},
        {[](auto& s) { s.on_reconnect_wait(std::nullopt, 3); },
         "TWS connection lost, reconnecting (attempt 3)"},
        {[](auto& s) { s.on_connected(); }, ""}}},
      {"outside text is escaped and bounded",
       {{[](auto& s) {
           // The cut falls inside the two bytes of the é: it goes whole.
           message(s, Stream::Depth, 200,
                   "\x1b]0;title\x07" + std::string(143, 'x') + "\xc3\xa9" + std::string(500, 'y'));
         },
         "TWS refused depth (200): \\x1b]0;title\\x07" + std::string(143, 'x') +
             "... Check the symbol."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh status for each case keeps conditions from leaking into the next one.
    BrokerStatus status;
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      c.steps[k].event(status);
      // A mismatch doesn't stop the case, so one wrong step can make later ones fail too; look at
      // the lowest step number first.
      EXPECT_EQ(status.text(t0), c.steps[k].line) << "after step " << k;
    }
  }
}

TEST(BrokerStatus, PacingShowsForAWhileAfterTheLastWarning) {
  BrokerStatus status;
  status.on_message(Stream::Session, 100, "Max rate of messages per second has been exceeded", t0);
  EXPECT_EQ(status.text(t0 + 1s), "TWS pacing: too many messages (100)");
  // The end is exclusive: at exactly pacing_shown_for after the warning the notice is gone, with
  // no further event needed to clear it.
  EXPECT_EQ(status.text(t0 + pacing_shown_for), "");
}

// Attempts count from 1. The fifth would double 40 to 80 and is held at 60, and the sixth shows
// that the cap stays.
TEST(ReconnectDelay, FiveSecondsThenDoublingUpToAMinute) {
  const std::vector<int> expected = {5, 10, 20, 40, 60, 60};
  for (int attempt = 1; attempt <= 6; ++attempt) {
    EXPECT_EQ(reconnect_delay(attempt).count(), expected[attempt - 1]) << "attempt " << attempt;
  }
}

}  // namespace
}  // namespace ladderscope::ibkr
