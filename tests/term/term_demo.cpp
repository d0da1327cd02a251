// A tiny full-screen program for the tmux smoke test: draws a block with the last key
// pressed and quits on q. With a file name argument, writes its process id there once the
// terminal is set up.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "term/block.hpp"
#include "term/paragraph.hpp"
#include "term/terminal.hpp"

using namespace ladderscope::term;

int main(int argc, char** argv) {
  auto terminal = Terminal::open();
  if (!terminal) {
    std::fprintf(stderr, "Error: %s\n", terminal.error().describe().c_str());
    return 1;
  }
  if (argc > 1) {
    if (std::FILE* f = std::fopen(argv[1], "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
      std::fclose(f);
    }
  }
  std::string last = "none";
  while (true) {
    const auto drawn = (*terminal)->draw([&](Buffer& frame) {
      Block()
          .title(Line(" demo ", bold(Color::White)))
          .bottom_title(Line(" v0 ", fg(Color::DarkGray)))
          .border_style(fg(Color::Gray))
          .render(frame.area(), frame);
      Paragraph{{Line(" press q to quit", fg(Color::Cyan)), Line(" last key: " + last)}}.render(
          Block::inner(frame.area()), frame);
    });
    if (!drawn) return 2;
    auto key = (*terminal)->input().next(std::chrono::milliseconds(100));
    if (!key) return 3;
    if (!*key) continue;
    if (**key == KeyEvent::character('q')) break;
    last = describe(**key);
  }
  return (*terminal)->restore().ok() ? 0 : 4;
}
