/*
 * Checks how settings become a transport, what start-up logs or refuses, and how the symbol loop
 * runs one session after another until a quit or an error. Scripted answers take the place of real
 * sessions, so the loop's choices can be read from the recorded calls. Most tests let start_up
 * open a log file in a temporary directory, hand its args and symbol to the loop where one is run,
 * and then read the file back. Logging is shared by the whole process, so tests that start up
 * repeatedly reset it between cases.
 */
#include "app/symbol_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/startup.hpp"
#include "log/logging.hpp"
#include "unicode.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A temporary directory holding the log file; logging is reset afterwards.
class WithLog : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  // The reset comes before the removal, so that logging has let go of the file when its directory
  // is deleted.
  void TearDown() override {
    log::reset();
    fs::remove_all(dir_);
  }
  // Reads the whole file afresh on each call. A file that cannot be opened gives an empty string,
  // so a check that some text is absent proves something only next to one that finds text.
  std::string log_text() {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  Args args_with_log() {
    Args args;
    // Lower case on purpose: start_up is expected to return it as ABAT.
    args.symbol = "abat";
    args.log_file = log_path_.string();
    return args;
  }
  // The process id keeps test processes running at the same time out of each other's directory.
  fs::path dir_ = fs::temp_directory_path() / ("ladderscope-loop-" + std::to_string(::getpid()));
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path log_path_ = dir_ / "viewer.log";
};

// Records every session it is asked to run and answers with the scripted actions.
struct ScriptedSessions {
  struct Call {
    Transport transport;
    std::string url;
    std::string symbol;
  };
  std::deque<Result<TuiAction>> script;
  std::vector<Call> calls;

  // The returned function keeps a pointer to this object, which must therefore outlive it.
  SessionRunner runner() {
    return [this](Transport transport, const std::string& url, const std::string& symbol,
                  const Args&) -> Result<TuiAction> {
      // Recorded before the answer is taken, so a session that ends in an error is counted too.
      calls.push_back({transport, url, symbol});
      // The script needs one answer for each session the loop starts, because front() on an empty
      // deque is undefined.
      auto next = std::move(script.front());
      script.pop_front();
      return next;
    };
  }
};

TEST(TransportChoice, SelectorIsExactAndCaseSensitive) {
  struct Case {
    const char* protocol;
    bool direct;
    Transport expected;
  };
  // The direct flag beats the protocol, so "quic" with the flag set gives Direct. Without it only
  // the exact words count: "QUIC" and "direct " with its trailing space both fall back to
  // WebSocket.
  const Case cases[] = {
      {"ws", false, Transport::WebSocket},  {"quic", false, Transport::Quic},
      {"direct", false, Transport::Direct}, {"QUIC", false, Transport::WebSocket},
      {"tcp", false, Transport::WebSocket}, {"", false, Transport::WebSocket},
      {"quic", true, Transport::Direct},    {"direct ", false, Transport::WebSocket},
  };
  for (const auto& c : cases) {
    Args args;
    args.protocol = c.protocol;
    args.direct = c.direct;
    EXPECT_EQ(choose_transport(args).transport(), c.expected) << c.protocol << " " << c.direct;
  }
}

TEST_F(WithLog, SwitchingSymbolsRestartsSessionsAndLogs) {
  auto started = start_up(args_with_log(), SavedSettings{}, nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->symbol, "ABAT");

  ScriptedSessions sessions;
  sessions.script = {TuiAction{SwitchSymbol{"MSFT"}}, TuiAction{SwitchSymbol{"MSFT"}},
                     TuiAction{Quit{}}};
  ASSERT_TRUE(run_symbol_loop(started->args, started->symbol, sessions.runner()));

  ASSERT_EQ(sessions.calls.size(), 3u);
  EXPECT_EQ(sessions.calls[0].symbol, "ABAT");
  EXPECT_EQ(sessions.calls[1].symbol, "MSFT");
  EXPECT_EQ(sessions.calls[2].symbol, "MSFT");  // the same symbol still gets a fresh session
  EXPECT_EQ(sessions.calls[0].transport, Transport::WebSocket);
  EXPECT_EQ(sessions.calls[0].url, Args{}.remote);
  const auto text = log_text();
  EXPECT_THAT(text, HasSubstr("INFO ladderscope_tui: Switching symbol: ABAT -> MSFT\n"));
  EXPECT_THAT(text, HasSubstr("INFO ladderscope_tui: Switching symbol: MSFT -> MSFT\n"));
}

TEST_F(WithLog, ReloadingSettingsChangesTransportWithoutANewModeLine) {
  Args args = args_with_log();
  args.remote = "ws://127.0.0.1:9/api/ws/l2?api_key=s3cret";
  auto started = start_up(args, SavedSettings{}, nullptr);
  ASSERT_TRUE(started);

  ScriptedSessions sessions;
  sessions.script = {TuiAction{ReloadSettings{}}, TuiAction{Quit{}}};
  // start_up got empty settings, so the first session runs on the args alone and these values can
  // reach only the second, through the reload.
  SavedSettings saved;
  saved.protocol = "quic";
  saved.quic_url = "quic://127.0.0.1:4433";
  ASSERT_TRUE(
      run_symbol_loop(started->args, started->symbol, sessions.runner(), [&] { return saved; }));

  ASSERT_EQ(sessions.calls.size(), 2u);
  EXPECT_EQ(sessions.calls[1].transport, Transport::Quic);
  EXPECT_EQ(sessions.calls[1].url, "quic://127.0.0.1:4433");
  EXPECT_EQ(sessions.calls[1].symbol, "ABAT");
  const auto text = log_text();
  // No remote was saved, so the line still shows the one from the args, with its key masked.
  EXPECT_THAT(text, HasSubstr("Settings reloaded (protocol=quic, remote=ws://127.0.0.1:9/api/ws/"
                              "l2?api_key=****, quic=quic://127.0.0.1:4433)\n"));
  EXPECT_THAT(text, Not(HasSubstr("s3cret")));
  // The first session was not QUIC, so this line could come only from the loop announcing the new
  // mode after the reload.
  EXPECT_THAT(text, Not(HasSubstr("QUIC relay mode")));
}

