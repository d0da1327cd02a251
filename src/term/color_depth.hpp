// How many colours the terminal takes, by the one rule every colourful panel follows: 24-bit
// when COLORTERM says truecolor or 24bit, else the 256-colour palette when TERM names
// 256color, else the 16 basic colours; NO_COLOR set and not empty asks for no colour at all,
// and panels that speak in colour speak in shade characters instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "term/style.hpp"

namespace ladderscope::term {

enum class ColorDepth : std::uint8_t { Shades, Basic16, Palette256, TrueColor };

// From the variables' values; nullopt for a variable not set.
ColorDepth color_depth_of(std::optional<std::string_view> colorterm,
                          std::optional<std::string_view> term,
                          std::optional<std::string_view> no_color);
// From this process's environment.
ColorDepth color_depth_from_environment();

// The 256-colour palette's nearest entry: the 6x6x6 cube or the grey ramp.
std::uint8_t palette_index(RgbColor color);
// The nearest of the 16 basic colours, as its foreground SGR code (30-37, 90-97).
int basic_code(RgbColor color);

}  // namespace ladderscope::term
