// tws-sim's depth books stepped without a socket: every change must be one a real TWS could
// send for the rows requested, and both ways of applying changes must end with the sim's book.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tws-sim/market.hpp"

namespace ladderscope::tws_sim {
namespace {

struct Held {
  std::string maker;
  double price = 0.0;
  double size = 0.0;
  bool operator==(const Held&) const = default;
};

Held held(const DepthRowState& row) {
  return Held{row.maker, row.price, row.size};
}

// A client keeping rows by position: insert and update set the row, delete removes it.
struct PositionalClient {
  std::map<int, Held> sides[2];
  void apply(const RowChange& change) {
    auto& rows = sides[change.side];
    if (change.operation == 2) {
      rows.erase(change.position);
    } else {
      rows[change.position] = held(change.row);
    }
  }
  std::vector<Held> side(int side) const {
    std::vector<Held> out;
    for (const auto& [position, row] : sides[side]) out.push_back(row);
    return out;
  }
};

// A client shifting rows as the TWS API describes it: insert moves the rows below down, delete
// moves them up. Positions beyond what it holds are a protocol fault.
struct ShiftingClient {
  std::vector<Held> sides[2];
  void apply(const RowChange& change) {
    auto& rows = sides[change.side];
    const auto at = static_cast<std::size_t>(change.position);
    switch (change.operation) {
      case 0:
        ASSERT_LE(at, rows.size());
        rows.insert(rows.begin() + change.position, held(change.row));
        break;
      case 1:
        ASSERT_LT(at, rows.size());
        rows[at] = held(change.row);
        break;
      default:
        ASSERT_LT(at, rows.size());
        rows.erase(rows.begin() + change.position);
        break;
    }
  }
};

std::vector<Held> sim_side(const DepthBook& book, int side) {
  std::vector<Held> out;
  for (const auto& row : book.side(side)) out.push_back(held(row));
  return out;
}

TEST(TwsSimMarket, DepthChangesStayInsideTheRowsRequestedAndRebuildTheBook) {
  struct Case {
    int requested;
    int kept;
  };
  // Rows as requested, with TWS's default for none and the simulator's cap.
  const Case cases[] = {{1, 1}, {2, 2}, {5, 5}, {10, 10}, {50, 50}, {0, 10}, {-3, 10}, {80, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rows requested " + std::to_string(c.requested));
    sim::Random random(7 + static_cast<std::uint64_t>(c.requested + 10));
    SymbolMarket market("AAPL", start_price("AAPL"));
    DepthBook book(c.requested, market.mid(), random);
    ASSERT_EQ(book.rows(), c.kept);
    PositionalClient by_position;
    ShiftingClient shifting;
    int deletes = 0;
    const auto apply = [&](const std::vector<RowChange>& changes) {
      for (const RowChange& change : changes) {
        ASSERT_GE(change.position, 0);
        ASSERT_LT(change.position, c.kept) << "operation " << change.operation;
        ASSERT_TRUE(change.side == 0 || change.side == 1);
        ASSERT_TRUE(change.operation >= 0 && change.operation <= 2);
        if (change.operation == 2) ++deletes;
        by_position.apply(change);
        shifting.apply(change);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
      }
    };
    apply(book.initial_rows());
    for (int step = 0; step < 5000; ++step) {
      Trade trade;
      (void)market.step(random, trade);
      apply(book.step(market.mid(), random));
      if (HasFatalFailure()) return;
      for (int side = 0; side < 2; ++side) {
        ASSERT_EQ(by_position.side(side), sim_side(book, side)) << "step " << step;
        ASSERT_EQ(shifting.sides[side], sim_side(book, side)) << "step " << step;
      }
    }
    if (c.kept >= 2) {
      EXPECT_GT(deletes, 100);  // inserts and deletes were exercised
    }
  }
}

// A name under a dollar quotes in hundredths of a cent, as relay-sim's do: a cent-wide ladder
// of 50 rows below a price of a few cents would go below zero.
TEST(TwsSimMarket, ASubDollarBookStaysAboveZero) {
  for (const char* symbol : {"PIXM", "LQDR"}) {
    SCOPED_TRACE(symbol);
    ASSERT_LT(start_price(symbol), 1.0);
    sim::Random random(11);
    SymbolMarket market(symbol, start_price(symbol));
    DepthBook book(50, market.mid(), random);
    for (int step = 0; step < 5000; ++step) {
      Trade trade;
      if (market.step(random, trade)) {
        ASSERT_GT(trade.price, 0.0) << "step " << step;
      }
      (void)book.step(market.mid(), random);
      for (int side = 0; side < 2; ++side) {
        for (const auto& row : book.side(side)) ASSERT_GT(row.price, 0.0) << "step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace ladderscope::tws_sim
