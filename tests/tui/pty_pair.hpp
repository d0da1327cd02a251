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

namespace ladderscope::tui::testing {

// A pseudo-terminal: the test types on the master side and reads what the UI draws, while
// the UI owns the slave side as its terminal.
class PtyPair {
 public:
  PtyPair(int columns, int lines) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    resize(columns, lines);
  }
  ~PtyPair() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }

  void resize(int columns, int lines) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(lines);
    ::ioctl(slave_, TIOCSWINSZ, &ws);
  }

  void type(std::string_view bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }

  // What was drawn since the last call: waits up to `wait` for `expected` to show up, or,
  // with no `expected`, collects everything that arrives within `wait`.
  std::string read(std::string_view expected, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    std::string seen;
    while (std::chrono::steady_clock::now() < until) {
      if (!expected.empty() && seen.find(expected) != std::string::npos) break;
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) > 0 && (pfd.revents & POLLIN)) {
        char bytes[8192];
        const ssize_t got = ::read(master_, bytes, sizeof bytes);
        if (got > 0) seen.append(bytes, static_cast<std::size_t>(got));
      }
    }
    return seen;
  }

  termios mode() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

inline bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag &&
         std::string_view(reinterpret_cast<const char*>(a.c_cc), NCCS) ==
             std::string_view(reinterpret_cast<const char*>(b.c_cc), NCCS);
}

}  // namespace ladderscope::tui::testing
