// The real program under what a hostile user or a busy shell does to a process: ending signals
// during a recording, suspending from the keyboard and from outside, descriptors a child could
// inherit, and a flood of alert firings. Skipped without tmux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/viewer_fixture.hpp"

namespace ladderscope::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return {};
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;  // [0] state, [1] ppid, [2] pgrp, [3] session, [4] tty_nr
}

bool alive(pid_t pid) {
  const auto fields = stat_fields(pid);
  return !fields.empty() && fields[0] != "Z";
}

std::vector<std::string> descriptors(pid_t pid) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The open flags of `fd` in `pid`, as /proc shows them (octal).
long open_flags(pid_t pid, const std::string& fd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
  for (std::string key; in >> key;) {
    if (key == "flags:") {
      std::string octal;
      in >> octal;
      return std::stol(octal, nullptr, 8);
    }
  }
  return -1;
}

class HostileProcess : public ViewerAgainstRelaySim {
 protected:
  // The viewer of this test: the program's binary running in the test's folder.
  pid_t viewer_pid() const {
    const fs::path binary = fs::canonical(test_path("LADDERSCOPE_BIN"));
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      if (fs::read_symlink(entry.path() / "exe", error) != binary || error) continue;
      if (fs::read_symlink(entry.path() / "cwd", error) != dir_ || error) continue;
      return std::stoi(name);
    }
    return 0;
  }

  std::string status() const { return slurp(dir_ / "status"); }
  bool ended() const { return fs::exists(dir_ / "status"); }
};

// SIGTERM, SIGHUP and SIGINT while recording: the recording is a whole zstd frame, the terminal
// is given back, and the shell sees the signal's own status.
TEST_F(HostileProcess, EndingSignalsFinishTheRecordingRestoreTheTerminalAndEndAsTheSignal) {
  start_sim();
  struct Case {
    int signo;
    const char* status;
  };
  for (const Case c : {Case{SIGTERM, "143\n"}, Case{SIGHUP, "129\n"}, Case{SIGINT, "130\n"}}) {
    SCOPED_TRACE(::strsignal(c.signo));
    fs::remove(dir_ / "status");
    const std::string recording = path("run.lsr");
    fs::remove(recording);
    pane_.reset();  // one pane at a time
    start_viewer(relay_url(sim_->port()), "MCSW", "--record " + recording);
    ASSERT_TRUE(live("MCSW")) << pane_->screen();
    std::this_thread::sleep_for(1500ms);  // records queued since the last flush
    const pid_t pid = viewer_pid();
    ASSERT_GT(pid, 0);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, c.signo), 0);
    ASSERT_TRUE(eventually([&] { return ended(); }, slack * 10s)) << pane_->screen();
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(status(), c.status);
    EXPECT_FALSE(pane_->alternate_screen());
    EXPECT_TRUE(pane_->cursor_visible());
    EXPECT_EQ(std::system(("zstd -q -t " + recording).c_str()), 0) << "a whole zstd frame";
    std::cout << ::strsignal(c.signo) << ": status " << status().substr(0, 3) << " after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms, recording " << fs::file_size(recording) << " bytes" << std::endl;
  }
}

// Control-z, and SIGTSTP from outside, under an interactive shell as a user has it (a shell
// without job control leaves no one to stop for: the kernel drops SIGTSTP there). The terminal
// goes back to the shell while stopped, and after `fg` the program takes it again whole: raw
// keys, alternate screen, a full frame.
TEST_F(HostileProcess, SuspendGivesTheTerminalBackAndFgTakesItAgain) {
  start_sim();
  pane_ = std::make_unique<TmuxPane>(
      name_, "cd " + dir_.string() + " && env -i HOME=" + path("home") +
                 " PATH=/usr/bin:/bin TERM=tmux-256color PS1='$ ' bash --norc --noprofile -i");
  pane_->type(test_path("LADDERSCOPE_BIN") + " --host 127.0.0.1 --remote " +
              relay_url(sim_->port()) + " --log-file " + path("viewer.log") + " MCSW");
  pane_->send_keys("Enter");
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  const pid_t pid = viewer_pid();
  ASSERT_GT(pid, 0);

  for (const bool from_keyboard : {true, false}) {
    SCOPED_TRACE(from_keyboard ? "Control-z" : "kill -TSTP");
    if (from_keyboard) {
      pane_->send_keys("C-z");
    } else {
      ASSERT_EQ(::kill(pid, SIGTSTP), 0);
    }
    ASSERT_TRUE(eventually([&] { return stat_fields(pid).at(0) == "T"; }, slack * 5s))
        << "stopped:\n"
        << pane_->screen();
    EXPECT_FALSE(pane_->alternate_screen());
    EXPECT_TRUE(pane_->cursor_visible());

    pane_->type("fg");
    pane_->send_keys("Enter");
    ASSERT_TRUE(eventually([&] { return pane_->alternate_screen(); }, slack * 5s));
    EXPECT_TRUE(live("MCSW", slack * 5s)) << "a whole frame:\n" << pane_->screen();
    EXPECT_FALSE(pane_->cursor_visible());
    // Raw mode again: a key acts at once, without Enter.
    pane_->send_keys("-");
    EXPECT_TRUE(pane_->shows_within("Depth: 9", slack * 5s)) << pane_->screen();
    pane_->send_keys("+");
    EXPECT_TRUE(pane_->shows_within("Depth: 10", slack * 5s)) << pane_->screen();
  }
  pane_->send_keys("q");
  ASSERT_TRUE(eventually([&] { return !alive(pid); }, slack * 5s));
  pane_->type("echo $? > " + path("status"));
  pane_->send_keys("Enter");
  ASSERT_TRUE(eventually([&] { return !status().empty(); }, 5s));
  EXPECT_EQ(status(), "0\n");
  EXPECT_FALSE(pane_->alternate_screen());
  EXPECT_TRUE(pane_->cursor_visible());
}

