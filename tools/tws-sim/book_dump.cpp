/*
 * Writes the given depth books to a JSON file, turning each side's rows into an array whose
 * positions count from 0 in row order.
 */
#include "book_dump.hpp"

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

namespace ladderscope::tws_sim {
namespace {

using Json = nlohmann::ordered_json;

Json rows_json(const std::vector<DepthRowState>& rows) {
  Json out = Json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out.push_back(Json{{"position", i},
                       {"exchange", rows[i].maker},
                       {"price", rows[i].price},
                       {"size", static_cast<std::int64_t>(rows[i].size)}});
  }
  return out;
}

}  // namespace

bool write_book_dump(const std::string& path,
                     const std::vector<std::pair<std::string, const DepthBook*>>& books) {
  Json out = Json::object();
  for (const auto& [symbol, book] : books) {
    // Side 1 holds the bids and side 0 the asks. A symbol listed twice keeps only its last book.
    out[symbol] = Json{{"bids", rows_json(book->side(1))}, {"asks", rows_json(book->side(0))}};
  }
  const std::string temporary = path + ".tmp";
  {
    // The enclosing block closes the file before the rename, and a failed flush leaves the old
    // dump in place.
    std::ofstream file(temporary, std::ios::trunc);
    file << out.dump(2) << '\n';
    if (!file.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace ladderscope::tws_sim
