#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ladderscope::testing {

// A pseudo-terminal pair held in memory by the kernel: the test plays the terminal emulator
// on the master side, typing and reading what is drawn, while the code under test owns the
// slave side as its terminal.
class Pty {
 public:
  Pty(int columns, int lines) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    resize(columns, lines);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }

  void resize(int columns, int lines) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(lines);
    ::ioctl(slave_, TIOCSWINSZ, &ws);
  }

  // What the keyboard sends.
  void type(std::string_view bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }

  // What was drawn since the last read: waits up to `wait` for `expected` to show up, then
  // takes what has arrived after it too, so that the next read starts on fresh output.
  std::string read(std::string_view expected,
                   std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    std::string seen;
    while (seen.find(expected) == std::string::npos && std::chrono::steady_clock::now() < until)
      take(std::chrono::milliseconds(20), seen);
    while (take(std::chrono::milliseconds(0), seen)) {
    }
    return seen;
  }

  // The first output within `wait` and whatever has arrived with it, without waiting longer:
  // what a terminal would read at that moment.
  std::string read_some(std::chrono::milliseconds wait) {
    std::string seen;
    if (take(wait, seen)) {
      while (take(std::chrono::milliseconds(0), seen)) {
      }
    }
    return seen;
  }

  // Everything that arrives within `wait`.
  std::string read_for(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    std::string seen;
    for (auto now = std::chrono::steady_clock::now(); now < until;
         now = std::chrono::steady_clock::now()) {
      take(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(until - now),
                    std::chrono::milliseconds(20)),
           seen);
    }
    return seen;
  }

  // What has already arrived, without waiting.
  std::string read_ready() { return read({}, std::chrono::milliseconds(0)); }

  termios mode() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }

 private:
  // One wait of at most `timeout` for output, appended to `seen`; false when none came.
  bool take(std::chrono::milliseconds timeout, std::string& seen) {
    pollfd pfd{master_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0 || !(pfd.revents & POLLIN))
      return false;
    char bytes[8192];
    const ssize_t got = ::read(master_, bytes, sizeof bytes);
    if (got <= 0) return false;
    seen.append(bytes, static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
};

inline bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag &&
         std::string_view(reinterpret_cast<const char*>(a.c_cc), NCCS) ==
             std::string_view(reinterpret_cast<const char*>(b.c_cc), NCCS);
}

}  // namespace ladderscope::testing
