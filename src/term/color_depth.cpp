/*
 * Chooses a colour depth from the values of three environment variables and maps 24-bit colours to
 * what a lesser terminal can show. Those colours sit in one table shared by the whole process:
 * rgb_color() hands out a Color that is first_rgb plus a table index, and rgb_of() turns it back.
 * Entries are appended under a lock and never changed, so a Color keeps its meaning and readers
 * need no lock.
 */
#include "term/color_depth.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace ladderscope::term {
namespace {

std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

int distance(RgbColor a, RgbColor b) {
  const int dr = a.r - b.r;
  const int dg = a.g - b.g;
  const int db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// The cube's six levels per channel, as xterm draws them.
constexpr std::array<int, 6> cube_levels{0, 95, 135, 175, 215, 255};

int nearest_level(int value) {
  // The strict comparison keeps the lower level on a tie: 115 is 20 away from both 95 and 135 and
  // gives 1, the index of 95.
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(cube_levels[i] - value) < std::abs(cube_levels[best] - value)) best = i;
  return best;
}

struct Basic {
  RgbColor rgb;
  int code;
};
// The 16 colours as xterm's defaults draw them.
constexpr std::array<Basic, 16> basics{{
    {{0, 0, 0}, 30},
    {{205, 0, 0}, 31},
    {{0, 205, 0}, 32},
    {{205, 205, 0}, 33},
    {{0, 0, 238}, 34},
    {{205, 0, 205}, 35},
    {{0, 205, 205}, 36},
    {{229, 229, 229}, 37},
    {{127, 127, 127}, 90},
    {{255, 0, 0}, 91},
    {{0, 255, 0}, 92},
    {{255, 255, 0}, 93},
    {{92, 92, 255}, 94},
    {{255, 0, 255}, 95},
    {{0, 255, 255}, 96},
    {{255, 255, 255}, 97},
}};

std::mutex rgb_mutex;
std::array<RgbColor, max_rgb_colors> rgb_table{};
std::atomic<std::size_t> rgb_count{0};

}  // namespace

Color rgb_color(RgbColor color) {
  // Pairs with the release store below: the entries under `known` are fully written and can be
  // read without the lock.
  const std::size_t known = rgb_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < known; ++i)
    if (rgb_table[i] == color) return static_cast<Color>(first_rgb + i);
  std::lock_guard lock(rgb_mutex);
  const std::size_t count = rgb_count.load(std::memory_order_relaxed);
  // Another thread may have added this colour since the first scan, so the entries from `known` on
  // are checked before appending.
  for (std::size_t i = known; i < count; ++i)
    if (rgb_table[i] == color) return static_cast<Color>(first_rgb + i);
  if (count == max_rgb_colors) return Color::Reset;
  rgb_table[count] = color;
  rgb_count.store(count + 1, std::memory_order_release);
  return static_cast<Color>(first_rgb + count);
}

RgbColor rgb_of(Color color) {
  // A colour below first_rgb wraps round to a huge index, fails the range test and gives the
  // default RgbColor.
  const std::size_t i = static_cast<std::uint8_t>(color) - first_rgb;
  return i < rgb_count.load(std::memory_order_acquire) ? rgb_table[i] : RgbColor{};
}

ColorDepth color_depth_of(std::optional<std::string_view> colorterm,
                          std::optional<std::string_view> term,
                          std::optional<std::string_view> no_color) {
  if (no_color && !no_color->empty()) return ColorDepth::Shades;
  if (colorterm && (*colorterm == "truecolor" || *colorterm == "24bit"))
    return ColorDepth::TrueColor;
  if (term && term->find("256color") != std::string_view::npos) return ColorDepth::Palette256;
  return ColorDepth::Basic16;
}

ColorDepth color_depth_from_environment() {
  return color_depth_of(variable("COLORTERM"), variable("TERM"), variable("NO_COLOR"));
}

std::uint8_t palette_index(RgbColor color) {
  const int r = nearest_level(color.r);
  const int g = nearest_level(color.g);
  const int b = nearest_level(color.b);
  const RgbColor cube{static_cast<std::uint8_t>(cube_levels[r]),
                      static_cast<std::uint8_t>(cube_levels[g]),
                      static_cast<std::uint8_t>(cube_levels[b])};
  // The grey ramp: 24 steps from 8 to 238.
  const int mean = (color.r + color.g + color.b) / 3;
  // Adding 5 rounds to the nearest step: a mean of 128 gives 125 / 10 = 12, level 128. The clamp
  // holds the ends at 8 and 238.
  const int step = std::min(std::max((mean - 8 + 5) / 10, 0), 23);
  const auto level = static_cast<std::uint8_t>(8 + 10 * step);
  const RgbColor grey{level, level, level};
  // A tie goes to the cube. 128,128,128 is 147 from cube level 135 but 0 from its grey, giving 232
  // + 12 = 244.
  if (distance(color, grey) < distance(color, cube)) return static_cast<std::uint8_t>(232 + step);
  return static_cast<std::uint8_t>(16 + 36 * r + 6 * g + b);
}

int basic_code(RgbColor color) {
  int best = basics[0].code;
  int best_distance = std::numeric_limits<int>::max();
  for (const Basic& basic : basics) {
    const int d = distance(color, basic.rgb);
    if (d < best_distance) {
      best_distance = d;
      best = basic.code;
    }
  }
  return best;
}

}  // namespace ladderscope::term
