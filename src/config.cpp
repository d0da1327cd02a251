#include "config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "alerts/alert_program.hpp"
#include "regular_file.hpp"
#include "unicode.hpp"
#include "version.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* program_name = "ladderscope";
constexpr const char* program_about = "Level II market depth viewer";

// ---------------------------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------------------------

bool is_decimal_integer(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Rewrites `text` to T's canonical decimal digits, or returns why it is not a T.
template <class T>
std::string to_canonical_decimal(std::string& text) {
  T value{};
  const char* const end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, value);
  if (!text.empty() && status == std::errc{} && stop == end) {
    text = std::to_string(value);
    return {};
  }
  if (is_decimal_integer(text)) {
    return text + " is out of range (" + std::to_string(std::numeric_limits<T>::min()) + " to " +
           std::to_string(std::numeric_limits<T>::max()) + ")";
  }
  return "'" + text + "' is not a decimal integer";
}

// CLI11 converts integers with strtoull/strtoll in base 0, so "010" would be octal, "0x10" hex,
// " 5" accepted, and "-1" would wrap to SIZE_MAX for a size_t. This transform runs first and lets
// through only plain decimal numbers that fit T.
template <class T>
CLI::Validator decimal_in_range() {
  // The empty description keeps the value name alone in the help.
  return CLI::Validator(to_canonical_decimal<T>, "", "decimal");
}

template <class T>
void add_valued(CLI::App& app, const std::string& name, T& field, const std::string& value_name,
                const std::string& help) {
  CLI::Option* option = app.add_option(name, field, help)
                            ->type_name(value_name)
                            ->capture_default_str()
                            ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  if constexpr (std::is_integral_v<T>) option->transform(decimal_in_range<T>());
}

