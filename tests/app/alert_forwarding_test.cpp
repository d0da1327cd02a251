// Alerts from the records a session receives to what the trader sees outside the screen: the
// INFO line and one run of the alert command per firing, with the firing in its environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/alert_command.hpp"
#include "app/alert_setup.hpp"
#include "app/feed_session.hpp"
#include "support/log_capture.hpp"
#include "tui/state.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("ladderscope-alerts-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  // An executable shell script named `name` with `body`.
  fs::path script(const std::string& name, const std::string& body) const {
    const fs::path file = path_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }

 private:
  fs::path path_;
};

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool eventually_true(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits until `file` has `count` lines; its lines then.
std::vector<std::string> wait_for_lines(const fs::path& file, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (lines_of(file).size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  return lines_of(file);
}

TEST(AlertForwarding, QuotesPrintsAndTheBandFireOnceEachWithTheLogAndTheCommand) {
  testing::LogCapture log;
  TempDir dir;
  const fs::path out = dir.path() / "runs.txt";
  // Several runs may overlap: each appends one line in a single write.
  const fs::path command = dir.script("notify",
                                      "line=\"$LADDERSCOPE_ALERT_SYMBOL|$LADDERSCOPE_ALERT_RULE|"
                                      "$LADDERSCOPE_ALERT_VALUE|$*\"\necho \"$line\" >> '" +
                                          out.string() + "'\n");
  Args args;
  args.alerts = {*parse_alert_rule("bid>=10.02"), *parse_alert_rule("print>=1000"),
                 *parse_alert_rule("ACME:luld<=1%"), *parse_alert_rule("OTHER:price>=1")};
  args.alert_command = command.string();
  {
    SessionContext context{{}, {}};
    context.alerts = make_alert_engine(args, "ACME");
    asio::io_context io;
    tui::TuiState state = tui::make_state("ACME", 10, false, false);
    share_run_items(state, context, "ACME");
    auto [senders, channels] = make_feed_channels(io.get_executor());
    auto depth_tx = std::move(senders.depth);
    auto trade_tx = std::move(senders.trades);
    auto band_tx = std::move(senders.band);
    { const FeedSenders others = std::move(senders); }  // their channels end at once
    fold_into(state, io.get_executor(), std::move(channels), nullptr, session::BandForm::Relay);
    asio::co_spawn(
        io,
        [depth = std::move(depth_tx), trades = std::move(trade_tx),
         band = std::move(band_tx)]() -> asio::awaitable<void> {
          // Each record named before it is awaited: g++ 12 mishandles awaited temporaries.
          const std::vector<DepthUpdate> rows{
              {0, "", Operation::Insert, Side::Ask, 10.05, 100},
              {0, "", Operation::Insert, Side::Bid, 10.01, 100},
              {0, "", Operation::Update, Side::Bid, 10.02, 100},  // fires
              {0, "", Operation::Update, Side::Bid, 10.03, 100},  // still above: quiet
          };
          for (DepthUpdate row : rows) {
            auto sent = depth.send(std::move(row));
            co_await std::move(sent);
          }
          const std::vector<TradeUpdate> prints{{"t1", 10.04, 1'000, "X"},  // fires
                                                {"t2", 10.04, 999, "X"}};
          for (TradeUpdate print : prints) {
            auto sent = trades.send(std::move(print));
            co_await std::move(sent);
          }
          LuldUpdate limits{10.10, 9.00};  // 0.6 % above the last price: fires
          auto sent = band.send(std::move(limits));
          co_await std::move(sent);
        },
        asio::detached);
    io.run();
    EXPECT_EQ(state.alerts->value.take_unseen().size(), 3u);
  }  // the engine and its command go; the runs already started finish on their own

  std::vector<std::string> runs = wait_for_lines(out, 3);
  std::sort(runs.begin(), runs.end());
  EXPECT_THAT(runs, ElementsAre("ACME|bid>=10.02|10.02|", "ACME|luld<=1%|0.60%|",
                                "ACME|print>=1000|1,000|"));
  EXPECT_TRUE(log.wait_for("Alert ACME luld<=1% fired at 0.60%"));
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("INFO ladderscope::alerts: Alert ACME bid>=10.02 fired at 10.02"));
  EXPECT_THAT(text, HasSubstr("Alert ACME print>=1000 fired at 1,000"));
  EXPECT_EQ(text.find("OTHER"), std::string::npos);
}

TEST(AlertCommand, AFailureIsAWarningAndNothingElse) {
  testing::LogCapture log;
  TempDir dir;
  const AlertFiring firing{"ACME", "price>=1", "1.00", 1};
  {
    AlertCommand failing(dir.script("fail", "exit 3\n").string());
    failing.run(firing);
    EXPECT_TRUE(log.wait_for("failed with status 3"));
  }
  {
    AlertCommand missing((dir.path() / "no-such-program").string());
    missing.run(firing);
    EXPECT_TRUE(log.wait_for("could not start: No such file or directory"));
  }
  EXPECT_THAT(log.text(), HasSubstr("WARN ladderscope::alerts: Alert command "));
}

TEST(AlertCommand, TheEnvironmentHoldsTheFiringAndNothingElse) {
  const AlertFiring firing{"BRK.B", "spread>=0.05", "0.0600", 7};
  EXPECT_THAT(alert_environment(firing),
              ElementsAre("LADDERSCOPE_ALERT_SYMBOL=BRK.B", "LADDERSCOPE_ALERT_RULE=spread>=0.05",
                          "LADDERSCOPE_ALERT_VALUE=0.0600"));
  // A symbol out of a recording's session name carries no control byte to the command.
  const AlertFiring forged{"X\x1b]0;T\x07\nLADDERSCOPE_ALERT_RULE=x", "price>=1", "1.0000", 8};
  EXPECT_EQ(alert_environment(forged).front(),
            "LADDERSCOPE_ALERT_SYMBOL=X\\x1b]0;T\\x07\\nLADDERSCOPE_ALERT_RULE=x");
}

// What the kernel says of a process: its fields after the command name.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return {};  // gone
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;  // [0] state, [1] ppid, [2] pgrp, [3] session, [4] tty_nr
}

std::vector<std::string> open_descriptors(pid_t pid) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// What `pid` was started with, but PWD, which the shell running the script sets itself.
std::vector<std::string> environment_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> out;
  for (std::string entry; std::getline(in, entry, '\0');)
    if (!entry.starts_with("PWD=")) out.push_back(entry);
  return out;
}

