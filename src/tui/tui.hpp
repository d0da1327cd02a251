#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "error.hpp"
#include "feed/records.hpp"
#include "term/buffer.hpp"
#include "term/rect.hpp"
#include "tui/key_bindings.hpp"
#include "tui/state.hpp"
#include "tui/theme.hpp"
#include "tui/tui_action.hpp"
#include "tui/view.hpp"

namespace ladderscope::tui {

// Indexes of the settings form's fields, in the order Tab visits them.
namespace field {
inline constexpr std::size_t protocol = 0;
inline constexpr std::size_t remote = 1;
inline constexpr std::size_t quic_url = 2;
inline constexpr std::size_t host = 3;
inline constexpr std::size_t port = 4;
inline constexpr std::size_t api_key = 5;
inline constexpr std::size_t count = 6;
}  // namespace field

// The UI's modes; exactly one is current.
struct Normal {
  bool operator==(const Normal&) const = default;
};
struct SymbolInput {
  std::string text;  // typed so far
  bool operator==(const SymbolInput&) const = default;
};
struct Help {
  bool operator==(const Help&) const = default;
};
struct Settings {
  std::array<std::string, field::count> fields;  // indexed by the field:: constants
  std::size_t focus = 0;
  bool operator==(const Settings&) const = default;
};
// Typing an alert rule; `error` says why the last one entered was refused.
struct AlertInput {
  std::string text;
  std::string error;
  bool operator==(const AlertInput&) const = default;
};
using Mode = std::variant<Normal, SymbolInput, Help, Settings, AlertInput>;

// Takes over the terminal (raw mode, alternate screen) until the user quits, switches
// symbol or saves the settings form, and gives it back on every way out. Draws a frame soon
// after the state's wake signal, a key or a resize, at most 60 a second, and looks at least
// every 100 ms for changes nobody signalled; a frame with nothing changed is skipped.
Result<TuiAction> run(TuiState state);
// The same on another terminal than standard input and output, e.g. a pseudo-terminal.
Result<TuiAction> run(TuiState state, int in_fd, int out_fd);
// The same with another period between looks for unsignalled changes (tests stretch it).
Result<TuiAction> run(TuiState state, int in_fd, int out_fd,
                      std::chrono::milliseconds frame_interval);

inline constexpr std::chrono::milliseconds default_frame_interval{100};

// Panels, each drawn into `area` of `buffer` in `theme`'s styles.
void render_book(term::Buffer& buffer, const term::Rect& area, const BookView& view,
                 const Theme& theme = dark_theme());
void render_trades(term::Buffer& buffer, const term::Rect& area,
                   std::span<const TradeUpdate> trades,  // oldest first
                   const TapeView& tape = {}, const Theme& theme = dark_theme());
void render_chart(term::Buffer& buffer, const term::Rect& area,
                  std::span<const double> price_history,  // oldest first
                  const Theme& theme = dark_theme());

// Pop-ups, cleared and centred on the whole buffer, in `theme`'s styles. The help lists the
// keys bound (the defaults when not given).
void render_help(term::Buffer& buffer, const Theme& theme = dark_theme(),
                 const KeyBindings& keys = default_bindings());
void render_help(term::Buffer& buffer, const KeyBindings& keys);
void render_settings(term::Buffer& buffer, const Settings& form, const Theme& theme = dark_theme());
void render_symbol_input(term::Buffer& buffer, std::string_view text,
                         const Theme& theme = dark_theme());
void render_alert_input(term::Buffer& buffer, const AlertInput& prompt,
                        const Theme& theme = dark_theme());

void render_heatmap(term::Buffer& buffer, const term::Rect& area, const HeatView& view,
                    const Theme& theme = dark_theme());

// The screen: book on the left 65%, chart (when on) above the trades on the right 35%; the
// heatmap, when on, in the chart's place whether the chart is on or not.
void render(term::Buffer& buffer, const FrameView& view, const Theme& theme = dark_theme());
// Where the heatmap goes on a screen of `screen`'s size.
term::Rect heatmap_area(const term::Rect& screen);
// The pop-up of `mode`, if it has one.
void render_overlay(term::Buffer& buffer, const Mode& mode, const Theme& theme = dark_theme(),
                    const KeyBindings& keys = default_bindings());
void render_overlay(term::Buffer& buffer, const Mode& mode, const KeyBindings& keys);

}  // namespace ladderscope::tui