// Text without a default: bound through a callback so that an empty value stays an empty string
// (CLI11 turns "" into nullopt when it assigns to an optional directly).
void add_optional_text(CLI::App& app, const std::string& name, std::optional<std::string>& field,
                       const std::string& value_name, const std::string& help) {
  app.add_option_function<std::string>(
         name, [&field](const std::string& value) { field = value; }, help)
      ->type_name(value_name)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

void add_switch(CLI::App& app, const std::string& name, bool& field, const std::string& help) {
  app.add_flag(name, field, help)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// Declares the options in the order of the Args fields, which is also their order in the help.
void define_command_line(CLI::App& app, Args& args) {
  add_optional_text(app, "SYMBOL", args.symbol, "",
                    "Stock symbol (e.g. ABAT). Optional for GUI \u2014 prompts if omitted");
  add_valued(app, "--host", args.host, "HOST", "IBKR host");
  add_valued(app, "--port", args.port, "PORT", "IBKR port");
  add_valued(app, "--client-id", args.client_id, "CLIENT_ID", "IBKR client ID");
  add_valued(app, "--ibkr-rows", args.ibkr_rows, "IBKR_ROWS",
             "Number of depth rows to request from IBKR");
  add_valued(app, "--depth", args.depth, "DEPTH",
             "Initial display depth (runtime-adjustable with +/- keys)");
  add_switch(app, "--luld-enabled", args.luld_enabled, "Enable LULD price band display on startup");
  add_switch(app, "--chart", args.chart, "Enable price chart on startup");
  add_valued(app, "--remote", args.remote, "REMOTE", "Remote WebSocket URL for L2 relay");
  add_optional_text(app, "--api-key", args.api_key, "API_KEY",
                    "API key for vandrel-api WebSocket endpoints (LULD and remote L2) Can also "
                    "embed in the URL as ?api_key=<key>");
  add_switch(app, "--direct", args.direct,
             "Connect directly to IBKR TWS/Gateway instead of via the vandrel-api relay. Use this "
             "when the relay is unavailable");
  add_switch(app, "--reconnect", args.reconnect,
             "Direct mode: when TWS/Gateway closes the connection (a restart), reconnect by "
             "itself, first after 5 s, then backing off to once a minute");
  add_valued(app, "--quic-url", args.quic_url, "QUIC_URL",
             "QUIC URL for L2 relay (quic://host:port)");
  add_valued(app, "--protocol", args.protocol, "PROTOCOL",
             "Transport protocol: \"ws\" (WebSocket), \"quic\", or \"direct\" (IBKR)");
  add_valued(app, "--log-level", args.log_level, "LOG_LEVEL",
             "Log level (trace, debug, info, warn, error)");
  add_valued(app, "--log-file", args.log_file, "LOG_FILE", "Log file path");
  add_valued(app, "--wall-factor", args.wall_factor, "FACTOR",
             "With w on, mark levels at least this many times their side's median size");
  app.get_option("--wall-factor")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            double value = 0.0;
            const char* end = text.data() + text.size();
            const auto [stop, failure] = std::from_chars(text.data(), end, value);
            if (failure != std::errc() || stop != end || !std::isfinite(value) || value < 1.0)
              return "a number of at least 1 is required";
            return {};
          },
          "", "factor"));
  app.add_option_function<std::vector<std::string>>(
         "--alert",
         [&args](const std::vector<std::string>& texts) {
           for (const auto& text : texts) args.alerts.push_back(*parse_alert_rule(text));
         },
         "Alert when RULE holds (repeatable): price>=X, price<=X, bid>=X, ask<=X, print>=N, "
         "luld<=P%, spread>=X; SYMBOL: first keeps it across symbol switches")
      ->type_name("RULE")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            const auto rule = parse_alert_rule(text);
            return rule ? std::string() : rule.error().describe();
          },
          "", "rule"));
  add_optional_text(app, "--alert-command", args.alert_command, "CMD",
                    "Program run (without a shell) on each alert, with LADDERSCOPE_ALERT_SYMBOL, "
                    "LADDERSCOPE_ALERT_RULE and LADDERSCOPE_ALERT_VALUE in its environment");
  // Looked up once, here, and run by the path found: a typo is refused at start.
  app.get_option("--alert-command")
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            if (text.empty()) return {};  // no command
            auto found = find_alert_program(text, std::getenv("PATH"));
            if (!found) return found.error().describe();
            text = std::move(*found);
            return {};
          },
          "", "program"));
  add_optional_text(app, "--record", args.record_file, "FILE",
                    "Record every market data record of the session to FILE");
  add_optional_text(app, "--replay", args.replay_file, "FILE",
                    "Replay a recording instead of connecting (no network)");
  add_valued(app, "--speed", args.speed, "SPEED",
             "Replay speed: 0.25 to 64, or max (space pauses, > and < change it)");
  app.get_option("--speed")->check(CLI::Validator(
      [](const std::string& text) -> std::string {
        if (text == "max") return {};
        double value = 0.0;
        const char* end = text.data() + text.size();
        const auto [stop, failure] = std::from_chars(text.data(), end, value);
        if (failure != std::errc() || stop != end || !(value >= 0.25 && value <= 64.0))
          return "a number from 0.25 to 64, or max, is required";
        return {};
      },
      "", "speed"));
  add_optional_text(app, "--preferences", args.preferences_file, "FILE",
                    "Read preferences (start-up views, theme, colours, keys, mouse) from FILE "
                    "instead of ~/.config/ladderscope-tui/preferences.toml");
  add_switch(app, "--print-preferences", args.print_preferences,
             "Print the effective preferences as a preferences file, then exit");
  // A speed without a replay would be silently ignored.
  app.get_option("--speed")->needs(app.get_option("--replay"));
  // The version text is printed by parse_args itself; this flag only records the request.
  app.set_version_flag("-V,--version", std::string(version_text));
}

struct PreparedTokens {
  std::vector<std::string> reversed;  // what CLI11's parse expects
  std::optional<std::string> error;   // a flag given a value, which CLI11 cannot see
};

// CLI11 accepts "--flag=value" (even "--chart=false", which clears the flag) and reads "--opt="
// as "--opt" followed by the next argument. Walk the arguments the way CLI11 will, so that a
// flag given a value is an error and "--opt=" gives the option an empty value.
PreparedTokens prepare_tokens(const CLI::App& app, int argc, const char* const* argv) {
  PreparedTokens prepared;
  std::vector<std::string> tokens;
  bool only_positionals = false;  // after "--"
  bool next_is_value = false;     // after a valued option written without "="
  for (int i = 1; i < argc; ++i) {
    std::string token = argv[i];
    const bool names_option = !only_positionals && !next_is_value && token.starts_with("--");
    next_is_value = false;
    if (!names_option || token == "--") {
      only_positionals = only_positionals || token == "--";
      tokens.push_back(std::move(token));
      continue;
    }
    const std::size_t equals = token.find('=');
    const bool has_value = equals != std::string::npos;
    std::string name = token.substr(0, equals);
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr) {  // unknown options are CLI11's to report
      tokens.push_back(std::move(token));
    } else if (option->get_items_expected_max() == 0) {
      if (has_value && !prepared.error) prepared.error = name + ": a flag takes no value";
      tokens.push_back(std::move(name));  // still parsed, so that a --help after it is seen
    } else if (has_value) {
      tokens.push_back(std::move(name));
      tokens.push_back(token.substr(equals + 1));
    } else {
      tokens.push_back(std::move(token));
      next_is_value = true;
    }
  }
  prepared.reversed.assign(tokens.rbegin(), tokens.rend());
  return prepared;
}

