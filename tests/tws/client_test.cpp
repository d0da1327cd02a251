// The TWS client layer against a scripted peer: handshake, routing, cancellation, broken input.
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "app/runtime.hpp"
#include "tws/client.hpp"
#include "tws/fields.hpp"
#include "tws/run_async.hpp"
#include "tws/scripted_peer.hpp"
#include "tws/wire_vectors.hpp"

namespace ladderscope::tws {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::string_literals;
using testing::wire;

using ConnectFuture = std::future<std::optional<Result<std::shared_ptr<Client>>>>;

// The fields left unset appear as empty strings or 0 in the request frames the tests expect, so
// setting another one here means changing those frames too.
Contract aapl() {
  Contract contract;
  contract.symbol = "AAPL";
  contract.sec_type = "STK";
  contract.exchange = "SMART";
  contract.currency = "USD";
  return contract;
}

ConnectFuture start_connect(Runtime& runtime, std::uint16_t port, int client_id) {
  // The connect runs on the runtime's threads, which leaves the test's own thread free to play the
  // TWS side. The port and id are captured by value because this function returns before the
  // coroutine has finished.
  return asio::co_spawn(
      runtime.executor(),
      [port, client_id]() -> asio::awaitable<std::optional<Result<std::shared_ptr<Client>>>> {
        const auto executor = co_await asio::this_coro::executor;
        auto connecting = Client::connect(executor, "127.0.0.1", port, client_id);
        // An awaitable can only be moved, so a named one has to be moved into the co_await.
        auto result = co_await std::move(connecting);
        co_return std::move(result);
      },
      asio::use_future);
}

// Call this once for a future, since get() uses it up. A connect that hangs turns into an ordinary
// error after 30 seconds, so a test fails with a text instead of blocking for good.
Result<std::shared_ptr<Client>> finish(ConnectFuture& future) {
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return Error("connect did not finish");
  }
  // The optional is dereferenced unchecked because the coroutine returns a result on each path
  // that does not throw.
  return std::move(*future.get());
}

// Greeting and startApi as the client must send them; the version reply in between.
void expect_greeting(testing::ScriptedPeer& peer, int sv = 200) {
  peer.accept();
  // The 17 bytes are 4 for the prefix with its NUL, 4 for the big-endian length 9, and 9 for the
  // version range. The s suffix matters: without it the literals would end at their first NUL.
  EXPECT_EQ(peer.read_exact(17), "API\0"s + "\x00\x00\x00\x09"s + "v157..200");
  peer.send(wire({std::to_string(sv), "20250625 09:26:58 EST"}));
  // The client id 17 is fixed here, so whoever uses this helper must also connect with 17.
  EXPECT_EQ(peer.read_frame(), wire({"71", "2", "17", ""}));
}

// Plays a whole successful handshake and returns the client, or null after recording a failure, so
// callers assert on the pointer before they use it. The connect has to be started first, because
// the greeting is read from it on this thread.
std::shared_ptr<Client> connected_client(Runtime& runtime, testing::ScriptedPeer& peer) {
  auto future = start_connect(runtime, peer.port(), 17);
  expect_greeting(peer);
  peer.send(wire({"15", "1", "DU1234567"}));
  peer.send(wire({"9", "1", "1"}));
  auto client = finish(future);
  EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error().describe());
  return client.ok() ? *client : nullptr;
}

// The next item, or the test's own failure text when none comes in time.
template <class Item>
std::optional<Item> next_of(Runtime& runtime, Subscription<Item>& subscription) {
  // The strand keeps the two branches of the race below from running at the same time on a runtime
  // with two threads.
  return testing::run_async(asio::make_strand(runtime.executor()), [&]() {
    // The subscription is a parameter and not a capture: a coroutine's parameters live in its
    // frame, while captures would go with the temporary lambda.
    return [](Subscription<Item>& sub) -> asio::awaitable<std::optional<Item>> {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(20));
      // Whichever finishes first wins and the other is cancelled: index 0 is the subscription,
      // index 1 the timer.
      auto first = co_await (sub.next() || timer.async_wait(asio::use_awaitable));
      if (first.index() == 1) {
        // A stream that has ended gives an empty optional as well, so the recorded failure is what
        // tells a timeout apart. Tests that expect the end of a stream depend on this.
        ADD_FAILURE() << "no item in time";
        co_return std::nullopt;
      }
      co_return std::get<0>(std::move(first));
    }(subscription);
  });
}

