/*
 * Checks how a command line becomes Args, how the settings file is read and written, and how saved
 * values are laid over parsed ones. Parsing goes through parse(), which catches both output
 * streams and the exit status. The settings tests use a fixture that points HOME at a fresh
 * directory, because load() and save() find their file through it. HOME, the umask and the working
 * directory belong to the whole process, so each test that changes one puts it back. The tests of
 * apply_to() join both halves: parse first, then overlay the file's values.
 */
#include "config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ladderscope {

// Readable failure messages (found by argument-dependent lookup, hence outside the unnamed
// namespace).
template <class T>
std::string printed(const std::optional<T>& value) {
  // A missing value prints as the bare word absent, while a present string prints in quotes, so an
  // empty string and no string can be told apart in a failure message.
  return value ? ::testing::PrintToString(*value) : "absent";
}

static void PrintTo(const Args& a, std::ostream* os) {
  *os << "{symbol=" << printed(a.symbol) << " host=" << a.host << " port=" << a.port
      << " client_id=" << a.client_id << " ibkr_rows=" << a.ibkr_rows << " depth=" << a.depth
      << " luld_enabled=" << a.luld_enabled << " chart=" << a.chart << " remote=" << a.remote
      << " api_key=" << printed(a.api_key) << " direct=" << a.direct << " quic_url=" << a.quic_url
      << " protocol=" << a.protocol << " log_level=" << a.log_level << " log_file=" << a.log_file
      << "}";
}

static void PrintTo(const SavedSettings& s, std::ostream* os) {
  *os << "{host=" << printed(s.host) << " port=" << printed(s.port)
      << " api_key=" << printed(s.api_key) << " protocol=" << printed(s.protocol)
      << " remote=" << printed(s.remote) << " quic_url=" << printed(s.quic_url)
      << " depth=" << printed(s.depth) << "}";
}

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// ---------------------------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------------------------

struct ParseOutcome {
  // Either the parsed arguments or the request to exit; the tests ask which one it is before they
  // take the arguments out.
  std::variant<Args, ParseExit> result;
  std::string out;
  std::string err;

  // Gives -1 when parsing succeeded. The exits expected in these tests are 0 and 2, so a line that
  // parsed by mistake cannot pass for either.
  int status() const {
    const auto* exit = std::get_if<ParseExit>(&result);
    return exit == nullptr ? -1 : exit->status;
  }
};

// Calls the parser as main would, with the program name in front. The pointers in argv borrow the
// text of the caller's strings, which stay alive for the whole call.
ParseOutcome parse(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"ladderscope"};
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  std::ostringstream out;
  std::ostringstream err;
  auto result = parse_args(static_cast<int>(argv.size()), argv.data(), out, err);
  return {std::move(result), out.str(), err.str()};
}

// Starts from default Args and applies the change, so an expected value lists just what differs.
// Because tests compare whole objects, a parser that touched some other field would fail too.
Args defaults_with(const std::function<void(Args&)>& change) {
  Args args;
  change(args);
  return args;
}

// Splits at newlines; a final newline does not add an empty last line, so "a\nb\n" gives two
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

constexpr const char* usage_line = "Usage: ladderscope [OPTIONS] [SYMBOL]";