// Help or version, whichever was asked for first. Asking for either wins over every usage error
// on the same command line, wherever it stands.
const CLI::Option* first_information_request(const CLI::App& app) {
  const auto& order = app.parse_order();
  const auto found = std::find_if(order.begin(), order.end(), [&app](const CLI::Option* option) {
    return option == app.get_help_ptr() || option == app.get_version_ptr();
  });
  return found == order.end() ? nullptr : *found;
}

std::string usage_line(const CLI::App& app) {
  return CLI::Formatter().make_usage(&app, app.get_name());
}

ParseExit report_usage_error(std::ostream& err, const std::string& usage,
                             const std::string& message) {
  try {
    err << usage << program_name << ": error: " << message << '\n';
  } catch (...) {  // a throwing stream must not turn a usage error into a crash
  }
  return ParseExit{2};
}

// ---------------------------------------------------------------------------------------------
// Saved settings
// ---------------------------------------------------------------------------------------------

constexpr const char* settings_directory = ".config/vandrel";
constexpr const char* settings_file_name = "ladderscope-tui.json";

// The whole file, or nothing if it cannot be read to its end, is larger than
// max_settings_bytes or is not a regular file.
std::optional<std::string> read_whole_file(const fs::path& path) {
  auto read = read_regular_file(path, max_settings_bytes);
  return read ? std::move(*read) : std::nullopt;
}

// A JSON integer >= 0; "-0" counts, floats such as 80.0 or 1e3 do not.
std::optional<std::uint64_t> non_negative_integer(const ordered_json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// Each reader leaves `field` absent for a missing key or null, and returns false for a value of
// the wrong type or range.
bool read_text(const ordered_json& object, const char* key, std::optional<std::string>& field) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  field = found->get<std::string>();
  return true;
}

template <class Unsigned>
bool read_unsigned(const ordered_json& object, const char* key, std::optional<Unsigned>& field) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  const std::optional<std::uint64_t> number = non_negative_integer(*found);
  if (!number || !std::in_range<Unsigned>(*number)) return false;
  field = static_cast<Unsigned>(*number);
  return true;
}

// One JSON object with no top-level key given twice, or nothing.
std::optional<ordered_json> parse_settings_object(const std::string& text) {
  std::set<std::string> keys_seen;
  bool duplicate_key = false;
  const ordered_json::parser_callback_t note_duplicates =
      [&](int depth, ordered_json::parse_event_t event, ordered_json& parsed) {
        if (event == ordered_json::parse_event_t::key && depth == 1 &&
            !keys_seen.insert(parsed.get<std::string>()).second) {
          duplicate_key = true;
        }
        return true;
      };
  ordered_json document = ordered_json::parse(text, note_duplicates, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object() || duplicate_key) return std::nullopt;
  return document;
}

std::optional<SavedSettings> settings_from(const ordered_json& object) {
  SavedSettings settings;
  const bool all_valid = read_text(object, "host", settings.host) &&
                         read_unsigned(object, "port", settings.port) &&
                         read_text(object, "api_key", settings.api_key) &&
                         read_text(object, "protocol", settings.protocol) &&
                         read_text(object, "remote", settings.remote) &&
                         read_text(object, "quic_url", settings.quic_url) &&
                         read_unsigned(object, "depth", settings.depth);
  if (!all_valid) return std::nullopt;
  return settings;
}