TEST(TwsClientHandshake, ReadyOnceIdAndAccountsArriveInEitherOrder) {
  Runtime runtime(2);
  testing::ScriptedPeer peer;
  auto future = start_connect(runtime, peer.port(), 17);
  expect_greeting(peer);
  // Notices, a message nobody reads and a broken one come first; none of them completes it.
  peer.send(
      wire({"4", "-1", "2104", "Market data farm connection is OK:usfarm", "", "1750836418157"}));
  peer.send(wire({"53", "1"}));
  peer.send(wire({"9", "1", "x"}));
  // This is the first usable id; the one before it carried an x where the number belongs and must
  // not count.
  peer.send(wire({"9", "1", "1"}));
  // The id alone is not enough, so the connect must still be pending after 300 ms. The accounts
  // message then completes it. The helper connected_client sends the two in the opposite order.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  peer.send(wire({"15", "1", "DU1234567"}));
  const auto client = finish(future);
  ASSERT_TRUE(client.ok()) << client.error().describe();
  EXPECT_EQ((*client)->server_version(), 200);
  EXPECT_EQ((*client)->client_id(), 17);
  EXPECT_TRUE((*client)->is_connected());
}

TEST(TwsClientHandshake, RejectionsCarryTheTextsTheFallbackLooksFor) {
  struct Case {
    const char* name;
    std::function<void(testing::ScriptedPeer&)> script;
    std::vector<std::string> wanted;
  };
  // Each script plays the peer from the accept to the point of failure, and each case gets its own
  // runtime and peer. The wanted strings are parts of the final error text, and all of them must
  // be found.
  const Case cases[] = {
      {"326 then close",
       [](testing::ScriptedPeer& peer) {
         expect_greeting(peer);
         peer.send(wire({"4", "-1", "326",
                         "Unable to connect as the client id is already in use. Retry with a "
                         "unique client id.",
                         "", "1750836418160"}));
         // The close follows at once, yet the result must carry the refusal and not just the end
         // of the stream.
         peer.close_connection();
       },
       {"326", "already in use"}},
      {"close after startApi",
       [](testing::ScriptedPeer& peer) {
         expect_greeting(peer);
         peer.close_connection();
       },
       {"early eof"}},
      {"close before the version",
       [](testing::ScriptedPeer& peer) {
         peer.accept();
         (void)peer.read_exact(17);
         peer.close_connection();
       },
       {"early eof"}},
      {"close in the middle of a frame",
       [](testing::ScriptedPeer& peer) {
         expect_greeting(peer);
         // Eight bytes are the 4-byte length and only the first four bytes of the message, so the
         // client is left waiting for the rest when the connection ends.
         peer.send(wire({"15", "1", "DU1234567"}).substr(0, 8));
         peer.close_connection();
       },
       {"early eof"}},
      {"old server version",
       [](testing::ScriptedPeer& peer) {
         peer.accept();
         (void)peer.read_exact(17);
         // 140 lies below the offered range, which starts at 157. The script reads no startApi
         // afterwards, because the client gives up on the version alone.
         peer.send(wire({"140", "20250625 09:26:58 EST"}));
       },
       {"unsupported TWS server version 140"}},
      {"oversized frame",
       [](testing::ScriptedPeer& peer) {
         expect_greeting(peer);
         // Only the length is sent and the connection stays open, so the error has to come from
         // the number itself and not from missing data.
         peer.send("\x7F\xFF\xFF\xFF"s);
       },
       {"invalid length"}},
  };
  for (const Case& c : cases) {
    Runtime runtime(2);
    testing::ScriptedPeer peer;
    auto future = start_connect(runtime, peer.port(), 17);
    c.script(peer);
    const auto result = finish(future);
    ASSERT_FALSE(result.ok()) << c.name;
    for (const auto& wanted : c.wanted) {
      EXPECT_NE(result.error().describe().find(wanted), std::string::npos)
          << c.name << ": " << result.error().describe();
    }
  }
}

