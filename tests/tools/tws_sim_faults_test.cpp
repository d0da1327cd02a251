// tws-sim's trading-day faults: their schedule stepped without a socket, then each fault's wire
// sequence as a client sees it, read as raw frames so that nothing in between hides a message.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/book_dump.hpp"
#include "support/tws_sim_process.hpp"
#include "tws-sim/faults.hpp"
#include "tws-sim/market.hpp"
#include "tws/fields.hpp"
#include "tws/messages.hpp"
#include "tws/requests.hpp"

namespace ladderscope::tws_sim {
namespace {

namespace fs = std::filesystem;
using testing::TwsSim;

// --- The schedule, without a socket ------------------------------------------------------

TEST(TwsSimFaults, SessionTimelinePlaysEachWindowOnceAndHoldsTheFeedInside) {
  struct Case {
    const char* name;
    std::function<void(Options&)> set;
    std::vector<std::pair<std::uint64_t, int>> notices;  // step, code
    std::uint64_t paused_from = 0;                       // 0: never paused
    std::uint64_t paused_until = 0;                      // first step running again
  };
  const Case cases[] = {
      {"link lost, data lost",
       [](Options& o) {
         o.link_loss_after_seconds = 1;
         o.link_loss_for_seconds = 2;
       },
       {{10, 1100}, {30, 1101}},
       10,
       30},
      {"link lost, data kept",
       [](Options& o) {
         o.link_loss_after_seconds = 0.5;
         o.link_loss_for_seconds = 0.25;
         o.link_loss_data = "kept";
       },
       {{5, 1100}, {8, 1102}},
       5,
       8},
      {"farm broken",
       [](Options& o) {
         o.farm_broken_after_seconds = 2;
         o.farm_broken_for_seconds = 1;
       },
       {{20, 2103}, {30, 2104}},
       20,
       30},
      {"session error alone",
       [](Options& o) {
         o.session_error_after_seconds = 0.2;
         o.session_error_code = 10197;
       },
       {{2, 10197}}},
      {"session error and its clearing code",
       [](Options& o) {
         o.session_error_after_seconds = 0.2;
         o.session_error_code = 2105;
         o.session_error_clear_after_seconds = 0.5;
         o.session_error_clear_code = 2106;
       },
       {{2, 2105}, {7, 2106}}},
      {"a time without a code plays nothing",
       [](Options& o) { o.session_error_after_seconds = 0.2; },
       {}},
      {"nothing asked", [](Options&) {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    c.set(options);
    SessionTimeline timeline(options, 10);
    std::vector<std::pair<std::uint64_t, int>> played;
    for (std::uint64_t step = 1; step <= 100; ++step) {
      for (const SessionNotice& notice : timeline.at(step)) {
        played.emplace_back(step, notice.code);
        EXPECT_FALSE(tws_text(notice.code).empty()) << notice.code;
      }
      const bool inside = c.paused_from != 0 && step >= c.paused_from && step < c.paused_until;
      EXPECT_EQ(timeline.feed_paused(), inside) << "step " << step;
    }
    EXPECT_EQ(played, c.notices);
  }
}

// After a reset the market has gapped: a client that kept the old rows holds them wholly below
// the new book, where a ladder shows them out of order.
TEST(TwsSimFaults, AGapMovesTheNewBookWhollyAboveTheOld) {
  for (const char* symbol : {"AAPL", "SPY", "PIXM"}) {
    for (const int rows : {1, 10, 50}) {
      SCOPED_TRACE(std::string(symbol) + " rows " + std::to_string(rows));
      sim::Random random(3);
      SymbolMarket market(symbol, start_price(symbol));
      const DepthBook before(rows, market.mid(), random);
      market.gap_up(rows);
      const DepthBook after(rows, market.mid(), random);
      const double old_highest = before.side(0).back().price;
      const double new_lowest = after.side(1).back().price;
      EXPECT_GT(new_lowest, old_highest);
    }
  }
}

// --- The wire, against the running simulator ----------------------------------------------

// A blocking TWS client on raw frames. Every read has a generous deadline, so that a missing
// message fails the test instead of hanging it.
class RawClient {
 public:
  explicit RawClient(unsigned short port, int client_id = 1100) {
    fd_ = open_socket(port);
    if (fd_ < 0) throw std::runtime_error("connect failed");
    write_all(tws::opening_bytes());
    const auto reply = read_payload();
    if (!reply) throw std::runtime_error("no version reply");
    const auto version = tws::decode_version_reply(*reply);
    if (!version) throw std::runtime_error("bad version reply");
    sv_ = version->server_version;
    write_all(tws::start_api(client_id));
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { ::close(fd_); }

  // A connected socket, or -1 with errno set.
  static int open_socket(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    return fd;
  }

  void send(const std::string& frame) { write_all(frame); }

  // The next message; nullopt when the peer closed (eof() then says so) or none came in time.
  std::optional<tws::Incoming> next() {
    const auto payload = read_payload();
    if (!payload) return std::nullopt;
    auto decoded = tws::decode_message(*payload, sv_);
    if (!decoded) throw std::runtime_error("undecodable message: " + decoded.error().describe());
    return std::move(*decoded);
  }

  // Reads until `wanted` holds; every message on the way, the last one included, goes to
  // `seen`. False when the stream ended first.
  bool until(const std::function<bool(const tws::Incoming&)>& wanted,
             const std::function<void(const tws::Incoming&)>& seen = {}) {
    for (;;) {
      const auto message = next();
      if (!message) return false;
      if (seen) seen(*message);
      if (wanted(*message)) return true;
    }
  }

  bool eof() const { return eof_; }

 private:
  void write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t wrote = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (wrote <= 0) throw std::runtime_error("write failed");
      done += static_cast<std::size_t>(wrote);
    }
  }

  bool read_exact(char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 10'000) <= 0) return false;
      const ssize_t got = ::read(fd_, into + done, size - done);
      if (got <= 0) {
        eof_ = true;
        return false;
      }
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  std::optional<std::string> read_payload() {
    unsigned char prefix[4];
    if (!read_exact(reinterpret_cast<char*>(prefix), 4)) return std::nullopt;
    const std::uint32_t length = tws::read_length_prefix(prefix);
    if (length == 0 || length > tws::max_frame_length) throw std::runtime_error("bad length");
    std::string payload(length, '\0');
    if (!read_exact(payload.data(), length)) return std::nullopt;
    return payload;
  }

  int fd_ = -1;
  int sv_ = 0;
  bool eof_ = false;
};

tws::Contract stock(const std::string& symbol) {
  tws::Contract contract;
  contract.symbol = symbol;
  contract.sec_type = "STK";
  contract.exchange = "SMART";
  contract.currency = "USD";
  return contract;
}

std::string depth_request(int req_id, const std::string& symbol, int rows) {
  return *tws::req_mkt_depth(req_id, stock(symbol), rows, /*smart_depth=*/true);
}
std::string trades_request(int req_id, const std::string& symbol) {
  return *tws::req_tick_by_tick(req_id, stock(symbol), "AllLast", 0, false);
}
std::string market_data_request(int req_id, const std::string& symbol) {
  return *tws::req_mkt_data(req_id, stock(symbol), "233", false, false);
}
std::string contract_request(int sv, int req_id, const std::string& symbol) {
  return *tws::req_contract_details(sv, req_id, stock(symbol));
}

const tws::ServerMessage* notice(const tws::Incoming& message) {
  return std::get_if<tws::ServerMessage>(&message);
}
bool is_notice(const tws::Incoming& message, std::int64_t id, int code) {
  const auto* n = notice(message);
  return n != nullptr && n->id == id && n->code == code;
}
const tws::DepthL2Row* depth_row(const tws::Incoming& message, std::int64_t req_id) {
  const auto* row = std::get_if<tws::DepthL2Row>(&message);
  return row != nullptr && row->req_id == req_id ? row : nullptr;
}
bool addressed_to(const tws::Incoming& message, std::int64_t req_id) {
  return tws::addressed_request(message) == req_id;
}

// A client shifting rows on insert and delete, as the TWS API describes the book.
struct Book {
  struct Row {
    std::string maker;
    double price = 0.0;
    double size = 0.0;
  };
  std::vector<Row> sides[2];  // [0] asks, [1] bids

  void apply(const tws::DepthL2Row& change) {
    auto& rows = sides[change.side];
    const auto at = static_cast<std::size_t>(change.position);
    if (change.operation == 0 && at <= rows.size()) {
      rows.insert(rows.begin() + change.position, {change.market_maker, change.price, change.size});
    } else if (change.operation == 1 && at < rows.size()) {
      rows[at] = {change.market_maker, change.price, change.size};
    } else if (change.operation == 2 && at < rows.size()) {
      rows.erase(rows.begin() + change.position);
    } else {
      ADD_FAILURE() << "change outside the book: operation " << change.operation << " position "
                    << change.position;
    }
  }
  void clear() {
    sides[0].clear();
    sides[1].clear();
  }
};

void expect_dump_equals(const nlohmann::json& dump, const std::string& symbol, const Book& book) {
  ASSERT_TRUE(dump.contains(symbol)) << dump.dump();
  for (const auto& [name, side] : {std::pair{"asks", 0}, {"bids", 1}}) {
    const auto& expected = dump[symbol][name];
    const auto& rows = book.sides[side];
    ASSERT_EQ(rows.size(), expected.size()) << name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].maker, expected[i]["exchange"].get<std::string>()) << name << " " << i;
      EXPECT_EQ(rows[i].price, expected[i]["price"].get<double>()) << name << " " << i;
      EXPECT_EQ(rows[i].size, expected[i]["size"].get<double>()) << name << " " << i;
    }
  }
}

nlohmann::json dump_now(const TwsSim& sim, const fs::path& path) {
  fs::remove(path);
  sim.signal(SIGUSR1);
  return testing::read_dump(path);
}

fs::path dump_path(const char* name) {
  return fs::temp_directory_path() /
         ("tws-sim-faults-" + std::to_string(::getpid()) + "-" + name + ".json");
}

// 317 on the depth id, then a new book half as deep from position 0, moved so that stale rows
// would show; a client that empties its book on 317 then equals the dump.
TEST(TwsSimFaults, DepthResetSendsTheWholeBookAgainFromPositionZero) {
  const auto path = dump_path("reset");
  // The market holds still after 3 steps, well before the reset at step 10.
  TwsSim sim({"--rate", "20", "--market-steps", "3", "--depth-reset-after", "0.5", "--book-dump",
              path.string()});
  RawClient client(sim.port());
  client.send(depth_request(1, "AAPL", 10));
  Book book;
  std::string reset_text;
  ASSERT_TRUE(client.until(
      [&](const auto& m) {
        if (!is_notice(m, 1, 317)) return false;
        reset_text = notice(m)->text;
        return true;
      },
      [&](const auto& m) {
        if (const auto* row = depth_row(m, 1)) book.apply(*row);
      }));
  EXPECT_EQ(reset_text,
            "Market depth data has been RESET. Please empty deep book contents before applying "
            "any new entries.");
  ASSERT_EQ(book.sides[0].size(), 10u);
  const double old_highest_ask = book.sides[0].back().price;
  book.clear();
  for (int position = 0; position < 5; ++position) {
    for (int side = 0; side < 2; ++side) {
      const auto message = client.next();
      ASSERT_TRUE(message);
      const auto* row = depth_row(*message, 1);
      ASSERT_NE(row, nullptr) << "position " << position << " side " << side;
      EXPECT_EQ(row->operation, 0);
      EXPECT_EQ(row->position, position);
      EXPECT_EQ(row->side, side);
      book.apply(*row);
    }
  }
  // Rows kept from before would sit below every new bid, and past the new book's five.
  EXPECT_GT(book.sides[1].back().price, old_highest_ask);
  EXPECT_EQ(book.sides[0].size(), 5u);
  expect_dump_equals(dump_now(sim, path), "AAPL", book);
  EXPECT_TRUE(sim.wait_for("depth reset req_id=1 (fault)"));
  fs::remove(path);
}

// 316 on the first depth request, then nothing more on it while a new request streams; the
// halted request leaves the dump and is cancelled as usual.
TEST(TwsSimFaults, DepthHaltSilencesTheFirstRequestOnlyAndANewOneStreams) {
  const auto path = dump_path("halt");
  TwsSim sim({"--rate", "100", "--depth-halt-after", "0.3", "--book-dump", path.string()});
  RawClient client(sim.port());
  client.send(depth_request(1, "AAPL", 5));
  std::string halt_text;
  ASSERT_TRUE(client.until([&](const auto& m) {
    if (!is_notice(m, 1, 316)) return false;
    halt_text = notice(m)->text;
    return true;
  }));
  EXPECT_EQ(halt_text, "Market depth data has been HALTED. Please re-subscribe.");
  client.send(depth_request(2, "MSFT", 1));
  // One row a side sends at most two changes a step: 100 changes outlast the 30 steps after
  // which a second halt would come.
  int inserts = 0;
  int changes = 0;
  while (changes < 100) {
    const auto message = client.next();
    ASSERT_TRUE(message);
    EXPECT_FALSE(addressed_to(*message, 1)) << "a halted request sent more";
    EXPECT_FALSE(is_notice(*message, 2, 316)) << "halted twice on one connection";
    const auto* row = depth_row(*message, 2);
    if (row == nullptr) continue;
    if (changes < 2) {
      EXPECT_EQ(row->operation, 0);  // a fresh book first
      EXPECT_EQ(row->position, 0);
      ++inserts;
    }
    ++changes;
  }
  EXPECT_EQ(inserts, 2);
  const auto dump = dump_now(sim, path);
  EXPECT_TRUE(dump.contains("MSFT")) << dump.dump();
  EXPECT_FALSE(dump.contains("AAPL")) << dump.dump();
  client.send(tws::cancel_mkt_depth(1, true));
  EXPECT_TRUE(sim.wait_for("cancel depth req_id=1"));
  EXPECT_EQ(sim.count("depth halted req_id=1 (fault)"), 1u);
  fs::remove(path);
}

// 1100 or 2103 on id -1, nothing on any request until the restore, then the streams go on
// (1102, 2104) or stay dead until asked again (1101).
TEST(TwsSimFaults, LostLinksAndBrokenFarmsHoldTheDataUntilTheRestore) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int lost;
    int restored;
    bool streams_go_on;
    const char* lost_line;
    const char* restored_line;
  };
  // A second after the handshake, when the requests' first answers are long in.
  const Case cases[] = {
      {"link lost, data lost",
       {"--link-loss-after", "1", "--link-loss-for", "0.4"},
       1100,
       1101,
       false,
       "link lost client_id=1100 (fault)",
       "link restored client_id=1100 data=lost (fault)"},
      {"link lost, data kept",
       {"--link-loss-after", "1", "--link-loss-for", "0.4", "--link-loss-data", "kept"},
       1100,
       1102,
       true,
       "link lost client_id=1100 (fault)",
       "link restored client_id=1100 data=kept (fault)"},
      {"farm broken",
       {"--farm-broken-after", "1", "--farm-broken-for", "0.4"},
       2103,
       2104,
       true,
       "farm broken client_id=1100 (fault)",
       "farm ok client_id=1100 (fault)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.args;
    args.insert(args.end(), {"--rate", "50"});
    TwsSim sim(args);
    RawClient client(sim.port());
    client.send(depth_request(1, "AAPL", 5));
    client.send(trades_request(2, "AAPL"));
    client.send(market_data_request(3, "AAPL"));
    const auto open_request = [](const tws::Incoming& m) {
      const auto id = tws::addressed_request(m);
      return id >= 1 && id <= 3;
    };
    Book book;
    const auto keep_book = [&](const tws::Incoming& m) {
      if (const auto* row = depth_row(m, 1)) book.apply(*row);
    };
    ASSERT_TRUE(client.until([&](const auto& m) { return is_notice(m, -1, c.lost); }, keep_book));
    ASSERT_TRUE(client.until(
        [&](const auto& m) { return is_notice(m, -1, c.restored); },
        [&](const auto& m) { EXPECT_FALSE(open_request(m)) << "data while the feed was down"; }));
    // The event line goes out before the frames, but the test reads it on another thread.
    EXPECT_TRUE(sim.wait_for(c.restored_line));
    EXPECT_EQ(sim.count(c.lost_line), 1u);
    if (c.streams_go_on) {
      // The book goes on from where it was: every change fits the rows held.
      int changes = 0;
      ASSERT_TRUE(client.until([&](const auto&) { return changes >= 20; },
                               [&](const auto& m) {
                                 if (const auto* row = depth_row(m, 1)) {
                                   book.apply(*row);
                                   ++changes;
                                 }
                               }));
      continue;
    }
    client.send(depth_request(4, "AAPL", 5));
    int changes = 0;
    ASSERT_TRUE(client.until([&](const auto&) { return changes >= 40; },
                             [&](const auto& m) {
                               EXPECT_FALSE(open_request(m)) << "a lost request sent more";
                               if (const auto* row = depth_row(m, 4)) {
                                 if (changes < 10) {
                                   EXPECT_EQ(row->operation, 0);  // a fresh book
                                 }
                                 ++changes;
                               }
                             }));
    client.send(tws::cancel_mkt_depth(1, true));
    EXPECT_TRUE(sim.wait_for("cancel depth req_id=1"));
  }
}

