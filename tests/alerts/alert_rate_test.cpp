// A flood of firings is counted, not shown one by one: each rule fires at most once a second,
// alerts write at most five lines a second, and the alert command is looked up once at start.
// The clock is handed in, so that a flood of a million prints takes no time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "alerts/alert_engine.hpp"
#include "alerts/alert_program.hpp"
#include "alerts/rate_limit.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clock that moves only when told.
struct ManualClock {
  AlertClock::time_point now{std::chrono::hours(1)};
  // The returned function reads this object on each call, so moving now forward is seen by the
  // engine at once. The clock must therefore outlive the engine and stay where it is; the tests
  // declare it first.
  std::function<AlertClock::time_point()> function() {
    return [this] { return now; };
  }
};

std::vector<std::string> values_of(const std::vector<AlertFiring>& firings) {
  std::vector<std::string> out;
  for (const auto& f : firings) out.push_back(f.rule + " " + f.value);
  return out;
}

// Each text must be a valid rule, since the parsed result is used without a check. A null lines
// sets the limit per rule without a shared line budget.
AlertEngine limited_engine(ManualClock& clock, std::shared_ptr<LineBudget> lines,
                           std::initializer_list<const char*> rules) {
  AlertEngine engine;
  engine.begin_symbol("MCSW");
  for (const char* text : rules) engine.add(*parse_alert_rule(text));
  engine.limit_rate(clock.function(), std::move(lines));
  return engine;
}

TEST(RateGate, LetsOneEventAPerIntervalThroughAndCountsTheRest) {
  RateGate gate(1s);
  const AlertClock::time_point start{std::chrono::hours(1)};
  struct Step {
    std::chrono::milliseconds at;
    bool admitted;
    std::uint64_t held_back;  // reported by an admitted event
  };
  // An interval runs from the last admitted event, and its end belongs to the next one: 1000 ms is
  // admitted and reports the two held back at 1 and 999 ms. The count then restarts, so 5000 ms
  // reports only the one from 1500 ms, and 6000 ms reports none.
  const Step steps[] = {{0ms, true, 0},     {1ms, false, 0},   {999ms, false, 0}, {1000ms, true, 2},
                        {1500ms, false, 0}, {5000ms, true, 1}, {6000ms, true, 0}};
  for (const Step& step : steps) {
    EXPECT_EQ(gate.admit(start + step.at), step.admitted) << step.at.count() << " ms";
    // The count is compared only after an admission; the zeros beside refused steps are fillers.
    if (step.admitted) {
      EXPECT_EQ(gate.held_back(), step.held_back) << step.at.count() << " ms";
    }
  }
}

TEST(LineBudget, FiveLinesInEachSecondTheRestDroppedAndCounted) {
  LineBudget budget(5);
  const AlertClock::time_point start{std::chrono::hours(1)};
  int written = 0;
  // All thousand calls fall within one millisecond. The first five are admitted and add 1 each,
  // which leaves 995 dropped.
  for (int i = 0; i < 1000; ++i) written += budget.admit(start + std::chrono::microseconds(i));
  EXPECT_EQ(written, 5);
  EXPECT_EQ(budget.take_dropped(), 995u);
  // Reading the count resets it.
  EXPECT_EQ(budget.take_dropped(), 0u);
  EXPECT_TRUE(budget.admit(start + 1s)) << "a new second, a new budget";
}