TEST(TwsClientHandshake, NothingListeningIsAnOrdinaryError) {
  Runtime runtime(2);
  std::uint16_t port = 0;
  {
    testing::ScriptedPeer closed;  // a port that was free a moment ago
    port = closed.port();
  }
  auto future = start_connect(runtime, port, 17);
  const auto result = finish(future);
  ASSERT_FALSE(result.ok());
  const std::string text = result.error().describe();
  // The address belongs to the text, which tells a refused connect from a peer that accepted and
  // then hung up.
  EXPECT_NE(text.find("cannot connect to TWS at 127.0.0.1:"), std::string::npos) << text;
  EXPECT_EQ(text.find("326"), std::string::npos);
  EXPECT_EQ(text.find("early eof"), std::string::npos);
}

TEST(TwsClientRouting, DepthSplitsNoticesFromErrorsAndCancelsWhenDropped) {
  Runtime runtime(2);
  testing::ScriptedPeer peer;
  auto client = connected_client(runtime, peer);
  ASSERT_TRUE(client);
  auto depth = client->market_depth(aapl(), 20, true);
  ASSERT_TRUE(depth.ok());
  // Replies are matched by this id, so the scripted messages take it from the subscription instead
  // of assuming a number.
  const std::string id = std::to_string(depth->request_id());
  // The 20 near the end is the number of rows asked for, and the 1 after it is the flag passed as
  // true.
  EXPECT_EQ(peer.read_frame(), wire({"10", "5", id, "0", "AAPL", "STK", "", "0", "", "", "SMART",
                                     "", "USD", "", "", "20", "1", ""}));

  peer.send(wire({"13", "1", id, "0", "ARCA", "0", "1", "189.52", "300", "1"}));
  peer.send(wire({"53", "1"}));                                               // skipped: not ours
  peer.send(wire({"12", "1", id, "zero", "0", "1", "189.52", "300"}));        // skipped: broken
  peer.send(wire({"13", "1", "999", "0", "ARCA", "0", "1", "1", "1", "1"}));  // another request
  peer.send(wire({"4", id, "2152", "Exchanges - Depth: ARCA", "", "1750860000456"}));
  peer.send(wire({"4", id, "200", "No security definition has been found for the request", "",
                  "1750860000456"}));
  // This code and the next one probe the limits: 2100 must still arrive as a notice and 2200 as an
  // error.
  peer.send(wire({"4", id, "2100", "edge of the notice range", "", "1"}));
  peer.send(wire({"4", id, "2200", "just past it", "", "1"}));
  peer.send(wire({"12", "1", id, "1", "2", "0", "189.54", "100"}));

  // Nine messages were sent and three of them are skipped, so six items must follow in the order
  // of sending. An extra or missing item would shift the later checks.
  auto item = next_of(runtime, *depth);
  ASSERT_TRUE(item && std::holds_alternative<DepthL2Row>(*item));
  EXPECT_EQ(std::get<DepthL2Row>(*item).market_maker, "ARCA");
  item = next_of(runtime, *depth);
  ASSERT_TRUE(item && std::holds_alternative<Notice>(*item));
  EXPECT_EQ(std::get<Notice>(*item).code, 2152);
  EXPECT_EQ(std::get<Notice>(*item).text, "Exchanges - Depth: ARCA");
  item = next_of(runtime, *depth);
  ASSERT_TRUE(item && std::holds_alternative<ServerError>(*item));
  EXPECT_EQ(std::get<ServerError>(*item).code, 200);
  EXPECT_EQ(server_error(std::get<ServerError>(*item)).describe(),
            "TWS error 200: No security definition has been found for the request");
  item = next_of(runtime, *depth);
  ASSERT_TRUE(item && std::holds_alternative<Notice>(*item));
  item = next_of(runtime, *depth);
  ASSERT_TRUE(item && std::holds_alternative<ServerError>(*item));
  item = next_of(runtime, *depth);
  // Message 12 names no market maker and so arrives as a different type from message 13, though
  // both come through the same stream.
  ASSERT_TRUE(item && std::holds_alternative<DepthRow>(*item));
  EXPECT_EQ(std::get<DepthRow>(*item).position, 1);

  depth = Error("dropped");  // ending the subscription cancels it at TWS
  EXPECT_EQ(peer.read_frame(), wire({"11", "1", id, "1"}));
}

