#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ladderscope::sim {

struct CompanyProfile {
  std::string long_name;
  std::string industry;
  std::string category;
};

// What a market starts from. Demo symbols carry a made-up company; any other symbol gets a
// market derived from its hash and no company.
struct SymbolProfile {
  std::string symbol;
  double reference_price = 0.0;           // where the day's trading centres
  std::optional<CompanyProfile> company;  // present exactly for demo symbols
};

SymbolProfile profile_for(std::string_view symbol);

// The demo symbols, for help texts and tests.
std::vector<std::string> demo_symbols();

}  // namespace ladderscope::sim
