#pragma once

// A program running in a pane of a private tmux server, for end-to-end tests: send keys, read
// the screen with capture-pane, and read what the pane's process left behind.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace ladderscope::testing {

inline std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[512];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, got);
    ::pclose(pipe);
  }
  return out;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls `condition` until it holds or `limit` has passed.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

inline bool tmux_available() {
  return std::system("tmux -V >/dev/null 2>&1") == 0;
}

// One pane on a tmux server of its own (named by `name`), killed with the object. The pane
// stays after its program ends, so that the screen can still be read.
class TmuxPane {
 public:
  TmuxPane(std::string name, const std::string& shell_command, int width = 160, int height = 50)
      : socket_(std::move(name)) {
    tmux("new-session -d -s main -x " + std::to_string(width) + " -y " + std::to_string(height) +
         " " + quoted(shell_command) + " \\; set-option -g remain-on-exit on");
  }
  ~TmuxPane() { tmux("kill-server"); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  std::string screen() const { return tmux("capture-pane -p -t main"); }
  // The screen with its colours and attributes as SGR sequences.
  std::string styled_screen() const { return tmux("capture-pane -p -e -t main"); }
  // Appends every byte the pane's program writes from now on to `file`, e.g. to see a bell.
  void copy_output_to(const std::string& file) const {
    tmux("pipe-pane -o -t main " + quoted("cat >> " + quoted(file)));
  }
  bool shows(const std::string& text) const { return screen().find(text) != std::string::npos; }
  bool shows_within(const std::string& text,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return eventually([&] { return shows(text); }, limit);
  }
  // tmux key names, separated by spaces ("q", "Enter", "C-c", "BSpace").
  void send_keys(const std::string& keys) const { tmux("send-keys -t main " + keys); }
  void type(const std::string& text) const { tmux("send-keys -t main -l " + quoted(text)); }

  // Both read the live pane: a dead pane reports its cursor as hidden.
  bool alternate_screen() const { return format("#{alternate_on}") == "1"; }
  bool cursor_visible() const { return format("#{cursor_flag}") == "1"; }

 private:
  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  std::string format(const std::string& what) const {
    std::string out = tmux("display -p -t main " + quoted(what));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  std::string tmux(const std::string& args) const {
    return run_command("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null");
  }

  std::string socket_;
};

}  // namespace ladderscope::testing