TEST(TwsClientRouting, TickByTickErrorsAreErrorsAndMarketDataErrorsAreNotices) {
  Runtime runtime(2);
  testing::ScriptedPeer peer;
  auto client = connected_client(runtime, peer);
  ASSERT_TRUE(client);
  auto trades = client->tick_by_tick(aapl(), "AllLast", 0, false);
  ASSERT_TRUE(trades.ok());
  const std::string trade_id = std::to_string(trades->request_id());
  (void)peer.read_frame();
  auto market = client->market_data(aapl(), "233", false, false);
  ASSERT_TRUE(market.ok());
  const std::string market_id = std::to_string(market->request_id());
  EXPECT_EQ(peer.read_frame(),
            wire({"1",     "11", market_id, "0", "AAPL", "STK", "",    "0", "",  "",
                  "SMART", "",   "USD",     "",  "",     "0",   "233", "0", "0", ""}));

  // The depth stream would take this code for a notice. On a trade stream it must be an error, so
  // the kind of request decides and not the code alone.
  peer.send(wire({"4", trade_id, "2104", "a notice code", "", "1"}));
  peer.send(wire({"99", trade_id, "3", "1750860000", "189.52", "189.54", "300", "200", "0"}));
  peer.send(wire({"99", trade_id, "2", "1750860000", "189.53", "100", "0", "NASDAQ", "T"}));
  peer.send(wire({"4", market_id, "10167", "Displaying delayed market data.", "", "1"}));
  peer.send(wire({"81", market_id, "0.01", "9c0001", "3"}));
  peer.send(wire({"46", "6", market_id, "48", "189.53;100;1750860000123;12345678;189.41;false"}));

  // Messages for both requests were sent mixed together. Reading all the trades first must not
  // lose the market data items, which wait in their own stream.
  auto trade = next_of(runtime, *trades);
  ASSERT_TRUE(trade && std::holds_alternative<ServerError>(*trade));
  EXPECT_EQ(server_error(std::get<ServerError>(*trade)).describe(),
            "TWS error 2104: a notice code");
  // The tick of type 3 sent before this one carries a bid and an ask but no trade, and it must
  // leave no item behind.
  trade = next_of(runtime, *trades);
  ASSERT_TRUE(trade && std::holds_alternative<TradeTick>(*trade));
  EXPECT_EQ(std::get<TradeTick>(*trade).exchange, "NASDAQ");

  // 10167 lies outside the range that counts as notices for depth, but market data reports it as
  // one, and the stream goes on with ticks after it.
  auto tick = next_of(runtime, *market);
  ASSERT_TRUE(tick && std::holds_alternative<Notice>(*tick));
  EXPECT_EQ(std::get<Notice>(*tick).code, 10167);
  // Message 81 came in between and yields nothing, so the next item is already the string tick.
  tick = next_of(runtime, *market);
  ASSERT_TRUE(tick && std::holds_alternative<TickString>(*tick));
  EXPECT_EQ(std::get<TickString>(*tick).tick_type, 48);

  // A frame longer than one read chunk arrives whole.
  const std::string long_text(150000, 'x');
  peer.send(wire({"46", "6", market_id, "45", long_text}));
  tick = next_of(runtime, *market);
  ASSERT_TRUE(tick && std::holds_alternative<TickString>(*tick));
  EXPECT_EQ(std::get<TickString>(*tick).value, long_text);

  // Each stream sends its own cancellation with its own id, so dropping the trades must leave the
  // market data request alone until that is dropped too.
  trades = Error("dropped");
  EXPECT_EQ(peer.read_frame(), wire({"98", trade_id}));
  market = Error("dropped");
  EXPECT_EQ(peer.read_frame(), wire({"2", "2", market_id}));
}

