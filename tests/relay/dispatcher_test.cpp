// The dispatcher: decoded relay messages in, records on a feed session's channels out, held
// back in batches as the relay clients deliver them.
#include "relay/dispatcher.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "market/book.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;

enum class Channel { Depth, Trades, RtVolume, Company, Status, Band };

// One feed session's channels on one io_context, each drained into a vector (the depth records
// also into a book) unless the case makes its receiver gone from the start.
class Session {
 public:
  explicit Session(std::vector<Channel> gone = {}, std::size_t depth_capacity = 1000)
      : gone_(std::move(gone)) {
    auto [depth_tx, depth_rx] =
        async::make_channel<DepthUpdate>(io_.get_executor(), depth_capacity);
    auto [trade_tx, trade_rx] = async::make_channel<TradeUpdate>(io_.get_executor(), 1000);
    auto [volume_tx, volume_rx] = async::make_channel<RtVolumeUpdate>(io_.get_executor(), 200);
    auto [company_tx, company_rx] =
        async::make_channel<std::optional<CompanyInfo>>(io_.get_executor(), 4);
    auto [status_tx, status_rx] = async::make_channel<std::string>(io_.get_executor(), 16);
    auto [band_tx, band_rx] = async::make_channel<LuldUpdate>(io_.get_executor(), 50);
    dispatcher_.emplace(FeedSenders{depth_tx, trade_tx, volume_tx, company_tx, status_tx, band_tx});
    drain(Channel::Depth, std::move(depth_rx), depth,
          [this](const DepthUpdate& u) { book.apply_update(u); });
    drain(Channel::Trades, std::move(trade_rx), trades);
    drain(Channel::RtVolume, std::move(volume_rx), volumes);
    drain(Channel::Company, std::move(company_rx), companies);
    drain(Channel::Status, std::move(status_rx), statuses);
    drain(Channel::Band, std::move(band_rx), bands);
  }

  enum class Path {
    each,  // every message delivered and flushed, as by a reader that waits after each
    busy,  // messages back to back, flushed when due and at the end, as on a busy stream
  };

  // Delivers the messages in order on one task, then drops the senders and runs everything
  // to the end. Returns an answer per message on the `each` path; on the `busy` path one per
  // delivery or flush awaited (held records are answered by the flush that sends them).
  std::vector<bool> run(std::vector<L2Message> messages, Path path = Path::each) {
    std::vector<bool> answers;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          for (auto& message : messages) {
            bool gone = false;
            bool answered = false;
            if (auto rest = dispatcher_->start_delivery(message)) {
              gone = co_await std::move(*rest);
              answered = true;
            }
            if (path == Path::each) {
              const bool held_gone = co_await dispatcher_->flush();
              answers.push_back(gone || held_gone);
            } else if (answered) {
              answers.push_back(gone);
            }
          }
          if (path == Path::busy && dispatcher_->staged() > 0) {
            const bool gone = co_await dispatcher_->flush();
            answers.push_back(gone);
          }
          dispatcher_.reset();
        },
        asio::detached);
    io_.run();
    return answers;
  }

  // Takes the depth records sent so far and starts a new list.
  std::vector<DepthUpdate> take_depth() { return std::exchange(depth, {}); }

  L2Book book{"ACME"};
  std::vector<DepthUpdate> depth;
  std::vector<TradeUpdate> trades;
  std::vector<RtVolumeUpdate> volumes;
  std::vector<std::optional<CompanyInfo>> companies;
  std::vector<std::string> statuses;
  std::vector<LuldUpdate> bands;

 private:
  template <class T, class Also = void (*)(const T&)>
  void drain(
      Channel channel, async::Receiver<T> receiver, std::vector<T>& out,
      Also also = [](const T&) {}) {
    if (std::find(gone_.begin(), gone_.end(), channel) != gone_.end()) return;  // dropped here
    asio::co_spawn(
        io_,
        [](async::Receiver<T> rx, std::vector<T>& out, Also also) -> asio::awaitable<void> {
          while (auto item = co_await rx.receive()) {
            also(*item);
            out.push_back(std::move(*item));
          }
        }(std::move(receiver), out, std::move(also)),
        asio::detached);
  }

  asio::io_context io_;
  std::vector<Channel> gone_;
  std::optional<L2Dispatcher> dispatcher_;
};

