// A recording's records, whatever values they hold, folded into a session's state as a replay
// folds them (by their recorded times) and drawn as a frame with every view on: nothing a file
// can say reaches undefined behaviour between the file and the screen.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "record/format.hpp"
#include "session/market_state.hpp"
#include "term/buffer.hpp"
#include "term/color_depth.hpp"
#include "tui/frame.hpp"
#include "tui/state.hpp"
#include "tui/tui.hpp"

namespace {

using namespace ladderscope;

constexpr std::size_t max_records = 4096;
constexpr std::array<int, 5> groupings{1, 2, 5, 10, 25};
constexpr std::array<term::ColorDepth, 4> depths{
    term::ColorDepth::TrueColor, term::ColorDepth::Palette256, term::ColorDepth::Basic16,
    term::ColorDepth::Shades};

void fold(session::MarketState& market, record::Entry& entry, session::Clock::time_point now) {
  std::visit(
      [&](auto& record) {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, DepthUpdate> || std::is_same_v<T, TradeUpdate>) {
          session::apply(market, record, now, entry.at_ns);
        } else if constexpr (std::is_same_v<T, CompanyInfo>) {
          session::apply(market, std::optional<CompanyInfo>(record));
        } else if constexpr (std::is_same_v<T, record::DepthStatusRecord>) {
          session::apply(market, DepthStatus(record.text));
        } else if constexpr (std::is_same_v<T, RtVolumeUpdate> || std::is_same_v<T, LuldUpdate>) {
          session::apply(market, record);
        }
      },
      entry.record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes choose the heatmap's grid, the colour depth and the ladder's views.
  if (size < 2) return 0;
  const std::uint8_t grid = data[0];
  const std::uint8_t views = data[1];
  std::span<const std::uint8_t> bytes(data + 2, size - 2);

  tui::TuiState state = tui::make_state("ABAT", 1 + views % 40, true, (views & 0x40) != 0);
  state.toggles.heatmap->store(true);
  state.toggles.volume_at_price->store((views & 0x80) != 0);
  state.toggles.cumulative->store((grid & 0x80) != 0);
  state.toggles.walls->store((grid & 0x40) != 0);
  state.toggles.changes->store((grid & 0x20) != 0);
  session::MarketState& market = state.market->value;
  market.history.regrid(
      HeatGrid{std::chrono::milliseconds(100 << (grid & 7)), groupings[(grid >> 3) % 5]});

  const auto now = session::Clock::now();
  for (std::size_t records = 0; !bytes.empty() && records < max_records; ++records) {
    auto item = record::decode_item(bytes);
    auto* found = std::get_if<record::Decoded<record::Item>>(&item);
    if (found == nullptr) break;
    bytes = bytes.subspan(found->consumed);
    if (auto* entry = std::get_if<record::Entry>(&found->value)) fold(market, *entry, now);
  }

  tui::FrameBuilder frames;
  frames.set_color_depth(depths[views % depths.size()]);
  term::Buffer buffer(120, 40);
  frames.draw(state, tui::Mode{}, buffer);
  return 0;
}