// 1 is the lowest factor accepted and 0.5 falls below it. Infinity, a number with text after it
// and an empty value are usage errors as well, not silently replaced by the default.
TEST(ParseArgs, WallFactorIsANumberOfAtLeastOneAndListedInTheHelp) {
  struct Case {
    std::string value;
    std::optional<double> factor;  // nothing: a usage error
  };
  const Case cases[] = {
      {"4.5", 4.5},          {"1", 1.0},           {"0.5", std::nullopt}, {"abc", std::nullopt},
      {"inf", std::nullopt}, {"3x", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    const ParseOutcome outcome = parse({"--wall-factor", c.value, "ABAT"});
    if (c.factor) {
      ASSERT_TRUE(std::holds_alternative<Args>(outcome.result)) << c.value << outcome.err;
      EXPECT_EQ(std::get<Args>(outcome.result).wall_factor, *c.factor);
    } else {
      EXPECT_EQ(outcome.status(), 2) << c.value;
      EXPECT_THAT(outcome.err, StartsWith(usage_line)) << c.value;
    }
  }
  // The default is checked in the struct and in the help text, since the two could drift apart.
  EXPECT_EQ(Args{}.wall_factor, 3.0);
  EXPECT_THAT(parse({"--help"}).out, HasSubstr("--wall-factor FACTOR=3"));
}

// Each --alert adds a rule instead of counting as a repeated option, and both ways of attaching
// the value work. A prefix up to the colon is split off as the symbol: MCSW:print>=5000 gives the
// symbol MCSW and the text print>=5000.
TEST(ParseArgs, AlertsAreRepeatableRulesAndABadOneIsAUsageError) {
  const ParseOutcome outcome = parse({"--alert", "price>=412.5", "--alert=MCSW:print>=5000",
                                      "--alert-command", "/bin/sh", "ABAT"});
  ASSERT_TRUE(std::holds_alternative<Args>(outcome.result)) << outcome.err;
  const Args& args = std::get<Args>(outcome.result);
  ASSERT_EQ(args.alerts.size(), 2u);
  EXPECT_EQ(args.alerts[0].text, "price>=412.5");
  EXPECT_EQ(args.alerts[1].symbol, "MCSW");
  EXPECT_EQ(args.alerts[1].text, "print>=5000");
  EXPECT_EQ(args.alert_command, "/bin/sh");  // checked at start: it must exist
  EXPECT_EQ(args.symbol, "ABAT");

  for (const char* bad : {"price>412", "luld<=1", ""}) {
    // A valid rule stands before the bad one, so the refusal shows that every rule is checked and
    // that one bad rule rejects the whole line.
    const ParseOutcome refused = parse({"--alert", "price>=1", "--alert", bad, "ABAT"});
    EXPECT_EQ(refused.status(), 2) << bad;
    EXPECT_THAT(refused.err, StartsWith(usage_line)) << bad;
    EXPECT_THAT(refused.err, HasSubstr("alert rule")) << bad;
  }
  EXPECT_TRUE(Args{}.alerts.empty());
  EXPECT_THAT(parse({"--help"}).out, HasSubstr("--alert RULE"));
}

TEST(ParseArgs, NoArgumentsGiveTheDefaults) {
  const ParseOutcome outcome = parse({});
  ASSERT_TRUE(std::holds_alternative<Args>(outcome.result)) << outcome.err;
  const Args& args = std::get<Args>(outcome.result);
  // Covers every field that takes part in the comparison; the checks below repeat a few defaults
  // as literal values, so that changing one in the struct is noticed here.
  EXPECT_EQ(args, Args{});
  EXPECT_EQ(args.symbol, std::nullopt);
  EXPECT_EQ(args.host, default_broker_host);
  EXPECT_EQ(args.port, 30401);
  EXPECT_EQ(args.depth, 10u);
  EXPECT_EQ(args.protocol, "ws");
  EXPECT_EQ(args.api_key, std::nullopt);
  EXPECT_THAT(outcome.out, IsEmpty());
  EXPECT_THAT(outcome.err, IsEmpty());
}

// One row of the table below: a name for the test, the arguments, and the complete Args they must
// give.
struct ValueCase {
  const char* name;
  std::vector<std::string> argv;
  Args expected;
};

// Without this overload the test framework would print the raw bytes of the struct beside each
// test.
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseArgsValues : public ::testing::TestWithParam<ValueCase> {};

// The comparison is of whole objects, so a row also says that the fields it does not mention keep
// their defaults.
TEST_P(ParseArgsValues, GiveExactlyTheseArgs) {
  const ParseOutcome outcome = parse(GetParam().argv);
  ASSERT_TRUE(std::holds_alternative<Args>(outcome.result)) << outcome.err;
  EXPECT_EQ(std::get<Args>(outcome.result), GetParam().expected);
  EXPECT_THAT(outcome.err, IsEmpty());
}

// Shared by the two rows that set everything, once with separate values and once with equals
// signs, so both spellings must end in equal Args. It stands above the table that copies it.
const Args every_option_set = defaults_with([](Args& a) {
  a.symbol = "ABAT";
  a.host = "10.0.0.7";
  a.port = 4002;
  // A value that starts with a dash: after --client-id the next argument is taken as the value,
  // not as an unknown short option.
  a.client_id = -5;
  a.ibkr_rows = 20;
  a.depth = 33;
  a.luld_enabled = true;
  a.chart = true;
  // The text holds equals signs of its own. In the --remote=... spelling the split must be made at
  // the first one and leave the rest in the value.
  a.remote = "wss://relay.test/l2?api_key=a=b";
  a.api_key = "secret";
  a.direct = true;
  a.quic_url = "quic://relay.test:1";
  a.protocol = "quic";
  a.log_level = "debug";
  a.log_file = "/var/tmp/x.log";
});

// One argv per row reads better than one argument per line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseArgsValues,
    ::testing::Values(
        ValueCase{"EveryOptionWithSeparateValues",
                  {"ABAT", "--host", "10.0.0.7", "--port", "4002", "--client-id", "-5",
                   "--ibkr-rows", "20", "--depth", "33", "--luld-enabled", "--chart", "--remote",
                   "wss://relay.test/l2?api_key=a=b", "--api-key", "secret", "--direct",
                   "--quic-url", "quic://relay.test:1", "--protocol", "quic", "--log-level",
                   "debug", "--log-file", "/var/tmp/x.log"},
                  every_option_set},
        ValueCase{"EveryOptionWithEquals",
                  {"--host=10.0.0.7", "--port=4002", "--client-id=-5", "--ibkr-rows=20",
                   "--depth=33", "--remote=wss://relay.test/l2?api_key=a=b", "--api-key=secret",
                   "--quic-url=quic://relay.test:1", "--protocol=quic", "--log-level=debug",
                   "--log-file=/var/tmp/x.log", "--luld-enabled", "--chart", "--direct", "ABAT"},
                  every_option_set},
        ValueCase{"RangeLimits",
                  {"--port", "65535", "--client-id", "-2147483648", "--ibkr-rows", "2147483647",
                   "--depth", "18446744073709551615"},
                  defaults_with([](Args& a) {
                    // The row holds the outermost values that still fit each type; one step
                    // further is an error, as the rows with 65536 and 2147483648 show further
                    // down.
                    a.port = 65535;
                    a.client_id = std::numeric_limits<std::int32_t>::min();
                    a.ibkr_rows = std::numeric_limits<std::int32_t>::max();
                    // 18446744073709551615 is the largest 64-bit unsigned value, so the parser may
                    // not go through a signed or floating type on the way.
                    a.depth = std::numeric_limits<std::size_t>::max();
                  })},
        ValueCase{"LeadingZeroIsDecimalNotOctal",
                  {"--depth", "010", "--port=0"},
                  defaults_with([](Args& a) {
                    // Read with automatic base detection, 010 would be octal and give 8.
                    a.depth = 10;
                    a.port = 0;
                  })},
        ValueCase{"EmptyValueAfterEqualsDoesNotTakeTheNextArgument",
                  {"--host=", "ABAT"},
                  defaults_with([](Args& a) {
                    // The equals sign already settles the value, even an empty one. ABAT therefore
                    // remains the symbol and is not swallowed as the host.
                    a.host = "";
                    a.symbol = "ABAT";
                  })},
        ValueCase{"EmptyApiKeyIsPresent", {"--api-key", ""},
                  defaults_with([](Args& a) { a.api_key = ""; })},
        ValueCase{"NextArgumentIsTheValueEvenIfItLooksLikeAnOption",
                  {"--log-file", "--chart", "--host", "-h"},
                  defaults_with([](Args& a) {
                    // An option that needs a value takes the next argument as it stands, so
                    // --chart becomes a file name here and -h does not ask for help.
                    a.log_file = "--chart";
                    a.host = "-h";
                  })},
        ValueCase{"DoubleDashEndsOptions", {"--", "--chart"},
                  defaults_with([](Args& a) { a.symbol = "--chart"; })},
        ValueCase{"TextIsNotValidated", {"--protocol", "carrier-pigeon", "--log-level", "LOUD"},
                  defaults_with([](Args& a) {
                    // Text options are stored as given; neither the protocol nor the level is
                    // checked against a list during parsing.
                    a.protocol = "carrier-pigeon";
                    a.log_level = "LOUD";
                  })}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct UsageErrorCase {
  const char* name;
  std::vector<std::string> argv;
  const char* culprit;  // the message must name it
};

void PrintTo(const UsageErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseArgsUsageErrors : public ::testing::TestWithParam<UsageErrorCase> {};

// Pins the form of every usage error: nothing on standard output, then the usage line and one
// error line on standard error that names the culprit.
TEST_P(ParseArgsUsageErrors, ExitTwoWithUsageAndOneErrorLine) {
  const ParseOutcome outcome = parse(GetParam().argv);
  EXPECT_EQ(outcome.status(), 2);
  EXPECT_THAT(outcome.out, IsEmpty());
  const auto lines = lines_of(outcome.err);
  // ASSERT and not EXPECT, because the next checks index both lines.
  ASSERT_EQ(lines.size(), 2u) << outcome.err;
  EXPECT_EQ(lines[0], usage_line);
  EXPECT_THAT(lines[1], StartsWith("ladderscope: error: "));
  EXPECT_THAT(lines[1], HasSubstr(GetParam().culprit));
}

// Where two things could be blamed, the row fixes which one is named. Speed without a replay names
// the missing --replay. In "--luld-enabled true" the flag takes no value, so "true" becomes a
// second positional and is itself the culprit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseArgsUsageErrors,
    ::testing::Values(
        UsageErrorCase{"RepeatedOption", {"--host", "a", "--host", "b"}, "--host"},
        UsageErrorCase{"RepeatedFlag", {"--chart", "--chart"}, "--chart"},
        UsageErrorCase{"UnknownLongOption", {"--bogus"}, "--bogus"},
        UsageErrorCase{"UnknownShortOption", {"-p", "1"}, "-p"},
        UsageErrorCase{"PortAboveRange", {"--port", "65536"}, "--port"},
        UsageErrorCase{"PortNegative", {"--port", "-1"}, "--port"},
        UsageErrorCase{"PortNotANumber", {"--port", "abc"}, "--port"},
        UsageErrorCase{"PortHex", {"--port", "0x10"}, "--port"},
        UsageErrorCase{"PortEmpty", {"--port="}, "--port"},
        UsageErrorCase{"ClientIdNotANumber", {"--client-id", "abc"}, "--client-id"},
        UsageErrorCase{"ClientIdAboveInt32", {"--client-id", "2147483648"}, "--client-id"},
        UsageErrorCase{"RowsFraction", {"--ibkr-rows", "1.5"}, "--ibkr-rows"},
        UsageErrorCase{"DepthNegative", {"--depth", "-1"}, "--depth"},
        UsageErrorCase{"ExtraPositional", {"ABAT", "MSFT"}, "MSFT"},
        UsageErrorCase{"FlagFollowedByValue", {"ABAT", "--luld-enabled", "true"}, "true"},
        UsageErrorCase{"FlagWithTrue", {"--chart=true"}, "--chart"},
        UsageErrorCase{"FlagWithFalse", {"--direct=false"}, "--direct"},
        UsageErrorCase{"FlagWithEmptyValue", {"--luld-enabled="}, "--luld-enabled"},
        UsageErrorCase{"MissingValue", {"--log-file"}, "--log-file"},
        UsageErrorCase{"SpeedOutOfRange", {"--replay", "r.lsr", "--speed", "100"}, "--speed"},
        UsageErrorCase{"SpeedWithoutReplay", {"--speed", "max", "ABAT"}, "--replay"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseArgs, HelpListsEveryOptionInFieldOrderWithDefaults) {
  for (const char* flag : {"-h", "--help"}) {
    const ParseOutcome outcome = parse({flag});
    EXPECT_EQ(outcome.status(), 0) << flag;
    EXPECT_THAT(outcome.err, IsEmpty());
    const std::string& help = outcome.out;
    EXPECT_THAT(help, StartsWith("Level II market depth viewer\n"));
    EXPECT_THAT(help, HasSubstr(std::string(usage_line) + "\n"));

    // Flags alternate with their descriptions. A default is written after an equals sign, so the
    // closing space in entries such as "--chart " and "--api-key API_KEY " shows that the help
    // states none for them.
    const std::vector<std::string> in_order = {
        "SYMBOL ",
        "Stock symbol (e.g. ABAT). Optional for GUI \u2014 prompts if omitted",
        "--host HOST=192.168.1.50",
        "IBKR host",
        "--port PORT=30401",
        "IBKR port",
        "--client-id CLIENT_ID=1100",
        "IBKR client ID",
        "--ibkr-rows IBKR_ROWS=10",
        "Number of depth rows to request from IBKR",
        "--depth DEPTH=10",
        "Initial display depth (runtime-adjustable with +/- keys)",
        "--luld-enabled ",
        "Enable LULD price band display on startup",
        "--chart ",
        "Enable price chart on startup",
        "--remote REMOTE=wss://api.vandrel.example/api/ws/l2",
        "Remote WebSocket URL for L2 relay",
        "--api-key API_KEY ",
        "API key for vandrel-api WebSocket endpoints (LULD and remote L2) Can also embed in the "
        "URL as ?api_key=<key>",
        "--direct ",
        "Connect directly to IBKR TWS/Gateway instead of via the vandrel-api relay. Use this "
        "when the relay is unavailable",
        "--quic-url QUIC_URL=quic://api.vandrel.example:4433",
        "QUIC URL for L2 relay (quic://host:port)",
        "--protocol PROTOCOL=ws",
        R"(Transport protocol: "ws" (WebSocket), "quic", or "direct" (IBKR))",
        "--log-level LOG_LEVEL=info",
        "Log level (trace, debug, info, warn, error)",
        "--log-file LOG_FILE=/tmp/ladderscope-tui.log",
        "Log file path",
    };
    // Each search starts where the last match ended, so finding all the pieces also proves their
    // order. A piece that exists only further up counts as missing.
    std::size_t from = 0;
    for (const auto& piece : in_order) {
      const std::size_t at = help.find(piece, from);
      // Has to stop the test: carrying on from a failed search would make the next start position
      // meaningless.
      ASSERT_NE(at, std::string::npos) << "missing or out of order: " << piece << "\n" << help;
      from = at + piece.size();
    }

    // Only -h and -V have short forms.
    std::vector<std::string> short_options;
    for (const auto& line : lines_of(help)) {
      // Two spaces and a single dash mark an option with a short form; lines with long names alone
      // start with two dashes and are passed over.
      if (line.starts_with("  -") && !line.starts_with("  --")) short_options.push_back(line);
    }
    ASSERT_EQ(short_options.size(), 2u) << help;
    EXPECT_THAT(short_options[0], StartsWith("  -h,--help "));
    EXPECT_THAT(short_options[1], StartsWith("  -V,--version "));
  }
}

TEST(ParseArgs, VersionPrintsNameAndVersionText) {
  for (const char* flag : {"-V", "--version"}) {
    const ParseOutcome outcome = parse({flag});
    EXPECT_EQ(outcome.status(), 0) << flag;
    EXPECT_THAT(outcome.err, IsEmpty());
    // regex_match has to cover the whole output, so anything before the name or after the one
    // newline fails. The part in parentheses may vary from build to build but must be eight
    // lowercase hex digits.
    EXPECT_TRUE(
        std::regex_match(outcome.out, std::regex(R"(ladderscope 0\.5\.27 \([0-9a-f]{8}\)\n)")))
        << outcome.out;
  }
}

// Asking for help or the version is answered whatever else is on the line, even before it;
// with both, the first one asked wins.
TEST(ParseArgs, HelpAndVersionWinOverUsageErrors) {
  struct Case {
    std::vector<std::string> argv;
    const char* output_start;
  };
  // Errors stand before the request as well as after it, so the parser cannot simply report the
  // first problem it meets. The last two rows swap -V and -h to show that the order between those
  // two does count.
  const std::vector<Case> cases = {
      {{"--port", "abc", "-h"}, "Level II market depth viewer\n"},
      {{"-h", "--port", "abc"}, "Level II market depth viewer\n"},
      {{"--bogus", "--help"}, "Level II market depth viewer\n"},
      {{"--chart=true", "-h"}, "Level II market depth viewer\n"},
      {{"A", "B", "--version"}, "ladderscope 0.5.27 ("},
      {{"-V", "-h"}, "ladderscope 0.5.27 ("},
      {{"-h", "-V"}, "Level II market depth viewer\n"},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = parse(c.argv);
    EXPECT_EQ(outcome.status(), 0) << ::testing::PrintToString(c.argv);
    EXPECT_THAT(outcome.out, StartsWith(c.output_start)) << ::testing::PrintToString(c.argv);
    EXPECT_THAT(outcome.err, IsEmpty());
  }
}

// ---------------------------------------------------------------------------------------------
// Saved settings
// ---------------------------------------------------------------------------------------------

void write_file(const fs::path& path, const std::string& content) {
  // Creates the missing parents first, since a fresh home has no .config directory yet.
  fs::create_directories(path.parent_path());
  // The stream is a temporary and is flushed and closed at the end of the statement, so the
  // content is on disk when the test goes on. Binary mode keeps the bytes exact, including those
  // that are not valid UTF-8.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Returns the exact bytes, so tests can compare layout and final newline; a file that cannot be
// opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The directory yields its entries in no fixed order. The callers expect exactly one name, so the
// list is not sorted; a test with several names would have to do that.
std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// HOME points at a fresh temporary directory for each test and is restored afterwards, so no
// test can touch the real user's settings.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembers HOME only if it is set, so that an unset variable can later be unset again and not
    // left behind as an empty one.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    std::string pattern = (fs::temp_directory_path() / "ladderscope-config-test.XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so after the call the pattern is the
    // real path of the new directory.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    set_home(home_.string());
  }

  // Restores HOME and then removes the directory with everything a test put there. The tests can
  // therefore leave files, links and a changed HOME behind.
  void TearDown() override {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // The overload with an error code does not throw, so trouble while cleaning up does not turn a
    // passed test into a failed one.
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  static void set_home(const std::string& value) { ::setenv("HOME", value.c_str(), 1); }
  // Built from the stored directory and not from HOME, so it still points at the right file after
  // a test has changed or unset the variable.
  fs::path settings_file() const { return home_ / ".config/vandrel/ladderscope-tui.json"; }
  // For lines known to be valid: should parsing fail, std::get throws and the test fails there.
  static Args parsed(const std::vector<std::string>& arguments) {
    return std::get<Args>(parse(arguments).result);
  }

  fs::path home_;

 private:
  std::optional<std::string> saved_home_;
};

// Three kinds of HOME give no path: empty, unset, and one whose bytes are not valid UTF-8. The
// first check shows the normal location, so the empty results below come from the changed
// variable.
TEST_F(TempHome, ConfigPathNeedsAUsableHome) {
  EXPECT_EQ(SavedSettings::config_path(), settings_file());
  set_home("");
  EXPECT_EQ(SavedSettings::config_path(), std::nullopt);
  set_home("/home/\xff\xfe");
  EXPECT_EQ(SavedSettings::config_path(), std::nullopt);
  ::unsetenv("HOME");
  EXPECT_EQ(SavedSettings::config_path(), std::nullopt);
}

// Without HOME a careless implementation would fall back to a path relative to the working
// directory; a valid file waits there to catch that.
TEST_F(TempHome, WithoutHomeNothingIsLoadedOrWritten) {
  const std::string bait = R"({"port": 1, "protocol": "quic"})";
  // The bait lies under .config in the directory that becomes the working directory next, exactly
  // where a relative path would look.
  write_file(settings_file(), bait);
  const fs::path previous_directory = fs::current_path();
  fs::current_path(home_);
  ::unsetenv("HOME");

  EXPECT_EQ(SavedSettings::load(), SavedSettings{});
  SavedSettings settings;
  settings.protocol = "ws";
  // Saving without a home counts as success with nothing written, so the caller has no error to
  // report.
  const Status saved = SavedSettings::save(settings);

  // Comes before the checks, and the fixture must not be left to delete the directory the process
  // is working in.
  fs::current_path(previous_directory);
  EXPECT_TRUE(saved.ok()) << saved.error().describe();
  EXPECT_EQ(read_file(settings_file()), bait);
  // Shows that save did not create something new next to the bait either.
  EXPECT_EQ(names_in(home_), std::vector<std::string>{".config"});
}

struct LoadCase {
  const char* name;
  // The raw bytes of the settings file, written as they are, so a row can also hold text that is
  // not JSON or not UTF-8.
  std::string content;
  SavedSettings expected;
};

// The counterpart of defaults_with for saved settings: fields that are not set stay absent, which
// differs from being empty or zero.
SavedSettings settings_with(const std::function<void(SavedSettings&)>& change) {
  SavedSettings settings;
  change(settings);
  return settings;
}

void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes the parameter through the plain interface, because TempHome already derives from Test and
// TestWithParam would bring in a second Test base.
class SettingsLoad : public TempHome, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, GivesExactlyTheseSettings) {
  write_file(settings_file(), GetParam().content);
  EXPECT_EQ(SavedSettings::load(), GetParam().expected);
}

// The result expected for every refused file: one bad part discards the whole file, and no
// half-read settings come out.
const SavedSettings all_absent{};

// Most refused rows pair the bad value with a good one, so a loader that kept the good field would
// fail. Numbers must be written as integers: 80.0 and 1e3 are refused although their values are
// whole. A repeated key is refused even with equal values, but not inside the value of an unknown
// key.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(
        LoadCase{"AllSevenKeys",
                 R"({"host":"h","port":65535,"api_key":"k","protocol":"quic","remote":"r",)"
                 R"("quic_url":"q","depth":18446744073709551615})",
                 settings_with([](SavedSettings& s) {
                   s.host = "h";
                   s.port = 65535;
                   s.api_key = "k";
                   s.protocol = "quic";
                   s.remote = "r";
                   s.quic_url = "q";
                   // Does not fit a signed 64-bit integer, so the value has to be read as
                   // unsigned.
                   s.depth = std::numeric_limits<std::size_t>::max();
                 })},
        LoadCase{"NullAndMissingAreAbsent", R"({"depth": null, "port": 0})",
                 settings_with([](SavedSettings& s) { s.port = 0; })},
        LoadCase{"UnknownKeysIgnoredWhateverTheirValue",
                 R"({"theme": [1, {"a": 1, "a": 2}], "port": 7, "extra": 80.5})",
                 settings_with([](SavedSettings& s) { s.port = 7; })},
        LoadCase{"TrailingWhitespaceAccepted", "{\"depth\": 3}\n\t \n",
                 settings_with([](SavedSettings& s) { s.depth = 3; })},
        LoadCase{"PortAboveRangeDiscardsEverything", R"({"protocol": "quic", "port": 70000})",
                 all_absent},
        LoadCase{"NegativePort", R"({"host": "h", "port": -1})", all_absent},
        LoadCase{"FloatPort", R"({"host": "h", "port": 80.0})", all_absent},
        LoadCase{"ExponentDepth", R"({"host": "h", "depth": 1e3})", all_absent},
        LoadCase{"NegativeDepth", R"({"host": "h", "depth": -3})", all_absent},
        LoadCase{"PortAsText", R"({"host": "h", "port": "80"})", all_absent},
        LoadCase{"HostAsNumber", R"({"port": 80, "host": 1})", all_absent},
        LoadCase{"DuplicateKey", R"({"port": 1, "depth": 2, "port": 1})", all_absent},
        LoadCase{"TrailingGarbage", R"({"port": 1} x)", all_absent},
        LoadCase{"SecondValue", R"({"port": 1} {"port": 2})", all_absent},
        LoadCase{"NotUtf8", "{\"host\": \"\xff\", \"port\": 1}", all_absent},
        LoadCase{"NotAnObject", R"([{"port": 1}])", all_absent}, LoadCase{"Empty", "", all_absent}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither a missing file nor a directory in its place is an error for the caller; both load like a
// file that sets nothing.
TEST_F(TempHome, UnreadablePathsLoadAsAbsent) {
  EXPECT_EQ(SavedSettings::load(), all_absent);            // no file yet
  EXPECT_EQ(SavedSettings::load_from(home_), all_absent);  // a directory
}

// Whatever stands at the settings path, start-up neither waits on it nor reads without end:
// a FIFO, a device, a file beyond the size limit are unreadable, hence the defaults.
TEST_F(TempHome, OnlyARegularFileWithinTheLimitIsRead) {
  const std::string valid = R"({"port": 7})";
  // Pads the JSON with spaces to exactly the limit. Trailing whitespace is accepted, so size alone
  // separates this file from the one below that is a single byte longer.
  const std::string padded_to_limit = valid + std::string(max_settings_bytes - valid.size(), ' ');
  const SavedSettings port_7 = settings_with([](SavedSettings& s) { s.port = 7; });

  write_file(home_ / "at-limit.json", padded_to_limit);
  EXPECT_EQ(SavedSettings::load_from(home_ / "at-limit.json"), port_7);

  write_file(home_ / "over-limit.json", padded_to_limit + " ");
  // Nobody opens the other end of the FIFO, so an ordinary blocking open for reading would hang
  // the test here.
  const fs::path fifo = home_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = home_ / "zero.json";
  // Reached through a link, so the kind of file has to be judged on the target. /dev/zero delivers
  // bytes without end, and reading until the end of the file would not stop.
  fs::create_symlink("/dev/zero", zero);
  for (const fs::path& path : {home_ / "over-limit.json", fifo, zero, fs::path("/dev/null")}) {
    EXPECT_EQ(SavedSettings::load_from(path), all_absent) << path;
  }
}

TEST_F(TempHome, SavedDirectProtocolSetsDirectAndNothingElse) {
  write_file(settings_file(), R"({"protocol": "direct"})");
  // A port is given as well, so that the comparison below can show it surviving.
  Args args = parsed({"ABAT", "--port", "4001"});
  const Args before = args;

  SavedSettings::load().apply_to(args);

  // Built from the copy taken before the overlay: protocol and direct may change, while the symbol
  // and the port from the command line must stay.
  Args expected = before;
  expected.protocol = "direct";
  expected.direct = true;
  EXPECT_EQ(args, expected);
}

// The saved protocol decides direct in both directions. A saved "ws" turns it off even though
// --direct was given on the command line.
TEST_F(TempHome, SavedWsClearsDirectFromTheCommandLine) {
  write_file(settings_file(), R"({"protocol": "ws"})");
  Args args = parsed({"--direct"});
  SavedSettings::load().apply_to(args);
  EXPECT_FALSE(args.direct);
  EXPECT_EQ(args.protocol, "ws");
}

// Null in the file means absent, so 25 stays. The port does change to 7, which proves that the
// file was read and not merely discarded.
TEST_F(TempHome, NullDepthKeepsTheCommandLineDepth) {
  write_file(settings_file(), R"({"depth": null, "port": 7})");
  Args args = parsed({"--depth", "25"});
  SavedSettings::load().apply_to(args);
  EXPECT_EQ(args.depth, 25u);
  EXPECT_EQ(args.port, 7);
}

TEST(SavedSettingsApply, EveryPresentFieldReplacesTheArgument) {
  const SavedSettings saved = settings_with([](SavedSettings& s) {
    s.host = "h";
    s.port = 1;
    s.api_key = "k";
    s.protocol = "quic";
    s.remote = "r";
    s.quic_url = "q";
    s.depth = 4;
  });
  Args args;
  // Set beforehand so that the result shows it being cleared: the saved protocol is quic, and the
  // expected Args leave direct at its default of false.
  args.direct = true;
  saved.apply_to(args);
  EXPECT_EQ(args, defaults_with([](Args& a) {
              a.host = "h";
              a.port = 1;
              a.api_key = "k";
              a.protocol = "quic";
              a.remote = "r";
              a.quic_url = "q";
              a.depth = 4;
            }));
}

// Absent fields are written as null and not left out, so the file lists every key. The comparison
// is byte for byte, including the order of keys, the indent of two spaces and the missing newline
// at the end.
TEST_F(TempHome, SaveWritesAllSevenKeysInOrderWithNulls) {
  ASSERT_TRUE(SavedSettings::save(settings_with([](SavedSettings& s) { s.protocol = "ws"; })).ok());
  EXPECT_EQ(read_file(settings_file()),
            "{\n"
            "  \"host\": null,\n"
            "  \"port\": null,\n"
            "  \"api_key\": null,\n"
            "  \"protocol\": \"ws\",\n"
            "  \"remote\": null,\n"
            "  \"quic_url\": null,\n"
            "  \"depth\": null\n"
            "}");

  // A second save over the first file shows that the old content is replaced, and that numbers are
  // written without quotes.
  ASSERT_TRUE(SavedSettings::save(settings_with([](SavedSettings& s) {
                s.port = 30401;
                s.protocol = "ws";
                s.depth = 10;
              })).ok());
  EXPECT_EQ(read_file(settings_file()),
            "{\n"
            "  \"host\": null,\n"
            "  \"port\": 30401,\n"
            "  \"api_key\": null,\n"
            "  \"protocol\": \"ws\",\n"
            "  \"remote\": null,\n"
            "  \"quic_url\": null,\n"
            "  \"depth\": 10\n"
            "}");
}

TEST_F(TempHome, SaveThenLoadGivesTheSameSettings) {
  const SavedSettings original = settings_with([](SavedSettings& s) {
    // Quotes, a backslash and a letter outside ASCII, and below a newline, a tab and a control
    // character: each has to be escaped or encoded on the way out and come back unchanged.
    s.host = "h\u00f4te \"quoted\" \\ back";
    s.port = 65535;
    s.api_key = "k\n\t\x01";
    s.protocol = "quic";
    s.remote = "wss://r/?api_key=x";
    s.quic_url = "quic://q:1";
    s.depth = std::numeric_limits<std::size_t>::max();
  });
  const Status saved = SavedSettings::save(original);  // also creates .config/vandrel
  ASSERT_TRUE(saved.ok()) << saved.error().describe();
  EXPECT_EQ(SavedSettings::load(), original);
}

// The API key is a secret: the file is 0600 even when it existed before with wider bits and the
// umask would allow more, and no temporary file is left beside it.
TEST_F(TempHome, SavedFileIsOwnerOnlyAndFullyReplaced) {
  // Longer than the JSON that replaces it, so any old bytes left behind the new text would make
  // the load below fail.
  write_file(settings_file(), std::string(4096, 'x'));
  ASSERT_EQ(::chmod(settings_file().c_str(), 0644), 0);
  // With a umask of 0 nothing is taken away from the mode the program asks for, so 0600 has to
  // come from save itself. The old mask is put back before the checks, because a failed ASSERT
  // leaves the function at once.
  const mode_t previous_umask = ::umask(0);

  const Status saved =
      SavedSettings::save(settings_with([](SavedSettings& s) { s.api_key = "k"; }));

  ::umask(previous_umask);
  ASSERT_TRUE(saved.ok()) << saved.error().describe();
  struct stat info {};
  ASSERT_EQ(::stat(settings_file().c_str(), &info), 0);
  // The mask keeps all permission bits together with set-id and sticky bits, but drops the file
  // type that st_mode also holds.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(SavedSettings::load(), settings_with([](SavedSettings& s) { s.api_key = "k"; }));
  // The settings file must be the directory's sole entry, so a temporary file left over from the
  // save would show up here.
  EXPECT_EQ(names_in(settings_file().parent_path()),
            std::vector<std::string>{"ladderscope-tui.json"});
}

TEST_F(TempHome, FailedReplaceLeavesNoTemporaryFile) {
  const fs::path occupied = home_ / "occupied";
  // The file inside makes the directory non-empty, so it cannot be replaced by a file and the save
  // fails at its last step, when a temporary file may already exist.
  write_file(occupied / "inside", "a directory stands where the file should go");

  const Status saved = SavedSettings::save_to(SavedSettings{}, occupied);

  EXPECT_FALSE(saved.ok());
  // The home directory is where a temporary file next to the target would lie; it must be gone
  // although the save failed.
  EXPECT_EQ(names_in(home_), std::vector<std::string>{"occupied"});
}

TEST_F(TempHome, SaveFailsWhenTheDirectoryCannotBeCreated) {
  write_file(home_ / "plain-file", "not a directory");
  // HOME now leads through a regular file, so the directories below it cannot be created, whatever
  // rights the user running the test has.
  set_home((home_ / "plain-file" / "home").string());

  const Status saved = SavedSettings::save(settings_with([](SavedSettings& s) { s.depth = 1; }));

  ASSERT_FALSE(saved.ok());
  // The message has to name the path and give the system's reason, since the user needs both to
  // put it right.
  EXPECT_THAT(saved.error().describe(), HasSubstr((home_ / "plain-file").string()));
  EXPECT_THAT(saved.error().describe(), HasSubstr("Not a directory"));
}

TEST_F(TempHome, SaveReportsTextThatIsNotUtf8) {
  const Status saved =
      SavedSettings::save(settings_with([](SavedSettings& s) { s.host = "\xff"; }));
  ASSERT_FALSE(saved.ok());
  // This is the code nlohmann's JSON library gives when it is asked to write a string that is not
  // valid UTF-8. Save must turn that exception into a failed Status and not let it escape.
  EXPECT_THAT(saved.error().describe(), HasSubstr("type_error.316"));
  // Text that cannot be written must leave no empty or partial settings file behind.
  EXPECT_FALSE(fs::exists(settings_file()));
}

}  // namespace
}  // namespace ladderscope