TEST(AlertRateLimit, AFloodOfPrintsFiresOncePerSecondAndCountsTheRestIntoTheNextLine) {
  ManualClock clock;
  auto engine = limited_engine(clock, nullptr, {"print>=1", "price>=100"});
  std::size_t fired = 0;
  // The clock stands still, so the first print fires and the other 999,999 are held back. At 50.0
  // the price rule stays out of it.
  for (int i = 0; i < 1'000'000; ++i) fired += engine.on_trade(50.0, 100);
  EXPECT_EQ(fired, 1u) << "one firing in the first second, not a million";
  clock.now += 1s;
  // The held-back count travels with the rule's next firing; it takes a new print to report it.
  EXPECT_EQ(engine.on_trade(50.0, 12'000), 1u);
  const auto unseen = engine.take_unseen();
  ASSERT_EQ(unseen.size(), 2u);
  EXPECT_EQ(alert_log_line(unseen[0]), "Alert MCSW print>=1 fired at 100")
      << "nothing held back: the line is as it always was";
  EXPECT_EQ(unseen[1].held_back, 999'999u);
  EXPECT_EQ(alert_log_line(unseen[1]),
            "Alert MCSW print>=1 fired at 12,000 (fired 999,999 more times)");

  // Each rule has its own second: a level rule reached now fires at once.
  EXPECT_EQ(engine.on_trade(100.0, 1), 1u) << "price>=100, while print>=1 waits";
  EXPECT_EQ(values_of(engine.take_unseen()), std::vector<std::string>{"price>=100 100.00"});
}

TEST(AlertRateLimit, LinesOverTheBudgetAreNotLoggedAndGoIntoTheRulesNextLine) {
  ManualClock clock;
  auto lines = std::make_shared<LineBudget>(5);
  // Sizes go down so that a print of 1 later matches only the last rule, the one whose line is
  // dropped here.
  auto engine = limited_engine(
      clock, lines,
      {"print>=7", "print>=6", "print>=5", "print>=4", "print>=3", "print>=2", "print>=1"});
  EXPECT_EQ(engine.on_trade(10.0, 100), 7u) << "every rule fires: banner and command";
  auto firings = engine.take_unseen();
  ASSERT_EQ(firings.size(), 7u);
  int logged = 0;
  // The budget decides only about lines: all seven firings are in the list, and logged tells which
  // ones may be written.
  for (const auto& f : firings) logged += f.logged;
  EXPECT_EQ(logged, 5) << "five lines a second in all";
  EXPECT_FALSE(firings[6].logged) << firings[6].rule;

  clock.now += 1s;
  // A second later both the rule's own limit and the line budget have room again.
  EXPECT_EQ(engine.on_trade(10.0, 1), 1u);
  firings = engine.take_unseen();
  ASSERT_EQ(firings.size(), 1u);
  EXPECT_TRUE(firings[0].logged);
  EXPECT_EQ(alert_log_line(firings[0]), "Alert MCSW print>=1 fired at 1 (fired 1 more times)")
      << "the firing whose line was dropped is counted into the rule's next line";
}

TEST(AlertRateLimit, WithoutALimitEveryFiringGoesThrough) {
  AlertEngine engine;
  engine.begin_symbol("MCSW");
  engine.add(*parse_alert_rule("print>=1"));
  // Without limit_rate, ten prints in a row give ten firings.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(engine.on_trade(1.0, 5), 1u);
}

// Provides a bin directory with an executable file, a file that cannot be executed and a
// subdirectory.
class ProgramDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("ladderscope-program-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    // The temporary stream closes at the end of the statement, so the file exists before its
    // permissions are set.
    std::ofstream(dir_ / "bin" / "notify") << "#!/bin/sh\n";
    fs::permissions(dir_ / "bin" / "notify", fs::perms::owner_all);
    std::ofstream(dir_ / "bin" / "plain") << "text\n";
    fs::permissions(dir_ / "bin" / "plain", fs::perms::owner_read | fs::perms::owner_write);
    // Directories normally carry execute bits as well, so a check of those bits alone would accept
    // this one.
    fs::create_directories(dir_ / "bin" / "folder");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ProgramDir, TheAlertCommandMustBeAnExecutableFileFoundAtStart) {
  const std::string bin = (dir_ / "bin").string();
  // The first entry does not exist, so the search has to go on to the second.
  const std::string path_list = "/nonexistent:" + bin;
  struct Case {
    std::string name;
    const char* path_list;
    std::string found;  // empty: refused
  };
  // A name without a slash needs the path list, so notify with a null list is refused. A full path
  // is found with no list at all.
  const Case cases[] = {
      {"notify", path_list.c_str(), bin + "/notify"},
      {bin + "/notify", nullptr, bin + "/notify"},
      {"notify", "/nonexistent", ""},
      {"notify", nullptr, ""},
      {"plain", path_list.c_str(), ""},  // not executable
      {bin + "/plain", nullptr, ""},
      {"folder", path_list.c_str(), ""},  // a directory
      {bin + "/folder", nullptr, ""},
      {bin + "/missing", nullptr, ""},
      {"", path_list.c_str(), ""},
  };
  for (const auto& c : cases) {
    const auto found = find_alert_program(c.name, c.path_list);
    if (c.found.empty()) {
      // The message is evaluated only if the check fails, so found is dereferenced only when it
      // holds a path.
      EXPECT_FALSE(found) << c.name << " was accepted as " << *found;
    } else {
      ASSERT_TRUE(found) << c.name << ": " << found.error().describe();
      EXPECT_EQ(*found, c.found);
    }
  }
}

}  // namespace
}  // namespace ladderscope
