#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ladderscope::term::testing {

// A pseudo-terminal pair held in memory by the kernel: the test plays the terminal emulator
// on the master side while the code under test owns the slave side as its terminal.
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

  // Everything written to the terminal so far and not yet read, waiting up to `wait` for
  // `expected` to show up in it (no wait when `expected` is empty).
  std::string read(std::string_view expected = {},
                   std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
      pollfd pfd{master_, POLLIN, 0};
      const bool waiting = !expected.empty() && seen_.find(expected) == std::string::npos &&
                           std::chrono::steady_clock::now() < until;
      if (::poll(&pfd, 1, waiting ? 20 : 0) > 0 && (pfd.revents & POLLIN)) {
        char bytes[4096];
        const ssize_t got = ::read(master_, bytes, sizeof bytes);
        if (got > 0) {
          seen_.append(bytes, static_cast<std::size_t>(got));
          continue;
        }
      }
      if (!waiting) break;
    }
    std::string out;
    out.swap(seen_);
    return out;
  }

  termios mode() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string seen_;
};

inline bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag &&
         std::string_view(reinterpret_cast<const char*>(a.c_cc), NCCS) ==
             std::string_view(reinterpret_cast<const char*>(b.c_cc), NCCS);
}

}  // namespace ladderscope::term::testing