// The broker's word on its own link and farms comes to one follower, in order, with the code;
// the follower's end sends nothing to TWS, and the stream ends with the connection.
TEST(TwsClientRouting, SessionMessagesReachTheirFollowerUntilTheConnectionEnds) {
  Runtime runtime(2);
  testing::ScriptedPeer peer;
  auto client = connected_client(runtime, peer);
  ASSERT_TRUE(client);
  auto session = client->session_messages();
  ASSERT_TRUE(session.ok());
  EXPECT_FALSE(client->session_messages().ok()) << "one follower at a time";

  peer.send(wire({"4", "-1", "1100", "Connectivity between IB and TWS has been lost.", "", "1"}));
  peer.send(wire({"9", "1", "7"}));  // a next valid id: not TWS's word on the session
  peer.send(wire({"4", "-1", "2103", "Market data farm connection is broken:usfarm", "", "1"}));
  auto item = next_of(runtime, *session);
  ASSERT_TRUE(item && std::holds_alternative<ServerError>(*item));
  // 1100 is below the notice range and so arrives as an error, while 2103 below is a notice. The
  // follower needs to handle both kinds.
  EXPECT_EQ(std::get<ServerError>(*item).code, 1100);
  item = next_of(runtime, *session);
  ASSERT_TRUE(item && std::holds_alternative<Notice>(*item));
  EXPECT_EQ(std::get<Notice>(*item).code, 2103);

  // The first follower has to be gone before the next one asks, because a second call is refused
  // while one is alive.
  session = Error("dropped");
  auto again = client->session_messages();
  ASSERT_TRUE(again.ok()) << "a follower that left frees the stream";
  peer.close_connection();
  item = next_of(runtime, *again);
  // Losing the connection gives one last item with the error and only then the end, so a reader
  // learns why the stream stopped.
  ASSERT_TRUE(item && std::holds_alternative<Error>(*item));
  EXPECT_FALSE(next_of(runtime, *again).has_value());
}

TEST(TwsClientRouting, ContractDetailsCollectsEntriesOrFails) {
  Runtime runtime(2);
  testing::ScriptedPeer peer;
  auto client = connected_client(runtime, peer);
  ASSERT_TRUE(client);
  // Runs one details request on the runtime while this thread reads the request frame and lets the
  // callback send the answer. The callback gets the request id, which is known only once the frame
  // has been read.
  const auto details_of = [&](std::function<void(const std::string&)> answer) {
    auto future = asio::co_spawn(
        runtime.executor(),
        [client]() -> asio::awaitable<std::optional<Result<std::vector<ContractDetails>>>> {
          auto request = client->contract_details(aapl());
          auto details = co_await std::move(request);
          co_return std::move(details);
        },
        asio::use_future);
    const std::string request = peer.read_frame();
    // The first four bytes are the frame's length. After them come the message type and the
    // version, which are skipped to reach the request id. The frame is kept in a named string
    // because the reader only looks into it.
    tws::FieldReader fields(std::string_view(request).substr(4));
    fields.skip(2);
    answer(std::string(fields.text()));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return std::move(*future.get());
  };
  // Only the id and the long name vary; the name is the 21st field. The fields are read by
  // position, so adding or removing one would shift those after it.
  const auto entry = [](const std::string& id, const std::string& name) {
    return wire({"10",     id,      "AAPL",       "STK",       "",          "",           "0",
                 "",       "SMART", "USD",        "AAPL",      "NMS",       "NMS",        "265598",
                 "0.01",   "",      "",           "",          "1",         "0",          name,
                 "NASDAQ", "",      "Technology", "Computers", "Computers", "US/Eastern", "",
                 "",       "",      "",           "0",         "1",         "",           "",
                 "",       "",      "COMMON",     "0.0001",    "0.0001",    "100",        "0"});
  };

  const auto two = details_of([&](const std::string& id) {
    peer.send(entry(id, "APPLE INC"));
    peer.send(entry(id, "SECOND"));
    // The entries do not say how many there are, so the request is complete only when this end
    // message arrives.
    peer.send(wire({"52", "1", id}));
  });
  ASSERT_TRUE(two.ok()) << two.error().describe();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].long_name, "APPLE INC");

  // An end message without entries is a valid answer: the result is an empty list and not an
  // error.
  const auto none = details_of([&](const std::string& id) { peer.send(wire({"52", "1", id})); });
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // No end message is sent here, so the error by itself must finish the request.
  const auto failed = details_of([&](const std::string& id) {
    peer.send(
        wire({"4", id, "200", "No security definition has been found for the request", "", "1"}));
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().describe(),
            "TWS error 200: No security definition has been found for the request");
}

