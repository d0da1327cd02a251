/*
 * Checks what confirming the settings form writes to disk, by running it against a real file under
 * a temporary HOME. Two tests send keys through handle_key first, so the form and the parsed port
 * reach confirm_settings as they would from the keyboard; the others call it directly. Results are
 * read back with SavedSettings::load or as raw text. The fixture must redirect HOME before a test
 * saves, and it puts back both HOME and the logging afterwards.
 */
#include "tui/settings_save.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "log/logging.hpp"
#include "tui/keys.hpp"

namespace ladderscope::tui {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A file that cannot be opened reads as an empty string, so an empty result alone does not prove
// that the file exists.
std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// HOME pointed at a fresh temporary directory for the test, and put back afterwards; the
// settings file of the user running the tests is never touched.
class SettingsConfirmation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the setenv below may invalidate the pointer from getenv. If
    // HOME was not set, saved_home_ stays empty and TearDown unsets it again.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    // Guards the user's own settings: if the path does not resolve into the temporary home, this
    // fatal failure keeps the test body from running.
    ASSERT_EQ(SavedSettings::config_path(), file_);
  }
  void TearDown() override {
    if (saved_home_)
      ::setenv("HOME", saved_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    // The log file lies inside home_, so logging is reset before the directory is deleted.
    log::reset();
    fs::remove_all(home_);
  }

  // The form as the keys leave it: opened on the session texts, then confirmed.
  Settings form(const char* protocol, const char* remote, const char* quic, const char* host,
                const char* port, const char* key) {
    Settings f;
    // The order must match the field:: indices, which the tests use to set the focus.
    f.fields = {protocol, remote, quic, host, port, key};
    return f;
  }

  void capture_log() {
    ASSERT_TRUE(log::open_file(log_.string()));
    // Trace level lets everything from this program through, so a test that expects an empty log
    // is not helped by filtering.
    log::LogFilter filter;
    ASSERT_TRUE(filter.add("ladderscope=trace"));
    log::install(filter);
  }

  // The process id and the test name keep parallel runs and separate tests apart. file_ and log_
  // are built from home_, so it must stay declared before them.
  fs::path home_ =
      fs::temp_directory_path() / ("ladderscope-tui-home-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path file_ = home_ / ".config" / "vandrel" / "ladderscope-tui.json";
  fs::path log_ = home_ / "test.log";
  std::optional<std::string> saved_home_;
};

TEST_F(SettingsConfirmation, SavesTrimmedTextsAndKeepsTheSavedDepth) {
  // A file from an earlier session: its depth has no field in the form and must survive, while its
  // host must be replaced.
  SavedSettings before;
  before.depth = 25;
  before.host = "old-host";
  ASSERT_TRUE(SavedSettings::save(before));

  Settings edited =
      form("  quic ", "wss://relay/api/ws/l2", " quic://relay:4433\t", "", "+8080", "");
  // The context depth of 5 differs from the saved 25, so the final comparison shows that the depth
  // comes from the file and not from the session.
  const auto result = handle_key(edited, term::KeyEvent::of(term::Key::Enter),
                                 KeyContext{.depth = 5, .max_depth = 10, .opening_form = {}});
  // A null pointer here would mean that Enter did not accept the form. The effect carries the port
  // already parsed, "+8080" as 8080.
  const auto* save = std::get_if<SaveSettings>(&result.effect);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(confirm_settings(save->form, save->port), TuiAction(ReloadSettings{}));

  SavedSettings expected;
  expected.port = 8080;
  expected.protocol = "quic";
  expected.remote = "wss://relay/api/ws/l2";
  expected.quic_url = "quic://relay:4433";
  expected.depth = 25;  // host and api key emptied: saved as absent
  EXPECT_EQ(SavedSettings::load(), expected);
  EXPECT_THAT(slurp(file_), HasSubstr("\"host\": null"));
}

TEST_F(SettingsConfirmation, AFieldEmptiedWithBackspaceIsSavedAsAbsent) {
  Settings edited = form("ws", "wss://r", "quic://q", "h", "1", "k");
  edited.focus = field::api_key;
  // Deletes the only character of the focused key field; the resulting mode is then passed on to
  // the Enter press.
  auto result = handle_key(edited, term::KeyEvent::of(term::Key::Backspace), {});
  result = handle_key(std::move(result.mode), term::KeyEvent::of(term::Key::Enter), {});
  const auto& save = std::get<SaveSettings>(result.effect);
  (void)confirm_settings(save.form, save.port);
  const SavedSettings saved = SavedSettings::load();
  // Absent, not an empty string: the two are different values of the optional.
  EXPECT_EQ(saved.api_key, std::nullopt);
  EXPECT_EQ(saved.host, "h");
  EXPECT_EQ(saved.port, 1);
}

TEST_F(SettingsConfirmation, AnUnreadableFileIsReplacedByTheFormAlone) {
  fs::create_directories(file_.parent_path());
  // The temporary stream is closed at the end of this statement, so the broken text is on disk
  // before the save looks at it.
  std::ofstream(file_) << "{ not json";
  (void)confirm_settings(form("direct", "", "", "127.0.0.1", "7497", " key "), 7497);
  // Nothing could be taken over from the broken file, so fields not set here keep their defaults.
  // The key is expected without its surrounding blanks.
  SavedSettings expected;
  expected.host = "127.0.0.1";
  expected.port = 7497;
  expected.api_key = "key";
  expected.protocol = "direct";
  EXPECT_EQ(SavedSettings::load(), expected);
}

TEST_F(SettingsConfirmation, AFailedSaveIsLoggedAtWarnAndStillReloads) {
  capture_log();
  // A plain file where the settings directory should be: creating the directory fails.
  std::ofstream(home_ / ".config") << "in the way";
  // The action is the same as after a good save, so the log is the only place where the failure
  // shows.
  EXPECT_EQ(confirm_settings(form("ws", "wss://r", "", "", "30401", "secret-key"), 30401),
            TuiAction(ReloadSettings{}));
  const std::string logged = slurp(log_);
  EXPECT_THAT(logged, MatchesRegex("[0-9T:.Z-]+  WARN ladderscope::tui: Could not save the "
                                   "settings to .*ladderscope-tui\\.json: .*\n"));
  EXPECT_THAT(logged, ::testing::Not(HasSubstr("secret-key")));
}

TEST_F(SettingsConfirmation, ASuccessfulSaveLogsNothing) {
  capture_log();
  (void)confirm_settings(form("ws", "", "", "", "1", ""), 1);
  EXPECT_EQ(slurp(log_), "");
  // Shows that a save really took place; without it, the empty log could also mean that nothing
  // was attempted.
  EXPECT_TRUE(fs::exists(file_));
}

}  // namespace
}  // namespace ladderscope::tui
