// The real binary, run as a user would: exit statuses and what it prints.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "record/recording_file.hpp"
#include "support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The status is the exit status, or -1 when the program was ended by a signal. A binary that could
// not be executed shows up as 127.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// An empty file and one that cannot be opened both give an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test its own directory, holding the home, the captured output and whatever files the
// test writes. The name has only the process id in it, so tests in one process reuse the same
// path, and TearDown must empty it for the next one.
class Binary : public ::testing::Test {
 protected:
  // Creating home_ creates its parent dir_ too, which run() needs for its output files.
  void SetUp() override { fs::create_directories(home_); }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program with HOME pointing at an empty temporary directory.
  Outcome run(std::vector<std::string> args) {
    // Output goes to files, so the parent can wait for the child without draining a pipe, however
    // much it prints. Both are truncated at the start of a run, so an Outcome never mixes two
    // runs.
    const auto out_path = dir_ / "stdout";
    const auto err_path = dir_ / "stderr";
    std::string program = ladderscope::testing::test_path("LADDERSCOPE_BIN");
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::setenv("HOME", home_.c_str(), 1);
      ::unsetenv("SPDLOG_LEVEL");
      ::unsetenv("XDG_CONFIG_HOME");
      // execv wants pointers to mutable characters and a null at the end. The pointers refer to
      // `program` and `args`, which is why both are non-const strings of this function's own.
      std::vector<char*> argv{program.data()};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    // The files are read after the wait, since their contents are complete only once the child has
    // ended.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_path), slurp(err_path)};
  }

  // Members are initialised in the order they are declared: dir_ has to stay first, because home_
  // and log_ are built from it.
  fs::path dir_ = fs::temp_directory_path() / ("ladderscope-cli-" + std::to_string(::getpid()));
  fs::path home_ = dir_ / "home";
  std::string log_ = (dir_ / "viewer.log").string();
};

TEST_F(Binary, HelpAndVersion) {
  auto help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Level II market depth viewer"));
  EXPECT_THAT(help.out,
              HasSubstr(R"(Transport protocol: "ws" (WebSocket), "quic", or "direct" (IBKR))"));
  EXPECT_EQ(help.err, "");

  auto version = run({"-V"});
  EXPECT_EQ(version.status, 0);
  // MatchesRegex has to match the whole text, so the output must end right after the eight hex
  // digits, the parenthesis and one newline, as in "0.5.27 (0a1b2c3d)".
  EXPECT_THAT(version.out, MatchesRegex(".*0\\.5\\.27 \\([0-9a-f]{8}\\)\n"));
}

TEST_F(Binary, UsageErrorsEndWithStatusTwo) {
  // In order: a port one above the 16-bit maximum of 65535, a client id that is no number, two
  // symbols, an unknown option, a flag given twice, and a flag followed by a word, which is left
  // over as a second symbol.
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "65536", "ABAT"},
      {"--client-id", "abc", "ABAT"},
      {"ABAT", "MSFT"},
      {"--bogus", "ABAT"},
      {"--chart", "--chart", "ABAT"},
      {"ABAT", "--luld-enabled", "true"},
  };
  for (const auto& args : cases) {
    const auto outcome = run(args);
    EXPECT_EQ(outcome.status, 2) << args[0];
    EXPECT_THAT(outcome.err, HasSubstr("Usage:")) << args[0];
    EXPECT_EQ(outcome.out, "") << args[0];
  }
}

