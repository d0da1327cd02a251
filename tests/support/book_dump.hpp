#pragma once

// relay-sim's book dump (--book-dump, written on SIGUSR1 and at exit) read back and compared
// with a client's book.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "market/book.hpp"

namespace ladderscope::testing {

// The dump, once the simulator has written all of it; null if it never was.
inline nlohmann::json read_dump(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream in(path);
    auto dump = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!dump.is_discarded() && dump.is_object() && !dump.empty()) return dump;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// Every row of both sides, by position: maker, price and size.
inline void expect_book_equals_dump(const L2Book& book, const nlohmann::json& dump) {
  ASSERT_TRUE(dump.contains(book.symbol())) << dump.dump();
  for (const auto& [side, rows] : {std::pair{"bids", &book.bids()}, {"asks", &book.asks()}}) {
    const auto& expected = dump[book.symbol()][side];
    EXPECT_EQ(rows->size(), expected.size()) << side;
    for (const auto& row : expected) {
      const BookEntry* entry = rows->find(row["position"].get<std::int32_t>());
      ASSERT_NE(entry, nullptr) << side << " position " << row["position"];
      EXPECT_EQ(entry->market_maker, row["exchange"].get<std::string>());
      EXPECT_EQ(entry->price, row["price"].get<double>());
      EXPECT_EQ(entry->size, row["size"].get<std::int64_t>());
    }
  }
}

}  // namespace ladderscope::testing
