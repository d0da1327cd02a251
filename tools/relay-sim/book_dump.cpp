/*
 * Builds the whole JSON document in memory, then writes it to a side file and renames that over
 * the target. The JSON type keeps insertion order, so symbols appear as the caller listed them.
 */
#include "book_dump.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

namespace ladderscope::sim {
namespace {

using Json = nlohmann::ordered_json;

Json rows_json(const L2Book::Rows& rows) {
  // Sorting pointers leaves the book's own rows uncopied and in place.
  std::vector<const L2Book::Rows::Row*> sorted;
  for (const auto& row : rows) sorted.push_back(&row);
  std::sort(sorted.begin(), sorted.end(),
            [](auto* a, auto* b) { return a->position < b->position; });
  Json out = Json::array();
  for (const auto* row : sorted) {
    out.push_back(Json{{"position", row->position},
                       {"exchange", row->entry.market_maker},
                       {"price", row->entry.price},
                       {"size", row->entry.size}});
  }
  return out;
}

}  // namespace

bool write_book_dump(const std::string& path,
                     const std::vector<std::pair<std::string, const L2Book*>>& books) {
  Json out = Json::object();
  for (const auto& [symbol, book] : books) {
    out[symbol] = Json{{"bids", rows_json(book->bids())}, {"asks", rows_json(book->asks())}};
  }
  // Kept beside the target so the rename stays within one filesystem.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << out.dump(2) << '\n';
    // A failed open or write shows up here and leaves the target untouched. The scope closes the
    // file before the rename.
    if (!file.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace ladderscope::sim
