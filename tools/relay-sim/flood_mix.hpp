#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace ladderscope::sim {

// What a flood is made of: the share of each envelope kind. Shares need not add up to 1; each
// kind gets its weight over the total.
struct FloodMix {
  enum Kind : std::size_t { depth, trade, rt_volume };
  static constexpr std::size_t kinds = 3;
  std::array<double, kinds> weights{1.0, 0.0, 0.0};
};

// Parses "depth=0.8,trade=0.15,rt_volume=0.05" (any subset, any order); std::nullopt for an
// unknown kind, a negative or unreadable share, or all shares zero.
std::optional<FloodMix> parse_flood_mix(const std::string& text);

// Picks the kind of each next flood envelope so that every prefix of the flood holds each kind
// as close to its share as whole envelopes allow, the kinds spread evenly rather than in runs.
class FloodKinds {
 public:
  explicit FloodKinds(const FloodMix& mix);
  FloodMix::Kind next();

 private:
  std::array<double, FloodMix::kinds> shares_{};
  std::array<double, FloodMix::kinds> credit_{};
};

}  // namespace ladderscope::sim