// The restart closes the connection, a connect is refused while it lasts, then a client gets
// through again on the same port.
TEST(TwsSimFaults, RestartClosesEveryConnectionAndRefusesNewOnesForAWhile) {
  TwsSim sim({"--restart-after", "0.5", "--restart-down", "3"});
  RawClient before(sim.port());
  before.send(depth_request(1, "AAPL", 5));
  ASSERT_TRUE(sim.wait_for("restart: connections closed (fault)"));
  EXPECT_TRUE(sim.wait_for("connection closed client_id=1100 open=0"));
  EXPECT_FALSE(before.until([](const auto&) { return false; }));
  EXPECT_TRUE(before.eof());
  errno = 0;
  EXPECT_EQ(RawClient::open_socket(sim.port()), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  ASSERT_TRUE(sim.wait_for("restart: accepting again (fault)"));
  RawClient after(sim.port());
  EXPECT_TRUE(
      after.until([](const auto& m) { return std::holds_alternative<tws::NextValidId>(m); }));
  EXPECT_TRUE(sim.wait_for("connection opened client_id=1100 server_version=200 open=1"));
}

// A refused request gets one error on its id with TWS's text, and nothing else: the answer to a
// later request comes with nothing on the refused id before it.
TEST(TwsSimFaults, RefusalsCarryTheCodeAndTextOnTheRequestId) {
  struct Case {
    const char* option;
    int code;
    std::function<std::string(int)> request;
    std::string text;
    const char* line;  // the fault's own event line, if it has one
  };
  const auto depth = [](int id) { return depth_request(id, "AAPL", 5); };
  const auto trades = [](int id) { return trades_request(id, "AAPL"); };
  const auto market_data = [](int id) { return market_data_request(id, "AAPL"); };
  const Case cases[] = {
      {"--refuse-trades", 10189, trades,
       "Failed to request tick-by-tick data. No market data permissions.",
       "tick_by_tick refused req_id=7 code=10189 (fault)"},
      {"--refuse-trades", 10190, trades, "Max number of tick-by-tick requests has been reached.",
       "tick_by_tick refused req_id=7 code=10190 (fault)"},
      {"--refuse-market-data", 10089, market_data,
       "Requested market data requires additional subscription for API. See link in 'Market "
       "Data Connections' dialog for more details.",
       "market_data refused req_id=7 code=10089 (fault)"},
      {"--refuse-market-data", 10168, market_data,
       "Requested market data is not subscribed. Delayed market data is not enabled.",
       "market_data refused req_id=7 code=10168 (fault)"},
      {"--refuse-market-data", 354, market_data, "Requested market data is not subscribed.",
       "market_data refused req_id=7 code=354 (fault)"},
      {"--refuse-depth", 10092, depth,
       "Deep market data is not supported for this combination of security type/exchange", nullptr},
      {"--refuse-depth", 309, depth, "Max number (3) of market depth requests has been reached",
       nullptr},
      {"--refuse-depth", 200, depth, "No security definition has been found for the request",
       nullptr},
      {"--refuse-depth", 354, depth, "Requested market data is not subscribed.", nullptr},
      {"--refuse-depth", 123, depth, "Market depth request refused", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.code));
    TwsSim sim({c.option, std::to_string(c.code)});
    RawClient client(sim.port());
    client.send(c.request(7));
    client.send(contract_request(200, 8, "AAPL"));
    std::vector<tws::Incoming> answers;
    ASSERT_TRUE(client.until(
        [](const auto& m) { return std::holds_alternative<tws::ContractDetailsEnd>(m); },
        [&](const auto& m) {
          if (addressed_to(m, 7)) answers.push_back(m);
        }));
    ASSERT_EQ(answers.size(), 1u);
    const auto* error = notice(answers.front());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->text, c.text);
    if (c.line != nullptr) {
      EXPECT_TRUE(sim.wait_for(c.line));
    }
  }
}

