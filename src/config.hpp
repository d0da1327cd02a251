#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "alerts/alert_rule.hpp"
#include "error.hpp"

namespace ladderscope {

// Defaults for the options that have no obvious value of their own.
inline constexpr const char* default_broker_host = "192.168.1.50";
inline constexpr const char* default_remote_url = "wss://api.vandrel.example/api/ws/l2";
inline constexpr const char* default_quic_url = "quic://api.vandrel.example:4433";

// The program's arguments: the command line, with the saved settings laid over it.
struct Args {
  std::optional<std::string> symbol;
  std::string host = default_broker_host;
  std::uint16_t port = 30401;
  std::int32_t client_id = 1100;
  std::int32_t ibkr_rows = 10;
  std::size_t depth = 10;
  bool luld_enabled = false;
  bool chart = false;
  std::string remote = default_remote_url;
  std::optional<std::string> api_key;
  bool direct = false;
  bool reconnect = false;  // direct mode: connect again after TWS closed the connection
  std::string quic_url = default_quic_url;
  std::string protocol = "ws";
  std::string log_level = "info";
  std::string log_file = "/tmp/ladderscope-tui.log";
  double wall_factor = 3.0;        // a level this many times its side's median size is marked (w)
  bool wall_factor_given = false;  // --wall-factor was on the command line (it wins over a file)
  std::vector<AlertRule> alerts;   // --alert, in the order given
  std::optional<std::string> alert_command;     // run once per firing, without a shell
  std::optional<std::string> record_file;       // the session's records also go to this file
  std::optional<std::string> replay_file;       // replayed in place of a live source
  std::string speed = "1";                      // replay speed: a factor, or "max"
  std::optional<std::string> preferences_file;  // another preferences file than the default
  bool print_preferences = false;               // print the effective preferences as a file and end

  bool operator==(const Args&) const = default;
};

// The parser already printed help, the version or a usage error; end with this status.
struct ParseExit {
  int status;
};

// Parses the process arguments. Help and version go to `out` (status 0); every parse error
// goes to `err` with a usage line (status 2).
std::variant<Args, ParseExit> parse_args(int argc, const char* const* argv, std::ostream& out,
                                         std::ostream& err);

// A settings file larger than this is taken as unreadable: what the program saves is a few
// hundred bytes.
inline constexpr std::size_t max_settings_bytes = 64 * 1024;

// The connection settings persisted between runs; an absent field was not saved.
struct SavedSettings {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> api_key;
  std::optional<std::string> protocol;
  std::optional<std::string> remote;
  std::optional<std::string> quic_url;
  std::optional<std::size_t> depth;

  bool operator==(const SavedSettings&) const = default;

  // HOME/.config/vandrel/ladderscope-tui.json, or nothing without a usable HOME.
  static std::optional<std::filesystem::path> config_path();

  // Never fails: any problem with the file (not a regular file, larger than max_settings_bytes,
  // unreadable, not a settings object) gives a record with every field absent.
  static SavedSettings load();
  static SavedSettings load_from(const std::filesystem::path& path);
  // The same for the file's text.
  static SavedSettings parse(std::string_view text);

  // Writes the whole record (all seven keys) with owner-only permissions.
  // Without a path there is nothing to write and the result is success.
  static Status save(const SavedSettings& settings);
  static Status save_to(const SavedSettings& settings, const std::filesystem::path& path);

  // Every present value replaces the matching argument; a saved protocol also sets `direct`.
  void apply_to(Args& args) const;
};

}  // namespace ladderscope
