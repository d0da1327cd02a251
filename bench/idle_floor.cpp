// The least a program can spend looking at its terminal every 100 ms: it waits for a key with
// ppoll, as the viewer does when idle, and does nothing else. scripts/bench-idle runs it beside
// the viewer, so the machine's own cost of a wake-up shows next to the viewer's figure.
#include <poll.h>
#include <unistd.h>

#include <ctime>

int main() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  const timespec tick{0, 100'000'000};
  for (;;) {
    if (::ppoll(&input, 1, &tick, nullptr) > 0) {
      char bytes[64];
      if (::read(STDIN_FILENO, bytes, sizeof bytes) <= 0) return 0;
    }
  }
}