TEST(TwsSimFaults, SessionErrorComesOnIdMinusOneAndClearsWhenAsked) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<int, std::string>> notices;  // after the handshake's own
  };
  const Case cases[] = {
      {{"--session-error-after", "0.2", "--session-error-code", "10197"},
       {{10197, "No market data during competing live session"}}},
      {{"--session-error-after", "0.2", "--session-error-code", "2105",
        "--session-error-clear-after", "0.3", "--session-error-clear-code", "2106"},
       {{2105, "HMDS data farm connection is broken:ushmds"},
        {2106, "HMDS data farm connection is OK:ushmds"}}},
      {{"--session-error-after", "0.2", "--session-error-code", "1300"},
       {{1300,
         "TWS socket port has been reset and this connection is being dropped. Please reconnect "
         "on port 7497"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3]);
    TwsSim sim(c.args);
    RawClient client(sim.port());
    // The handshake's farm notices end with 2158.
    ASSERT_TRUE(client.until([](const auto& m) { return is_notice(m, -1, 2158); }));
    for (const auto& [code, text] : c.notices) {
      const auto message = client.next();
      ASSERT_TRUE(message);
      ASSERT_TRUE(is_notice(*message, -1, code)) << code;
      EXPECT_EQ(notice(*message)->text, text);
    }
    EXPECT_TRUE(sim.wait_for("session error client_id=1100 code=" + c.args[3] + " (fault)"));
  }
}

}  // namespace
}  // namespace ladderscope::tws_sim