TEST_F(Binary, MissingSymbolTouchesNoLogFile) {
  // The command line itself is well formed, hence status 1 rather than the 2 of a usage error.
  // Naming a log file shows that the symbol is checked before the log is opened.
  const auto outcome = run({"--log-file", log_});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Error: Symbol is required. Usage: ladderscope-tui ABAT\n");
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(Binary, StartUpErrorsEndWithStatusOne) {
  auto unwritable = run({"--log-file", (dir_ / "no" / "such" / "dir.log").string(), "ABAT"});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_THAT(unwritable.err, StartsWith("Error: "));
  EXPECT_THAT(unwritable.err, HasSubstr("No such file or directory"));

  // A link at the log path (the default one is in a shared directory) is refused, and what
  // it points to is left as it was.
  const auto victim = dir_ / "victim";
  { std::ofstream(victim) << "keep\n"; }
  // The link leads to a file with known contents, so both appending to it and truncating it
  // through the link would show in the comparison below.
  const auto link = dir_ / "linked.log";
  fs::create_symlink(victim, link);
  auto linked = run({"--log-file", link.string(), "ABAT"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_THAT(linked.err, StartsWith("Error: "));
  EXPECT_THAT(linked.err, HasSubstr("symbolic link"));
  EXPECT_EQ(slurp(victim), "keep\n");

  auto bad_level = run({"--log-file", log_, "--log-level", "verbose", "ABAT"});
  EXPECT_EQ(bad_level.status, 1);
  EXPECT_THAT(bad_level.err, StartsWith("Error: "));
  // An unknown level is found after the log file is created but before anything is written to it.
  // This is an ASSERT because file_size throws when the file is missing.
  ASSERT_TRUE(fs::exists(log_));
  EXPECT_EQ(fs::file_size(log_), 0u);
}

// Recording and replay refuse what they cannot do before the screen opens: stdout stays empty.
TEST_F(Binary, RecordingAndReplayStartUpErrorsEndWithStatusOne) {
  namespace record = ladderscope::record;
  // Writes a minimal finished recording: a header and the start of one ABAT segment. The version
  // is a parameter so that the same code can make a file from a later format.
  const auto write_recording = [&](const std::string& name, std::int64_t version) {
    const std::string path = (dir_ / name).string();
    record::Header header{.version = version, .program = "9.9.9 (00000000)", .source = "ws"};
    auto writer = record::FileWriter::create(path, header);
    EXPECT_TRUE(writer);
    EXPECT_TRUE(writer->write(record::SegmentStart{0, "ABAT", "ws"}));
    EXPECT_TRUE(writer->finish());
    return path;
  };
  const std::string good = write_recording("good.lsr", record::format_version);
  const std::string newer = write_recording("newer.lsr", record::format_version + 1);
  const std::string foreign = (dir_ / "notes.txt").string();
  std::ofstream(foreign) << "not a recording\n";

  // `error` may be the whole message or a part of it, as for the missing file, so it is looked for
  // as a substring and the "Error: " prefix is checked separately.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The `good` file is readable and holds ABAT alone, so the "msft" case fails on the symbol and
  // not on the file. The message names MSFT: the symbol is upper-cased before the search.
  const std::vector<Case> cases = {
      {{"--replay", foreign}, "Error: " + foreign + " is not a recording of this program\n"},
      {{"--replay", newer},
       "Error: " + newer + " is a recording of format version " +
           std::to_string(record::format_version + 1) + ", newer than this program reads (" +
           std::to_string(record::format_version) + "); it was made by version 9.9.9 (00000000)\n"},
      {{"--replay", (dir_ / "missing.lsr").string()}, "No such file or directory"},
      {{"--replay", good, "msft"}, "Error: No recording of MSFT in " + good + "\n"},
      {{"--record", (dir_ / "no" / "dir.lsr").string(), "ABAT"},
       "Error: cannot record to " + (dir_ / "no" / "dir.lsr").string() +
           ": No such file or directory\n"},
      {{"--record", (dir_ / "r.lsr").string(), "--replay", good},
       "Error: --record and --replay cannot be used together\n"},
  };
  for (const Case& c : cases) {
    // The loopback host keeps a case that slips past its refusal from connecting to another
    // machine.
    std::vector<std::string> args = {"--host", "127.0.0.1", "--log-file", log_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run(args);
    // The label is args[1], the path, because args[0] is the same option in several cases. Each
    // case therefore needs at least two arguments.
    EXPECT_EQ(outcome.status, 1) << c.args[1];
    EXPECT_THAT(outcome.err, HasSubstr(c.error));
    EXPECT_THAT(outcome.err, StartsWith("Error: "));
    EXPECT_EQ(outcome.out, "") << c.args[1];
  }
}

// Files a hostile user points the program at: each refused before the screen opens with its
// reason on standard error (control characters escaped), status 1; none is waited on.
TEST_F(Binary, ABadPreferencesFileEndsTheRunBeforeAnythingOpensAndAGoodOneCanBePrinted) {
  // The default place under HOME; run() unsets XDG_CONFIG_HOME so that the caller's own setting
  // cannot move it.
  const fs::path mine = home_ / ".config/ladderscope-tui/preferences.toml";
  fs::create_directories(mine.parent_path());
  std::ofstream(mine) << "[views]\nchart = true\n\n[keys]\n";
  const std::string other = (dir_ / "other.toml").string();
  std::ofstream(other) << "theme = \"dark\"\n[views]\nwalls = maybe\n";

  const Outcome bad = run({"--preferences", other, "--log-file", log_, "ABAT"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, StartsWith("Error: " + other + " line 3: "));
  EXPECT_EQ(bad.out, "");
  EXPECT_FALSE(fs::exists(log_)) << "the log was opened before the preferences were checked";

  const Outcome missing = run({"--preferences", (dir_ / "none.toml").string(), "ABAT"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: " + (dir_ / "none.toml").string() + ": no such file\n");

  // The default file's views, the command line over them, printed as a file that reads back.
  const Outcome printed = run({"--print-preferences", "--luld-enabled"});
  EXPECT_EQ(printed.status, 0) << printed.err;
  // Three sources meet here: chart comes from the default file, luld from the command line, and
  // walls is set by neither and keeps its default. The leading newline ties each match to the
  // start of a line.
  EXPECT_THAT(printed.out, HasSubstr("\nchart = true\n"));
  EXPECT_THAT(printed.out, HasSubstr("\nluld = true\n"));
  EXPECT_THAT(printed.out, HasSubstr("\nwalls = false\n"));
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next run. That run leaves out --luld-enabled: equal output means luld came back from the file,
  // along with the rest.
  std::ofstream(other) << printed.out;
  const Outcome reread = run({"--preferences", other, "--print-preferences"});
  EXPECT_EQ(reread.status, 0) << reread.err;
  EXPECT_EQ(reread.out, printed.out);

  std::ofstream(other) << "\ntheme = \"solarized\"\n";
  const Outcome theme = run({"--preferences", other, "ABAT"});
  EXPECT_EQ(theme.status, 1);
  EXPECT_THAT(theme.err, StartsWith("Error: " + other + " line 2: unknown theme 'solarized'"));

  // No --preferences this time: a broken default file ends the run just as a named one does.
  std::ofstream(mine) << "[views]\nchart = 1\n";
  const Outcome broken_default = run({"--log-file", log_, "ABAT"});
  EXPECT_EQ(broken_default.status, 1);
  EXPECT_THAT(broken_default.err,
              StartsWith("Error: " + mine.string() + " line 2: views.chart must be true or false"));
}

TEST_F(Binary, HostileStartUpFilesAreRefusedAtOnce) {
  namespace record = ladderscope::record;
  const std::string good = (dir_ / "good.lsr").string();
  {
    auto writer =
        record::FileWriter::create(good, record::Header{.program = "test", .source = "ws"});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(record::SegmentStart{0, "ABAT", "ws"}));
    ASSERT_TRUE(writer->finish());
  }
  const std::string fifo = (dir_ / "fifo").string();
  // Nobody ever opens the other end. A plain blocking open of this FIFO would wait forever, and as
  // run() has no time limit, the test would hang rather than fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // `--replay <(cat good.lsr)`: a pipe the program inherits, holding a whole recording.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  {
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Nothing reads while this writes, so the recording has to fit in the pipe's buffer; a much
    // larger one would block here.
    ASSERT_EQ(::write(pipe_ends[1], bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // Descriptors from pipe() stay open across exec, so the number means the same pipe in the child.
  // The ends must stay open until the loop is done.
  const std::string piped = "/dev/fd/" + std::to_string(pipe_ends[0]);
  const std::string link = (dir_ / "link.lsr").string();
  fs::create_symlink(good, link);

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // In the symbol case the text is upper-cased first and escaped afterwards: the "x" turns into
  // "X", while the escapes for the control bytes keep their lower-case "\x1b" and "\n".
  const std::vector<Case> cases = {
      {{"--replay", fifo}, "Error: " + fifo + " is not a regular file\n"},
      {{"--replay", piped}, "Error: " + piped + " is not a regular file\n"},
      {{"--replay", "/dev/zero"}, "Error: /dev/zero is not a regular file\n"},
      {{"--replay", good, "\x1b]0;x\x07\x1b[2J\nAB"},
       "Error: No recording of \\x1b]0;X\\x07\\x1b[2J\\nAB in " + good + "\n"},
      {{"--record", link, "ABAT"},
       "Error: " + link + " is a symbolic link; recordings never follow one\n"},
      {{"--record", fifo, "ABAT"}, "Error: " + fifo + " is not a regular file\n"},
      {{"--record", "/dev/null", "ABAT"}, "Error: /dev/null is not a regular file\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--host", "127.0.0.1", "--log-file", log_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 1) << c.args[1];
    // The whole text is compared, so a raw control byte anywhere in the message fails the case.
    EXPECT_EQ(outcome.err, c.error);
    EXPECT_EQ(outcome.out, "") << c.args[1];
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);

  const Outcome fifo_log = run({"--host", "127.0.0.1", "--log-file", fifo, "ABAT"});
  EXPECT_EQ(fifo_log.status, 1);
  EXPECT_EQ(fifo_log.err,
            "Error: Cannot create the log file " + fifo + ": it is not a regular file\n");
  EXPECT_EQ(fifo_log.out, "");
}

}  // namespace

namespace {

// The program with standard output on a pipe whose reader is gone, as after `| head` has
// exited; what it wrote to standard error and how it ended.
struct PipeOutcome {
  int status = -1;  // exit status, or -1
  int signal = 0;   // the signal that ended it, or 0
  std::string err;
};
// Standard error comes back through a second pipe. If a pipe cannot be made, the result keeps
// status -1, which matches no expected status.
PipeOutcome run_into_closed_pipe(const fs::path& home, std::vector<std::string> args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  int err_fds[2];
  if (::pipe(err_fds) != 0) return {};
  ::close(pipe_fds[0]);  // nobody reads
  std::string program = ladderscope::testing::test_path("LADDERSCOPE_BIN");
  // The read end has to be closed before the fork: a copy inherited by the child would count as a
  // reader, and its writes would succeed.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(err_fds[1], 2);
    ::setenv("HOME", home.c_str(), 1);
    std::vector<char*> argv{program.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ::close(err_fds[1]);
  std::string err;
  char buffer[4096];
  // Reading ends when the last write end is closed, which is why the parent closed its own copy
  // first. It comes before waitpid because a child blocked on a full pipe would never exit.
  for (ssize_t got; (got = ::read(err_fds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, got);
  ::close(err_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit with status 1 gives {1, 0}; death by SIGPIPE gives {-1, SIGPIPE}. The two are kept
  // apart so that the test can tell an error from a kill.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
          err};
}

}  // namespace

// Output that is not a terminal gets no screen: the program says so and ends with status 1,
// and a pipe closed under it is an error, never SIGPIPE. Options that only print still print.
TEST_F(Binary, OutputThatIsNoTerminalIsRefusedBeforeAnyEscapeSequence) {
  const auto to_file = run({"--log-file", log_, "--host", "127.0.0.1", "ABAT"});
  EXPECT_EQ(to_file.status, 1);
  EXPECT_EQ(to_file.out, "") << "not one escape sequence";
  EXPECT_THAT(to_file.err, StartsWith("Error: standard output is not a terminal"));

  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // The first case is refused with status 1; the two that only print must end with 0 even though
  // nobody can read what they print.
  const Case cases[] = {
      {{"--log-file", log_, "--host", "127.0.0.1", "ABAT"}, 1},
      {{"--help"}, 0},
      {{"--version"}, 0},
  };
  for (const auto& c : cases) {
    const auto piped = run_into_closed_pipe(home_, c.args);
    EXPECT_EQ(piped.signal, 0) << c.args[0] << ": ended by signal " << piped.signal;
    EXPECT_EQ(piped.status, c.status) << c.args[0] << "\n" << piped.err;
  }
}

// An alert command that cannot run is refused at start, as a bad rule is.
TEST_F(Binary, AnAlertCommandThatCannotRunIsRefusedAtStart) {
  const auto script = dir_ / "notify";
  { std::ofstream(script) << "#!/bin/sh\n"; }
  // Readable and writable but not executable: the file exists, yet cannot be run.
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  // The status of a bad rule is the yardstick for the commands below, so the two refusals must
  // agree whatever the number is. It must not be 0, or the comparison would accept a normal exit.
  const auto bad_rule = run({"--log-file", log_, "--alert", "price>>1", "ABAT"});
  ASSERT_NE(bad_rule.status, 0);
  // Four ways to fail: a bare name that is not found, a file without execute permission, a path to
  // nothing, and a directory, whose execute bits do not make it a program.
  for (const std::string& command : {std::string("no-such-alert-program-here"), script.string(),
                                     (dir_ / "missing").string(), dir_.string()}) {
    const auto outcome = run({"--log-file", log_, "--alert-command", command, "ABAT"});
    EXPECT_EQ(outcome.status, bad_rule.status) << command;
    EXPECT_THAT(outcome.err, HasSubstr("--alert-command")) << command;
    EXPECT_EQ(outcome.out, "") << command;
  }
}
