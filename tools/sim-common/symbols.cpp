/*
 * Supplies the starting price and optional company of a market from its symbol alone. A symbol in
 * the fixed catalogue gets its listed values, and any other gets a price computed from a stable
 * hash, so the same name gives the same profile on each run.
 */
#include "sim-common/symbols.hpp"

#include <array>
#include <cmath>

#include "sim-common/random.hpp"

namespace ladderscope::sim {
namespace {

struct DemoSymbol {
  std::string_view symbol;
  double reference_price;
  std::string_view long_name;
  std::string_view industry;
  std::string_view category;
};

// Invented companies spread over the three price tiers (below $1, $5-50, above $100).
constexpr std::array demo_catalogue{
    DemoSymbol{"ABAT", 4.21, "Arbor Bay Advanced Technologies Inc", "Industrials",
               "Electrical Components & Equipment"},
    DemoSymbol{"MCSW", 412.37, "Meridian Cloudsoft Corp", "Technology", "Software-Infrastructure"},
    DemoSymbol{"NBLX", 148.62, "Nimbolux Semiconductor Corp", "Technology", "Semiconductors"},
    DemoSymbol{"VLTA", 27.85, "Voltara Motors Inc", "Consumer Cyclical", "Auto Manufacturers"},
    DemoSymbol{"HRBV", 56.40, "Harborview Financial Group", "Financial Services", "Banks-Regional"},
    DemoSymbol{"LQDR", 0.4375, "Liquidra Biosciences Inc", "Healthcare", "Biotechnology"},
    DemoSymbol{"PIXM", 0.0815, "Pixelmint Media Holdings", "Communication Services",
               "Entertainment"},
    DemoSymbol{"GRNW", 12.06, "Greenwold Renewables Ltd", "Utilities", "Utilities-Renewable"},
};

// An unknown symbol lands in one of the tiers, at a price fixed by its name.
double hashed_reference_price(std::string_view symbol) {
  const std::uint64_t hash = stable_hash(symbol);
  // Gives 10000 possible steps. A spread of 0.5 becomes 0.525 in the first tier, 27.50 in the
  // second and 300.00 in the third.
  const double spread = static_cast<double>((hash >> 8) % 10000) / 10000.0;  // [0, 1)
  switch (hash % 3) {
    case 0:
      // Prices below a dollar keep four decimals, from 0.10 to 0.9499; the other tiers round to
      // whole cents.
      return std::round((0.10 + 0.85 * spread) * 10000.0) / 10000.0;
    case 1:
      return std::round((5.0 + 45.0 * spread) * 100.0) / 100.0;
    default:
      return std::round((100.0 + 400.0 * spread) * 100.0) / 100.0;
  }
}

}  // namespace

SymbolProfile profile_for(std::string_view symbol) {
  // The match is exact and case-sensitive, so "abat" misses ABAT and takes a hashed price without
  // a company.
  for (const auto& demo : demo_catalogue) {
    if (demo.symbol == symbol) {
      return SymbolProfile{std::string(symbol), demo.reference_price,
                           CompanyProfile{std::string(demo.long_name), std::string(demo.industry),
                                          std::string(demo.category)}};
    }
  }
  return SymbolProfile{std::string(symbol), hashed_reference_price(symbol), std::nullopt};
}

std::vector<std::string> demo_symbols() {
  std::vector<std::string> out;
  for (const auto& demo : demo_catalogue) out.emplace_back(demo.symbol);
  return out;
}

}  // namespace ladderscope::sim