template <class T>
ordered_json json_or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Throws nlohmann's type_error 316 for text that is not valid UTF-8.
std::string serialise(const SavedSettings& settings) {
  ordered_json object = ordered_json::object();
  object["host"] = json_or_null(settings.host);
  object["port"] = json_or_null(settings.port);
  object["api_key"] = json_or_null(settings.api_key);
  object["protocol"] = json_or_null(settings.protocol);
  object["remote"] = json_or_null(settings.remote);
  object["quic_url"] = json_or_null(settings.quic_url);
  object["depth"] = json_or_null(settings.depth);
  return object.dump(2);
}

// Owner-only bits before the first byte, so the API key is never readable by others; the old
// file's wider bits, if it had them, go with it.
Status replace_file_privately(const fs::path& path, std::string_view content) {
  return replace_file(path, content, S_IRUSR | S_IWUSR);
}

Status create_parent_directories(const fs::path& path) {
  const fs::path directory = path.parent_path();
  if (directory.empty()) return {};
  std::error_code failure;
  fs::create_directories(directory, failure);  // mode 0777, narrowed by the umask
  if (failure) {
    return Error("cannot create directory " + directory.string() + ": " + failure.message());
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::variant<Args, ParseExit> parse_args(int argc, const char* const* argv, std::ostream& out,
                                         std::ostream& err) {
  std::string usage;
  try {
    Args args;
    CLI::App app{program_about, program_name};
    define_command_line(app, args);
    usage = usage_line(app);

    PreparedTokens prepared = prepare_tokens(app, argc, argv);
    std::optional<std::string> error = std::move(prepared.error);
    try {
      app.parse(std::move(prepared.reversed));
    } catch (const CLI::ParseError& failure) {
      // Help and version also arrive here; they are answered from the parse order below.
      if (failure.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success) && !error) {
        error = failure.what();
      }
    }

    if (const CLI::Option* request = first_information_request(app)) {
      if (request == app.get_help_ptr()) {
        out << app.help();
      } else {
        out << program_name << ' ' << version_text << '\n';
      }
      return ParseExit{0};
    }
    if (error) return report_usage_error(err, usage, *error);
    args.wall_factor_given = app.count("--wall-factor") > 0;
    return args;
  } catch (const std::exception& failure) {
    return report_usage_error(err, usage, failure.what());
  } catch (...) {
    return report_usage_error(err, usage, "unexpected failure while reading the command line");
  }
}

std::optional<std::filesystem::path> SavedSettings::config_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !is_valid_utf8(home)) return std::nullopt;
  return fs::path(home) / settings_directory / settings_file_name;
}

SavedSettings SavedSettings::load() {
  const auto path = config_path();
  return path ? load_from(*path) : SavedSettings{};
}

SavedSettings SavedSettings::load_from(const std::filesystem::path& path) {
  try {
    const std::optional<std::string> text = read_whole_file(path);
    return text ? parse(*text) : SavedSettings{};
  } catch (...) {  // only allocation can fail here; the contract is "never throws"
    return {};
  }
}

SavedSettings SavedSettings::parse(std::string_view text) {
  try {
    if (!is_valid_utf8(text)) return {};
    const std::optional<ordered_json> object = parse_settings_object(std::string(text));
    if (!object) return {};
    return settings_from(*object).value_or(SavedSettings{});
  } catch (...) {
    return {};
  }
}

Status SavedSettings::save(const SavedSettings& settings) {
  const auto path = config_path();
  return path ? save_to(settings, *path) : Status{};
}

Status SavedSettings::save_to(const SavedSettings& settings, const std::filesystem::path& path) {
  try {
    std::string content;
    try {
      content = serialise(settings);
    } catch (const ordered_json::exception& failure) {
      return Error(std::string("cannot serialise the settings: ") + failure.what());
    }
    if (Status created = create_parent_directories(path); !created) return created;
    return replace_file_privately(path, content);
  } catch (const std::exception& failure) {
    return Error("cannot save the settings to " + path.string() + ": " + failure.what());
  }
}

void SavedSettings::apply_to(Args& args) const {
  if (host) args.host = *host;
  if (port) args.port = *port;
  if (api_key) args.api_key = *api_key;
  if (protocol) {
    args.protocol = *protocol;
    args.direct = (*protocol == "direct");
  }
  if (remote) args.remote = *remote;
  if (quic_url) args.quic_url = *quic_url;
  if (depth) args.depth = *depth;
}

}  // namespace ladderscope
