/*
 * Checks logging from the directive text to the bytes on disk: how a filter picks a level for a
 * target, how key values in URLs are hidden, and when a log file is opened, emptied or refused.
 * The filter and URL tests are plain calls with no shared state. The LogFile tests use a directory
 * per process and reset the process-wide logging after each test. Tests that write records open
 * the file, install a filter, log through named loggers and read the file back; the others look at
 * the result of open_file and at what is left on disk.
 */
#include "log/logging.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/filter.hpp"

namespace ladderscope::log {
namespace {

using spdlog::level::level_enum;
namespace fs = std::filesystem;

TEST(LogFilter, PrefixMatchingLongestTargetWins) {
  struct Case {
    const char* directives;
    const char* target;
    level_enum expected;
  };
  // Targets match by plain prefix, not by "::" segments, so "ladderscope" also covers
  // "ladderscope_tui". A directive without a target is the fallback, and without one an unmatched
  // target is off. The order of directives matters only for the same target, where the later one
  // wins: debug, then error, gives err.
  const Case cases[] = {
      {"ladderscope=info", "ladderscope::ws_client", spdlog::level::info},
      {"ladderscope=info", "ladderscope_tui", spdlog::level::info},
      {"ladderscope=info", "other", spdlog::level::off},
      {"warn,ladderscope=debug", "other", spdlog::level::warn},
      {"ladderscope=info,ladderscope::quic_client=trace", "ladderscope::quic_client",
       spdlog::level::trace},
      {"ladderscope::quic_client=trace,ladderscope=info", "ladderscope::ws_client",
       spdlog::level::info},
      {"ladderscope=debug,ladderscope=error", "ladderscope_tui", spdlog::level::err},
      {" ladderscope = WARN ", "ladderscope::luld", spdlog::level::warn},
      {"ladderscope=off", "ladderscope::ibkr", spdlog::level::off},
      {"", "ladderscope", spdlog::level::off},
  };
  for (const auto& c : cases) {
    LogFilter filter;
    // add_list returns the directives it rejected, so an empty result means the whole list was
    // accepted. The empty list counts as accepted too.
    EXPECT_TRUE(filter.add_list(c.directives).empty()) << c.directives;
    EXPECT_EQ(filter.level_for(c.target), c.expected) << c.directives << " / " << c.target;
  }
}

TEST(LogFilter, InvalidDirectivesAreReportedAndSkipped) {
  LogFilter filter;
  // Splitting at the commas gives six pieces. The empty one is dropped without a report; an
  // unknown level, a missing target and a bare word that is no level are returned in their order.
  // The bare "debug" and the ibkr directive still take effect.
  const auto invalid = filter.add_list("ladderscope=loud,,=info,debug,ladderscope::ibkr=trace,x");
  EXPECT_THAT(invalid, ::testing::ElementsAre("ladderscope=loud", "=info", "x"));
  EXPECT_EQ(filter.level_for("ladderscope::ibkr"), spdlog::level::trace);
  // Falls through to the bare "debug": the rejected "ladderscope=loud" must leave no entry behind,
  // or it would match this target first.
  EXPECT_EQ(filter.level_for("ladderscope::luld"), spdlog::level::debug);

  const auto error = LogFilter().add("ladderscope=verbose");
  ASSERT_FALSE(error);
  EXPECT_THAT(error.error().text(), ::testing::HasSubstr("\"verbose\" is not a level"));
}

TEST(MaskApiKey, MasksEveryApiKeyValueAndNothingElse) {
  // The parameter name has to match as a whole, so my_api_key is left alone. A value ends at "&"
  // or "#", each repeated key is masked, and an empty value gets no stars.
  const std::pair<const char*, const char*> cases[] = {
      {"wss://h/api/ws/l2?api_key=s3cret", "wss://h/api/ws/l2?api_key=****"},
      {"wss://h/x?a=1&api_key=s3cret&b=2", "wss://h/x?a=1&api_key=****&b=2"},
      {"wss://h/x?api_key=one&api_key=two", "wss://h/x?api_key=****&api_key=****"},
      {"wss://h/x?api_key=k#frag", "wss://h/x?api_key=****#frag"},
      {"wss://h/x?my_api_key=k&api_key=", "wss://h/x?my_api_key=k&api_key="},
      {"quic://h:4433", "quic://h:4433"},
      {"wss://h/x?", "wss://h/x?"},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(mask_api_key(url), masked) << url;
}

// Gives each test an empty directory and takes the logging down again, since an opened file and an
// installed filter would otherwise carry over into the next test.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override {
    // Comes before the removal, so that logging is reset while its directory still exists.
    reset();
    fs::remove_all(dir_);
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The process id keeps test processes that run side by side apart. Tests within one process
  // share the name, which works because TearDown deletes the directory each time.
  fs::path dir_ = fs::temp_directory_path() / ("ladderscope-log-" + std::to_string(::getpid()));
  // Built from dir_, so it has to stay declared after it: members are initialised in declaration
  // order.
  fs::path path_ = dir_ / "test.log";
};

TEST_F(LogFile, WritesOneLinePerRecordInTheFixedLayoutAtOnce) {
  auto early = get("ladderscope::ws_client");  // taken before install: updated in place
  ASSERT_TRUE(open_file(path_.string()));
  LogFilter filter;
  ASSERT_TRUE(filter.add("ladderscope=trace"));
  install(filter);

  early->info("connected to {}", "relay");
  get("ladderscope_tui")->warn("a warning");
  get("ladderscope::quic_client")->error("an error");
  get("ladderscope::ibkr")->debug("detail");
  get("ladderscope::luld")->trace("noise");
  get("elsewhere")->error("not ours");

  // Read without any flush or shutdown: records are written as they happen.
  const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z";
  // MatchesRegex has to match the whole text, so this also proves that the "elsewhere" record is
  // absent: no directive matches it. Level names are right-aligned to five characters, hence two
  // spaces before INFO and WARN but one before ERROR.
  EXPECT_THAT(read(path_),
              ::testing::MatchesRegex(time + "  INFO ladderscope::ws_client: connected to relay\n" +
                                      time + "  WARN ladderscope_tui: a warning\n" + time +
                                      " ERROR ladderscope::quic_client: an error\n" + time +
                                      " DEBUG ladderscope::ibkr: detail\n" + time +
                                      " TRACE ladderscope::luld: noise\n"));
}

TEST_F(LogFile, FilterLevelsApplyPerTarget) {
  ASSERT_TRUE(open_file(path_.string()));
  LogFilter filter;
  ASSERT_TRUE(filter.add("ladderscope=warn"));
  install(filter);
  get("ladderscope::ws_client")->info("hidden");
  get("ladderscope::ws_client")->warn("shown");
  EXPECT_THAT(read(path_), ::testing::HasSubstr("WARN ladderscope::ws_client: shown\n"));
  EXPECT_THAT(read(path_), ::testing::Not(::testing::HasSubstr("hidden")));
}

TEST_F(LogFile, OpeningTruncatesAndUsesTheUmask) {
  {
    // The inner scope closes the stream, so the old text is on disk before open_file runs;
    // otherwise a late flush could bring it back after the truncation.
    std::ofstream old(path_);
    old << "yesterday's log\n";
  }
  // The umask belongs to the whole process. It is pinned so that the expected mode does not depend
  // on who runs the tests, and put back for those that follow. With 022, group and others lose
  // write access, which leaves 0644.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(open_file(path_.string()));
  const auto fresh = dir_ / "fresh.log";
  ASSERT_TRUE(open_file(fresh.string()));
  ::umask(old_mask);
  EXPECT_EQ(fs::file_size(path_), 0u);
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(LogFile, ASymbolicLinkIsNeverFollowed) {
  const auto target = dir_ / "someone-elses-file";
  {
    std::ofstream keep(target);
    keep << "precious\n";
  }
  // The target exists and is writable here, so an open that followed the link would succeed and
  // empty it. That is why the content is compared as well as the error.
  fs::create_symlink(target, path_);
  const auto status = open_file(path_.string());
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().describe(), ::testing::HasSubstr("symbolic link"));
  EXPECT_EQ(read(target), "precious\n");
}

TEST_F(LogFile, UnwritablePathGivesTheSystemError) {
  // The parent directory does not exist and is not created on the way, so the system's own text
  // for the failure has to come through.
  const auto status = open_file((dir_ / "missing" / "x.log").string());
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().describe(), ::testing::HasSubstr("No such file or directory"));
}

// A symbol or a name from a file or a peer must not forge a log line or drive a terminal that
// shows the log.
TEST_F(LogFile, ControlCharactersInAMessageAreEscapedOthersUntouched) {
  ASSERT_TRUE(open_file(path_.string()));
  LogFilter filter;
  ASSERT_TRUE(filter.add("ladderscope=info"));
  install(filter);
  const auto logger = get("ladderscope::replay");
  // The argument holds a line break with a complete fake record behind it, then a terminal title
  // sequence. All of it must stay inside the one real record.
  logger->info("No recording of {} in x",
               "AB\n2026-01-01T00:00:00.000000Z  INFO forged\x1b]0;t\x07");
  logger->info("Switching symbol: {} -> {}", "ABAT", "BRK.B \u00c9t\u00e9 \\x41");
  const std::string log = read(path_);
  EXPECT_THAT(log, ::testing::HasSubstr(
                       " INFO ladderscope::replay: No recording of "
                       "AB\\n2026-01-01T00:00:00.000000Z  INFO forged\\x1b]0;t\\x07 in x\n"));
  EXPECT_THAT(log, ::testing::HasSubstr(
                       " INFO ladderscope::replay: Switching symbol: ABAT -> BRK.B \u00c9t\u00e9 "
                       "\\x41\n"));
  // Two records were logged, so a third line break would mean that the one in the argument got
  // through unescaped.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

// A FIFO would hold the start-up until a reader came, a device would take the log anywhere.
TEST_F(LogFile, APathThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const auto fifo = dir_ / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto reader_held = dir_ / "read-fifo.log";
  ASSERT_EQ(::mkfifo(reader_held.c_str(), 0600), 0);
  // With a reader present, opening a FIFO for writing succeeds at once, even without blocking. A
  // refusal that relied on the open failing would miss this case, so the file type itself has to
  // decide.
  const int reader = ::open(reader_held.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const fs::path& path : {fifo, reader_held, dir_, fs::path("/dev/null")}) {
    const auto status = open_file(path.string());
    ASSERT_FALSE(status) << path;
    EXPECT_EQ(status.error().describe(),
              "Cannot create the log file " + path.string() + ": it is not a regular file");
  }
  ::close(reader);
}

// The default path is shared by every user of the machine: the first one's file stands in the
// way of the second, who is told why and what to do.
TEST_F(LogFile, AFileOfAnotherUserNamesTheCauseAndTheWayOut) {
  // The child process switches to another user id, which only root may do.
  if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
  {
    std::ofstream first(path_);
    first << "the first user's log\n";
  }
  ::chmod(path_.c_str(), 0644);
  ::chmod(dir_.c_str(), 0755);
  // Carries the child's result back as text: an assertion that failed in the child would not be
  // recorded in the parent's test run.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group is changed first, because after setuid the process would no longer have the right to
  // do it. Exit code 3 marks a failed switch. The child leaves through _exit, so it never runs the
  // fixture's TearDown, which would delete the directory under the parent.
  if (child == 0) {
    // The second user: nobody.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const auto status = open_file(path_.string());
    const std::string text = status ? "opened" : status.error().describe();
    (void)!::write(pipe_ends[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[512];
  // Reads until end of file, which comes only once every write end is closed. The parent has
  // closed its own above; left open, it would make this loop wait forever.
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int child_status = 0;
  ASSERT_EQ(::waitpid(child, &child_status, 0), child);
  // Checked before the text, so that a failed user switch shows up as such and not as a wrong
  // message.
  ASSERT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << child_status;
  // Mode 0755 on the directory lets the second user reach the file, and 0644 denies writing to it,
  // so ownership is the cause to be named.
  EXPECT_EQ(text, "Cannot create the log file " + path_.string() +
                      ": it is owned by another user; choose another path with --log-file");
  EXPECT_EQ(read(path_), "the first user's log\n");
}

}  // namespace
}  // namespace ladderscope::log