// Every descriptor the viewer holds is close-on-exec, and the alert command runs with none of
// them, in a session of its own, with only the firing in its environment; at quit it is
// stopped. A flood of prints gives a line a second, not a line a print.
TEST_F(HostileProcess, TheAlertCommandInheritsNothingAndAFloodIsCountedNotLogged) {
  const std::string pids = path("pids");
  const std::string command = path("notify");
  std::ofstream(command) << "#!/bin/sh\necho $$ >> '" << pids << "'\nexec sleep 30\n";
  fs::permissions(command, fs::perms::owner_all);

  start_sim({"--flood", "200000", "--flood-mix", "trade=1"});
  const auto started = std::chrono::steady_clock::now();
  start_viewer(relay_url(sim_->port()), "MCSW",
               "--record " + path("run.lsr") + " --alert 'MCSW:price>=1' --alert 'print>=1'" +
                   " --alert-command " + command);
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  ASSERT_TRUE(eventually([&] { return !slurp(pids).empty(); }, slack * 15s));
  const pid_t child = std::stoi(slurp(pids));
  const pid_t pid = viewer_pid();
  ASSERT_GT(pid, 0);

  // The viewer's own descriptors: log, recording, sockets, epoll, eventfd, timerfd, pipes.
  const auto held = descriptors(pid);
  EXPECT_GT(held.size(), 5u);
  for (const auto& fd : held) {
    if (fd == "0" || fd == "1" || fd == "2") continue;
    std::error_code error;
    const auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd, error);
    EXPECT_NE(open_flags(pid, fd) & 02000000, 0)
        << "fd " << fd << " -> " << target.string() << " is not close-on-exec";
  }

  ASSERT_TRUE(eventually([&] { return descriptors(child).size() == 3; }, 5s));
  EXPECT_THAT(descriptors(child), ElementsAre("0", "1", "2"));
  const auto fields = stat_fields(child);
  ASSERT_GE(fields.size(), 5u);
  EXPECT_EQ(fields[3], std::to_string(child)) << "a session of its own";
  EXPECT_EQ(fields[4], "0") << "no controlling terminal";
  std::ifstream environ_file("/proc/" + std::to_string(child) + "/environ");
  std::vector<std::string> environment;
  for (std::string entry; std::getline(environ_file, entry, '\0');)
    if (!entry.starts_with("PWD=")) environment.push_back(entry);  // the script's shell sets it
  using ::testing::StartsWith;
  EXPECT_THAT(environment, ::testing::UnorderedElementsAre("LADDERSCOPE_ALERT_SYMBOL=MCSW",
                                                           StartsWith("LADDERSCOPE_ALERT_RULE="),
                                                           StartsWith("LADDERSCOPE_ALERT_VALUE=")));

  std::this_thread::sleep_for(3s);  // the flood goes on
  const std::string log = viewer_log();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  std::size_t print_lines = 0;
  for (std::size_t at = 0; (at = log.find("Alert MCSW print>=1 fired at", at)) != std::string::npos;
       ++at)
    ++print_lines;
  EXPECT_GE(print_lines, 1u);
  EXPECT_LE(print_lines, static_cast<std::size_t>(elapsed + 1)) << "at most one a second";
  EXPECT_THAT(log, HasSubstr(" more times)")) << "the flood is counted";
  std::cout << "print>=1 lines: " << print_lines << " in " << elapsed << " s; log " << log.size()
            << " bytes" << std::endl;

  quit_and_expect_terminal_back();
  EXPECT_TRUE(eventually([&] { return !alive(child); }, 5s)) << "stopped at quit";
  // Every run started is gone with the viewer: no relay connection is held open.
  std::istringstream started_pids(slurp(pids));
  for (pid_t run; started_pids >> run;) EXPECT_TRUE(eventually([&] { return !alive(run); }, 5s));
}

}  // namespace
}  // namespace ladderscope::testing