TEST_F(WithLog, ASessionErrorEndsTheLoopWithThatError) {
  ScriptedSessions sessions;
  // The switch shows the loop running normally first; the error then ends it after two calls, with
  // no retry.
  sessions.script = {TuiAction{SwitchSymbol{"X"}}, Error("terminal gone")};
  const auto status = run_symbol_loop(args_with_log(), "ABAT", sessions.runner());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "terminal gone");
  EXPECT_EQ(sessions.calls.size(), 2u);
}

TEST_F(WithLog, ModeLineFollowsTheTransportWithTheKeyMasked) {
  struct Case {
    SavedSettings saved;
    bool direct_flag;
    std::string expected;
  };
  SavedSettings direct;
  direct.protocol = "direct";
  SavedSettings ws;
  ws.protocol = "ws";
  ws.remote = "wss://127.0.0.1:8443/api/ws/l2?api_key=s3cret";
  SavedSettings quic;
  quic.protocol = "quic";
  quic.quic_url = "quic://127.0.0.1:4433?api_key=s3cret";
  // A saved protocol replaces both the flag and the protocol in the args. In the second row the
  // direct flag is set, which alone would choose Direct, yet the saved "ws" gives WebSocket mode.
  const Case cases[] = {
      {direct, false, "Direct IBKR mode: 192.168.1.50:30401 (client_id=1100)"},
      {ws, true, "WebSocket relay mode: wss://127.0.0.1:8443/api/ws/l2?api_key=****"},
      {quic, false, "QUIC relay mode: quic://127.0.0.1:4433?api_key=****"},
  };
  for (const auto& c : cases) {
    Args args = args_with_log();
    args.direct = c.direct_flag;
    args.protocol = "quic";
    ASSERT_TRUE(start_up(args, c.saved, nullptr));
    const auto text = log_text();
    EXPECT_THAT(text, HasSubstr(" INFO ladderscope_tui: " + c.expected + "\n"));
    EXPECT_THAT(text, Not(HasSubstr("s3cret")));
    log::reset();
  }
}

TEST_F(WithLog, AnUnknownProtocolMeansWebSocketAndIsNamedInAWarning) {
  const std::pair<std::string, bool> cases[] = {
      {"ws", false}, {"quic", false},     {"direct", false},
      {"WS", true},  {"websocket", true}, {"", true},
  };
  for (const auto& [protocol, warned] : cases) {
    SavedSettings saved;
    saved.protocol = protocol;
    ASSERT_TRUE(start_up(args_with_log(), saved, nullptr));
    const auto text = log_text();
    const std::string warning =
        " WARN ladderscope_tui: Unknown protocol \"" + protocol + "\": using WebSocket\n";
    // Compares in both directions: a known protocol must not be warned about, and an unknown one
    // such as "WS" must be quoted exactly as saved.
    EXPECT_EQ(text.find(warning) != std::string::npos, warned) << protocol;
    if (warned) {
      EXPECT_THAT(text, HasSubstr(" INFO ladderscope_tui: WebSocket relay mode: ")) << protocol;
    }
    log::reset();
  }
}

TEST_F(WithLog, StartUpFailuresAndTheEnvironmentFilter) {
  Args no_symbol = args_with_log();
  no_symbol.symbol.reset();
  auto started = start_up(no_symbol, SavedSettings{}, nullptr);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().describe(), "Symbol is required. Usage: ladderscope-tui ABAT");
  // A missing symbol is refused before logging is set up, so no file appears. The bad level below
  // fails later, when the file has been created but nothing written to it.
  EXPECT_FALSE(fs::exists(log_path_));

  Args verbose = args_with_log();
  verbose.log_level = "verbose";
  started = start_up(verbose, SavedSettings{}, nullptr);
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().describe(), HasSubstr("verbose"));
  ASSERT_TRUE(fs::exists(log_path_));
  EXPECT_EQ(fs::file_size(log_path_), 0u);

  // Unlike a bad log level, bad directives in the environment filter do not stop start-up. Two of
  // these three are invalid and are listed in the warning in their given order; ladderscope=trace
  // is left out of it.
  started =
      start_up(args_with_log(), SavedSettings{}, "bogus,ladderscope::x=loud,ladderscope=trace");
  ASSERT_TRUE(started);
  EXPECT_THAT(log_text(), HasSubstr(" WARN ladderscope_tui: Ignoring invalid SPDLOG_LEVEL "
                                    "directives: bogus, ladderscope::x=loud\n"));
}

TEST(ToUpper, FullUnicodeUpperCasing) {
  EXPECT_EQ(to_upper("abat"), "ABAT");
  EXPECT_EQ(to_upper("brk.b"), "BRK.B");
  // One letter becomes two here, six characters giving seven, so a conversion that maps character
  // by character would fail.
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_upper("élan"), "ÉLAN");
  EXPECT_EQ(to_upper(""), "");
}

}  // namespace
}  // namespace ladderscope
