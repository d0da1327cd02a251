#pragma once

#include <string>
#include <variant>

namespace ladderscope {

// What the UI asks the symbol loop to do when a session ends.
struct Quit {
  bool operator==(const Quit&) const = default;
};
struct SwitchSymbol {
  std::string symbol;  // already trimmed and upper-cased by the UI
  bool operator==(const SwitchSymbol&) const = default;
};
struct ReloadSettings {
  bool operator==(const ReloadSettings&) const = default;
};

using TuiAction = std::variant<Quit, SwitchSymbol, ReloadSettings>;

}  // namespace ladderscope