l2::Depth depth_of(std::int32_t position, std::string side, std::int32_t operation, double price,
                   std::int64_t size, std::string exchange = "NSDQ") {
  return {"ACME", position, operation, std::move(side), price, size, std::move(exchange)};
}
DepthUpdate record(std::int32_t position, Side side, Operation operation, double price,
                   std::int64_t size, std::string maker = "NSDQ") {
  return {position, std::move(maker), operation, side, price, size};
}

TEST(Dispatch, MapsEachKindToItsRecord) {
  Session session;
  const auto answers = session.run({
      depth_of(3, "bid", 0, 10.0, 100),
      depth_of(4, "BID", 7, 10.5, 200, ""),
      depth_of(5, "b", -1, 11.0, 300),
      depth_of(6, "ask", 2, 12.0, 0),
      l2::Trade{"ACME", "14:30:05", 10.5, 100, "XNAS"},
      l2::RtVolume{"ACME", 1.5e6, 10.25},
      l2::ContractInfo{"ACME", "Acme Corp", "Tools", "Hand tools"},
      l2::DepthStatus{"ACME", "no depth permission"},
      l2::Luld{"ACME", 11.0, 9.0, "A"},
  });
  EXPECT_EQ(answers, std::vector<bool>(9, false));
  EXPECT_EQ(session.depth, (std::vector<DepthUpdate>{
                               record(3, Side::Bid, Operation::Insert, 10.0, 100),
                               record(4, Side::Ask, Operation::Update, 10.5, 200, ""),
                               record(5, Side::Ask, Operation::Update, 11.0, 300),
                               record(6, Side::Ask, Operation::Delete, 12.0, 0),
                           }));
  EXPECT_EQ(session.trades, (std::vector<TradeUpdate>{{"14:30:05", 10.5, 100, "XNAS"}}));
  EXPECT_EQ(session.volumes, (std::vector<RtVolumeUpdate>{{1.5e6, 10.25}}));
  EXPECT_EQ(
      session.companies,
      (std::vector<std::optional<CompanyInfo>>{CompanyInfo{"Acme Corp", "Tools", "Hand tools"}}));
  EXPECT_EQ(session.statuses, std::vector<std::string>{"no depth permission"});
  EXPECT_EQ(session.bands, (std::vector<LuldUpdate>{{11.0, 9.0}}));
}

TEST(Dispatch, SnapshotSendsBidsThenAsksEachSidedByItsOwnText) {
  Session session;
  const auto answers =
      session.run({l2::Snapshot{"ACME",
                                {{0, "bid", 10.0, 100, "NSDQ"}, {1, "ask", 10.2, 50, ""}},
                                {{0, "ask", 10.1, 300, "ARCX"}, {1, "bid", 9.9, 10, "EDGX"}}}});
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(session.depth, (std::vector<DepthUpdate>{
                               record(0, Side::Bid, Operation::Insert, 10.0, 100),
                               record(1, Side::Ask, Operation::Insert, 10.2, 50, ""),
                               record(0, Side::Ask, Operation::Insert, 10.1, 300, "ARCX"),
                               record(1, Side::Bid, Operation::Insert, 9.9, 10, "EDGX"),
                           }));
}