// The program `pid` runs now, as the kernel names it (with a newline).
std::string command_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return name;
}

bool alive(pid_t pid) {
  const auto fields = stat_fields(pid);
  return !fields.empty() && fields[0] != "Z";
}

// Runs that write their pid to `pids` and then wait (the shell replaced by sleep, so that what
// is looked at is the run itself).
fs::path sleeper(const TempDir& dir, const fs::path& pids, const std::string& before = "") {
  return dir.script("sleeper", before + "echo $$ >> '" + pids.string() + "'\nexec sleep 30\n");
}

TEST(AlertCommand, ARunHasItsOwnSessionNoTerminalOnlyStandardDescriptorsAndTheFiring) {
  TempDir dir;
  const fs::path pids = dir.path() / "pids";
  // Open without close-on-exec here: the run must not get it all the same.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  {
    AlertCommand command(sleeper(dir, pids).string());
    command.run({"ACME", "price>=1", "1.00", 1});
    const auto lines = wait_for_lines(pids, 1);
    ASSERT_EQ(lines.size(), 1u);
    const pid_t pid = std::stoi(lines[0]);
    // Looked at once the shell is sleep: the shell itself holds the script open while it reads.
    ASSERT_TRUE(eventually_true([&] { return command_name(pid) == "sleep\n"; }));
    ASSERT_TRUE(eventually_true([&] { return environment_of(pid).size() == 3; }));
    EXPECT_THAT(open_descriptors(pid), ElementsAre("0", "1", "2"));
    for (const char* fd : {"0", "1", "2"})
      EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "fd" / fd), "/dev/null");
    const auto fields = stat_fields(pid);
    ASSERT_GE(fields.size(), 5u);
    EXPECT_EQ(fields[3], std::to_string(pid)) << "the leader of a session of its own";
    EXPECT_EQ(fields[4], "0") << "no controlling terminal";
    EXPECT_THAT(environment_of(pid),  // in the order the script's shell keeps them
                ::testing::UnorderedElementsAre("LADDERSCOPE_ALERT_SYMBOL=ACME",
                                                "LADDERSCOPE_ALERT_RULE=price>=1",
                                                "LADDERSCOPE_ALERT_VALUE=1.00"));
  }  // quitting stops the run
  ::close(leaky);
}

TEST(AlertCommand, ARunPastItsTimeIsStoppedEvenIfItIgnoresSigterm) {
  testing::LogCapture log;
  TempDir dir;
  const fs::path pids = dir.path() / "pids";
  AlertCommand::Limits limits;
  limits.run_time = 300ms;
  limits.grace = 300ms;
  AlertCommand command(sleeper(dir, pids, "trap '' TERM\n").string(), limits);
  command.run({"ACME", "price>=1", "1.00", 1});
  const auto lines = wait_for_lines(pids, 1);
  ASSERT_EQ(lines.size(), 1u);
  const pid_t pid = std::stoi(lines[0]);
  EXPECT_TRUE(log.wait_for("still running after 0.3 s: stopped"));
  EXPECT_TRUE(eventually_true([&] { return !alive(pid); })) << "SIGKILL after the grace";
  // The cap is free again: a later firing runs.
  command.run({"ACME", "price>=1", "1.00", 2});
  EXPECT_EQ(wait_for_lines(pids, 2).size(), 2u);
}

TEST(AlertCommand, QuittingDropsTheQueuedRunsAndStopsTheRunningOnes) {
  testing::LogCapture log;
  TempDir dir;
  const fs::path pids = dir.path() / "pids";
  std::vector<std::string> started;
  {
    AlertCommand command(sleeper(dir, pids).string());
    for (std::uint64_t i = 1; i <= 20; ++i) command.run({"ACME", "print>=1", "100", i});
    started = wait_for_lines(pids, AlertCommand::max_running);
    ASSERT_EQ(started.size(), AlertCommand::max_running) << "the cap holds";
  }
  EXPECT_TRUE(log.wait_for("Alert command not run for 12 queued alerts: quitting"));
  EXPECT_EQ(lines_of(pids).size(), AlertCommand::max_running) << "nothing started at quit";
  for (const auto& line : started) {
    const pid_t pid = std::stoi(line);
    EXPECT_TRUE(eventually_true([&] { return !alive(pid); })) << pid << " got SIGTERM";
  }
}

}  // namespace
}  // namespace ladderscope
