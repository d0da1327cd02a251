#pragma once

// The ladder of the book panel read back from a captured screen, and the ladder a simulator's
// book dump should give, so that an end-to-end test can compare what a trader sees with what
// the simulator holds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ladderscope::testing {

struct LadderLevel {
  std::string price;  // as the ladder prints it
  std::int64_t size = 0;
  bool operator==(const LadderLevel&) const = default;
};

struct Ladder {
  std::string symbol;
  std::vector<LadderLevel> bids;
  std::vector<LadderLevel> asks;
  bool operator==(const Ladder&) const = default;
};

namespace ladder_detail {

inline std::u32string decode(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int extra = byte < 0x80 ? 0 : byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    char32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(code);
    i += 1 + extra;
  }
  return out;
}

inline std::vector<std::u32string> words(const std::u32string& text) {
  std::vector<std::u32string> out;
  std::u32string word;
  for (char32_t c : text) {
    if (c == U' ') {
      if (!word.empty()) out.push_back(word), word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

inline std::string ascii(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

inline bool is_number(const std::string& text, bool with_point) {
  if (text.empty()) return false;
  bool point = false;
  for (char c : text) {
    if (c == '.' && with_point && !point) {
      point = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return point == with_point;
}

// One side of a ladder line: a level, nothing for a maker's line or an empty side, and false
// when the line is not a ladder line (half drawn, or something over it).
inline bool read_side(const std::u32string& part, bool size_first,
                      std::optional<LadderLevel>& level) {
  level.reset();
  const auto tokens = words(part);
  if (tokens.empty()) return true;
  if (part.find(U'[') != std::u32string::npos) return true;  // a maker under its level
  if (tokens.size() < 2) return false;
  for (std::size_t k = 1; k + 1 < tokens.size(); ++k) {
    if (tokens[k].find_first_not_of(U'\u2588') != std::u32string::npos) return false;
  }
  const std::string size = ascii(size_first ? tokens.front() : tokens.back());
  const std::string price = ascii(size_first ? tokens.back() : tokens.front());
  if (!is_number(size, false) || !is_number(price, true)) return false;
  level = LadderLevel{price, std::stoll(size)};
  return true;
}

}  // namespace ladder_detail

// The book panel's ladder, levels only, best first; nothing while the screen shows no whole
// live ladder (waiting, disconnected, an overlay, a half-drawn frame).
inline std::optional<Ladder> shown_ladder(const std::string& screen) {
  using namespace ladder_detail;
  std::vector<std::u32string> lines;
  for (std::size_t start = 0; start <= screen.size();) {
    const std::size_t end = std::min(screen.find('\n', start), screen.size());
    lines.push_back(decode(screen.substr(start, end - start)));
    start = end + 1;
  }
  const auto top = std::find_if(lines.begin(), lines.end(), [](const std::u32string& line) {
    return line.find(U" L2 Book ") != std::u32string::npos;
  });
  if (top == lines.end()) return std::nullopt;
  const std::size_t right = top->find(U'\u2510');
  if (right == std::u32string::npos) return std::nullopt;
  std::vector<std::u32string> panel;
  for (auto it = top + 1; it != lines.end(); ++it) {
    panel.push_back(it->size() > 1 ? it->substr(1, right - 1) : std::u32string());
  }
  if (panel.empty()) return std::nullopt;
  const std::string title = ascii(panel.front());
  const std::size_t l2 = title.find(" L2 | Depth: ");
  if (l2 == std::string::npos || l2 < 2) return std::nullopt;
  Ladder ladder;
  ladder.symbol = title.substr(1, l2 - 1);
  std::size_t row = 0;
  while (row < panel.size() && panel[row].find(U'\u253C') == std::u32string::npos) ++row;
  if (row == panel.size()) return std::nullopt;
  for (++row; row < panel.size(); ++row) {
    const std::u32string& line = panel[row];
    if (words(line).empty()) break;
    const std::size_t middle = line.find(U" \u2502 ");
    if (middle == std::u32string::npos) return std::nullopt;
    std::optional<LadderLevel> bid, ask;
    if (!read_side(line.substr(0, middle), true, bid) ||
        !read_side(line.substr(middle + 3), false, ask)) {
      return std::nullopt;
    }
    if (bid) ladder.bids.push_back(*bid);
    if (ask) ladder.asks.push_back(*ask);
  }
  const bool whole = std::any_of(
      panel.begin() + static_cast<std::ptrdiff_t>(row), panel.end(),
      [](const std::u32string& line) { return line.find(U"+/- depth") != std::u32string::npos; });
  if (!whole) return std::nullopt;
  return ladder;
}

// The ladder of `depth` levels that the dump's book of `symbol` makes (tws-sim's and
// relay-sim's --book-dump format): rows grouped by price to 1/10000, sizes summed.
inline Ladder dumped_ladder(const nlohmann::json& dump, const std::string& symbol,
                            std::size_t depth) {
  Ladder ladder;
  ladder.symbol = symbol;
  if (!dump.contains(symbol)) return ladder;
  auto side = [&](const char* name, bool descending) {
    std::map<std::int64_t, LadderLevel> levels;
    for (const auto& row : dump[symbol][name]) {
      const double price = row["price"].get<double>();
      const auto key = static_cast<std::int64_t>(std::llround(price * 10000.0));
      auto [slot, fresh] = levels.try_emplace(key);
      if (fresh)
        slot->second.price =
            price >= 1.0 ? fmt::format("{:.2f}", price) : fmt::format("{:.4f}", price);
      slot->second.size += row["size"].get<std::int64_t>();
    }
    std::vector<LadderLevel> out;
    for (auto& [key, level] : levels) out.push_back(level);
    if (descending) std::reverse(out.begin(), out.end());
    if (out.size() > depth) out.resize(depth);
    return out;
  };
  ladder.bids = side("bids", true);
  ladder.asks = side("asks", false);
  return ladder;
}

}  // namespace ladderscope::testing