// A snapshot is the whole book: what the relay no longer has must leave the ladder, while the
// depth records in between follow the book's own rule of what fills a position.
TEST(Dispatch, ASnapshotClearsThePositionsItDoesNotFill) {
  Session session;
  const auto answers = session.run({
      l2::Snapshot{
          "ACME",
          {{0, "bid", 10.0, 100, "A"}, {1, "bid", 9.9, 100, "B"}, {2, "bid", 9.8, 100, "C"}},
          {{0, "ask", 10.1, 100, "D"}, {1, "ask", 10.2, 100, "E"}, {2, "ask", 10.3, 100, "F"}}},
      depth_of(5, "bid", 0, 9.5, 100),  // fills bid 5
      depth_of(2, "ask", 2, 0.0, 0),    // empties ask 2
      depth_of(1, "bid", 1, 9.9, 0),    // an update to size 0 empties bid 1
      depth_of(7, "ask", 0, 11.0, 0),   // an insert of size 0 fills nothing
      l2::Snapshot{"ACME",
                   {{0, "bid", 10.05, 300, "G"}, {9, "bid", 8.0, 0, "H"}},
                   {{0, "ask", 10.15, 400, "I"}, {1, "ask", 10.25, 500, "J"}}},
  });
  EXPECT_EQ(answers, std::vector<bool>(6, false));

  const std::vector<DepthUpdate> second(session.depth.end() - 6, session.depth.end());
  EXPECT_EQ(second, (std::vector<DepthUpdate>{
                        record(2, Side::Bid, Operation::Delete, 0.0, 0, ""),
                        record(5, Side::Bid, Operation::Delete, 0.0, 0, ""),
                        record(0, Side::Bid, Operation::Insert, 10.05, 300, "G"),
                        record(9, Side::Bid, Operation::Insert, 8.0, 0, "H"),
                        record(0, Side::Ask, Operation::Insert, 10.15, 400, "I"),
                        record(1, Side::Ask, Operation::Insert, 10.25, 500, "J"),
                    }));

  ASSERT_EQ(session.book.bid_count(), 1u);
  ASSERT_EQ(session.book.ask_count(), 2u);
  EXPECT_EQ(session.book.bids().at(0).market_maker, "G");
  EXPECT_EQ(session.book.asks().at(0).size, 400);
  EXPECT_EQ(session.book.asks().at(1).price, 10.25);
}

// Records held back on a busy stream, through channels that fill up or never do, come out as
// they do one message at a time: the positions remembered while held are the same.
TEST(Dispatch, ABusyStreamGivesTheSameRecordsAsOneMessageAtATime) {
  const std::vector<L2Message> messages{
      l2::Snapshot{"ACME",
                   {{0, "bid", 10.0, 100, "A"}, {1, "bid", 9.9, 100, "B"}},
                   {{0, "ask", 10.1, 100, "D"}}},
      depth_of(5, "bid", 0, 9.5, 100, "X"),
      depth_of(1, "bid", 2, 0.0, 0),
      l2::Trade{"ACME", "14:30:05", 10.5, 100, "XNAS"},
      l2::RtVolume{"ACME", 5000.0, 10.2},
      depth_of(3, "ask", 0, 10.3, 50, "Y"),
      l2::RtVolume{"ACME", 5100.0, 10.21},
      l2::Snapshot{"ACME", {{0, "bid", 10.05, 300, "G"}}, {{0, "ask", 10.15, 400, "I"}}},
  };
  Session waiting;
  waiting.run(messages);
  for (std::size_t capacity : {1u, 1000u}) {
    Session other({}, capacity);
    const auto answers = other.run(messages, Session::Path::busy);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), true), 0);
    EXPECT_EQ(other.depth, waiting.depth) << "capacity " << capacity;
    EXPECT_EQ(other.trades, waiting.trades);
    EXPECT_EQ(other.volumes, waiting.volumes);
  }

  // Depth, trades and RT volume are held without a coroutine until a flush is due; any other
  // kind leaves its delivery to await.
  asio::io_context io;
  L2Dispatcher dispatcher(
      FeedSenders{async::make_channel<DepthUpdate>(io.get_executor(), 1).first,
                  async::make_channel<TradeUpdate>(io.get_executor(), 1).first,
                  async::make_channel<RtVolumeUpdate>(io.get_executor(), 1).first,
                  async::make_channel<std::optional<CompanyInfo>>(io.get_executor(), 1).first,
                  async::make_channel<std::string>(io.get_executor(), 1).first,
                  async::make_channel<LuldUpdate>(io.get_executor(), 1).first});
  L2Message depth = depth_of(1, "bid", 0, 9.0, 10, "NSDQ");
  L2Message trade = l2::Trade{"ACME", "14:30:06", 10.5, 100, "XNAS"};
  L2Message volume = l2::RtVolume{"ACME", 1.0, 2.0};
  EXPECT_FALSE(dispatcher.start_delivery(depth).has_value());
  EXPECT_FALSE(dispatcher.start_delivery(trade).has_value());
  EXPECT_FALSE(dispatcher.start_delivery(volume).has_value());
  EXPECT_EQ(dispatcher.staged(), 3u);
  L2Message other = l2::DepthStatus{"ACME", "m"};
  EXPECT_TRUE(dispatcher.start_delivery(other).has_value()) << "other kinds always wait";
}

