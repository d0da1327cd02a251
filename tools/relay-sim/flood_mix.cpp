/*
 * Parses the text form of a flood mix into weights and turns weights into a steady sequence of
 * kinds. Parsing leaves the weights as given; FloodKinds scales them to shares that add up to 1.
 */
#include "flood_mix.hpp"

#include <charconv>
#include <string_view>

namespace ladderscope::sim {
namespace {

// The order must follow FloodMix::Kind, since the index found here is used as the kind.
constexpr std::array<std::string_view, FloodMix::kinds> kind_names{"depth", "trade", "rt_volume"};

std::optional<double> parse_share(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text, so "0.5x" fails. The negated comparison also refuses NaN.
  if (error != std::errc{} || end != text.data() + text.size() || !(value >= 0.0))
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<FloodMix> parse_flood_mix(const std::string& text) {
  FloodMix mix;
  // Clears the default of all depth, so that "trade=1" means trades only.
  mix.weights.fill(0.0);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    // A trailing comma is accepted, and a kind named twice keeps its last share.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = item.substr(0, equals);
    const auto share = parse_share(item.substr(equals + 1));
    if (!share) return std::nullopt;
    std::size_t kind = 0;
    while (kind < FloodMix::kinds && kind_names[kind] != name) ++kind;
    if (kind == FloodMix::kinds) return std::nullopt;
    mix.weights[kind] = *share;
  }
  double total = 0.0;
  for (const double weight : mix.weights) total += weight;
  if (!(total > 0.0)) return std::nullopt;
  return mix;
}

FloodKinds::FloodKinds(const FloodMix& mix) {
  double total = 0.0;
  for (const double weight : mix.weights) total += weight;
  for (std::size_t kind = 0; kind < FloodMix::kinds; ++kind) {
    // A total of zero falls back to depth alone instead of dividing by it.
    shares_[kind] = total > 0.0 ? mix.weights[kind] / total : (kind == FloodMix::depth ? 1 : 0);
  }
}

// Smooth weighted round robin: every kind earns its share each envelope, the richest is sent
// and pays one envelope.
FloodMix::Kind FloodKinds::next() {
  // With shares 0.75 and 0.25 the picks run depth, depth, trade, depth, and the credits are then
  // back at zero. On a tie, as in the second pick, the lower kind wins.
  std::size_t best = 0;
  for (std::size_t kind = 0; kind < FloodMix::kinds; ++kind) {
    credit_[kind] += shares_[kind];
    if (credit_[kind] > credit_[best]) best = kind;
  }
  credit_[best] -= 1.0;
  return static_cast<FloodMix::Kind>(best);
}

}  // namespace ladderscope::sim