TEST(TwsClientConnection, ABrokenConnectionEndsEveryStreamWithAnError) {
  for (const bool oversized : {false, true}) {
    Runtime runtime(2);
    testing::ScriptedPeer peer;
    auto client = connected_client(runtime, peer);
    ASSERT_TRUE(client);
    auto depth = client->market_depth(aapl(), 10, true);
    ASSERT_TRUE(depth.ok());
    (void)peer.read_frame();
    if (oversized) {
      peer.send("\x01\x00\x00\x00"s);  // declares 16 MiB: refused before anything is allocated
    } else {
      // The header declares 100 bytes (0x64) but only two follow, so the close cuts a message
      // short.
      peer.send("\x00\x00\x00\x64"s + "13"s);  // breaks off in the middle of a message
      peer.close_connection();
    }
    // Both kinds of break look the same to a subscriber: one error that names the lost connection,
    // then the end of the stream.
    auto item = next_of(runtime, *depth);
    ASSERT_TRUE(item && std::holds_alternative<Error>(*item));
    EXPECT_NE(std::get<Error>(*item).describe().find("connection to TWS lost"), std::string::npos);
    EXPECT_FALSE(next_of(runtime, *depth).has_value());
    EXPECT_FALSE(client->is_connected());
    // A new request after the loss must fail right away instead of returning a stream that never
    // yields anything.
    EXPECT_FALSE(client->market_depth(aapl(), 10, true).ok());
    if (oversized) {
      // The peer did not close in this case, so the close it sees can only come from the client.
      EXPECT_TRUE(peer.sees_close());
    }
  }
}

TEST(TwsClientConnection, ReleasingTheLastHandleClosesTheConnection) {
  Runtime runtime(2);
  testing::ScriptedPeer peer;
  auto client = connected_client(runtime, peer);
  ASSERT_TRUE(client);
  auto copy = client;
  client.reset();
  // The second handle still holds the client, so for 300 ms no close may be seen. Only when that
  // one goes as well does the connection end.
  EXPECT_FALSE(peer.sees_close(std::chrono::milliseconds(300)));
  copy.reset();
  EXPECT_TRUE(peer.sees_close());
}

// A peer that hangs cannot hold a released connection open: neither half a frame that never
// ends nor requests piling up in buffers it never empties keep the socket for more than a
// second after the last handle went.
TEST(TwsClientConnection, AHungPeerCannotHoldTheCloseOpen) {
  using namespace std::chrono_literals;
  for (const bool stops_reading : {false, true}) {
    SCOPED_TRACE(stops_reading ? "peer stops reading" : "peer stops mid-frame");
    Runtime runtime(2);
    testing::ScriptedPeer peer;
    auto client = connected_client(runtime, peer);
    ASSERT_TRUE(client);
    peer.send("\x00\x00\x00\x64"s + "12"s);  // declares 100 bytes, sends 2, then nothing
    if (stops_reading) {
      Contract wide = aapl();
      // The long symbol makes each request more than 60,000 bytes. Each subscription is a
      // temporary that is dropped at the end of its statement, so its cancellation is queued as
      // well.
      wide.symbol = std::string(60000, 'A');
      // About 24 MB of requests and cancellations: more than loopback buffers take.
      for (int i = 0; i < 200; ++i) EXPECT_TRUE(client->market_depth(wide, 10, true).ok());
    }
    // The future is taken before the release because afterwards there is no handle left to ask.
    const std::shared_future<void> closed = client->closed();
    const auto released = std::chrono::steady_clock::now();
    client.reset();
    // The wait allows five seconds although the limit is one, so that a late close fails on the
    // measured time and only a close that never comes fails here.
    ASSERT_EQ(closed.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - released, 1s);
    // When the peer stops reading, its unread requests would lie ahead of the close, so in that
    // case the future alone shows that the client has closed.
    if (!stops_reading) {
      EXPECT_TRUE(peer.sees_close());
    }
  }
}

}  // namespace
}  // namespace ladderscope::tws