TEST(Dispatch, OnlyAGoneDepthTradeOrVolumeReceiverStopsTheConnection) {
  struct Case {
    const char* name;
    Channel gone;
    L2Message message;
    bool answer;
  };
  const Case cases[] = {
      {"depth", Channel::Depth, depth_of(1, "bid", 0, 1.0, 1), true},
      {"trade", Channel::Trades, l2::Trade{"ACME", "t", 1.0, 1, ""}, true},
      {"rt volume", Channel::RtVolume, l2::RtVolume{"ACME", 1.0, 1.0}, true},
      {"company", Channel::Company, l2::ContractInfo{"ACME", "n", "i", "c"}, false},
      {"depth status", Channel::Status, l2::DepthStatus{"ACME", "m"}, false},
      {"band", Channel::Band, l2::Luld{"ACME", 2.0, 1.0, {}}, false},
      {"snapshot", Channel::Depth,
       l2::Snapshot{"ACME", {{0, "bid", 1.0, 1, ""}}, {{0, "ask", 2.0, 1, ""}}}, false},
      {"trade with the depth receiver gone", Channel::Depth, l2::Trade{"ACME", "t", 1.0, 1, ""},
       false},
  };
  for (const auto& c : cases) {
    Session session({c.gone});
    // The message after it shows the connection carries on where the answer is no.
    const auto answers = session.run({c.message, l2::DepthStatus{"ACME", "after"}});
    EXPECT_EQ(answers[0], c.answer) << c.name;
    if (c.gone != Channel::Status) {
      EXPECT_EQ(session.statuses, std::vector<std::string>{"after"}) << c.name;
    }
    // Held, the record gets the same answer from the flush before the next message.
    Session staged({c.gone});
    EXPECT_EQ(staged.run({c.message, l2::DepthStatus{"ACME", "after"}}, Session::Path::busy)[0],
              c.answer)
        << c.name << " (staged)";
  }
}

// A sender whose receiver is already gone.
template <class T>
async::Sender<T> orphan_sender(asio::io_context& io) {
  return async::make_channel<T>(io.get_executor(), 1).first;
}

// The depth receiver goes after taking the first row: the rest of the snapshot is dropped.
TEST(Dispatch, ASnapshotStopsWhenTheDepthReceiverGoesMidway) {
  asio::io_context io;
  auto [depth_tx, depth_rx] = async::make_channel<DepthUpdate>(io.get_executor(), 1);
  std::optional<L2Dispatcher> dispatcher(
      FeedSenders{depth_tx, orphan_sender<TradeUpdate>(io), orphan_sender<RtVolumeUpdate>(io),
                  orphan_sender<std::optional<CompanyInfo>>(io), orphan_sender<std::string>(io),
                  orphan_sender<LuldUpdate>(io)});
  std::vector<DepthUpdate> received;
  asio::co_spawn(
      io,
      [](async::Receiver<DepthUpdate> rx, std::vector<DepthUpdate>& out) -> asio::awaitable<void> {
        if (auto first = co_await rx.receive()) out.push_back(*first);
      }(std::move(depth_rx), received),
      asio::detached);
  std::optional<bool> answer;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        l2::Snapshot snapshot{"ACME", {}, {}};
        for (int i = 0; i < 10; ++i) snapshot.bids.push_back({i, "bid", 1.0, 1, ""});
        // Named, not a temporary in the co_await: g++ 12 mishandles converted temporaries there.
        L2Message message(std::move(snapshot));
        auto rest = dispatcher->start_delivery(message);
        answer = rest ? co_await std::move(*rest) : false;
      },
      asio::detached);
  io.run();
  EXPECT_EQ(answer, false);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].position, 0);
}

}  // namespace
}  // namespace ladderscope
