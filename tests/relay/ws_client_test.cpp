/*
 * Runs the WebSocket feed client against a scripted local server and checks what it sends,
 * delivers and logs. A typical test starts a feed, accepts its connection and reads the subscribe
 * message, then sends envelopes and takes the decoded records from the feed's channels. The client
 * works on the runtime's own threads, so a test waits for a log line, a channel item or a server
 * event before it checks state. Feeds started through the fixture share one shutdown signal; a
 * test that needs several independent ones makes its own.
 */
#include "relay/ws_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "app/runtime.hpp"
#include "relay/api_key.hpp"
#include "support/channel_probe.hpp"
#include "support/envelopes.hpp"
#include "support/log_capture.hpp"
#include "support/test_certificates.hpp"
#include "support/ws_test_server.hpp"

namespace ladderscope {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::next_item;
using ::testing::Not;

// The separator is & as soon as the URL holds a ?, even a trailing one, which gives "?&". An empty
// key is not the same as none: it still adds the parameter.
TEST(ApiKeyRule, AppendsTheKeyUnencoded) {
  const std::optional<std::string> key = "K y";
  EXPECT_EQ(with_api_key("wss://h/api/ws/l2", key), "wss://h/api/ws/l2?api_key=K y");
  EXPECT_EQ(with_api_key("wss://h/api/ws/l2?x=1", key), "wss://h/api/ws/l2?x=1&api_key=K y");
  EXPECT_EQ(with_api_key("wss://h/?", key), "wss://h/?&api_key=K y");
  EXPECT_EQ(with_api_key("wss://h/api/ws/l2", std::nullopt), "wss://h/api/ws/l2");
  EXPECT_EQ(with_api_key("wss://h/api/ws/l2", ""), "wss://h/api/ws/l2?api_key=");
}

// A feed against the scripted server, with a short reconnect delay.
class WsClient : public ::testing::Test {
 protected:
  // The 100ms delay lets a test see a reconnect quickly, and makes a 300ms silence enough to show
  // that none is coming.
  FeedChannels start(const std::string& url, std::string symbol = "ABAT", bool luld = false,
                     std::optional<std::string> key = std::nullopt) {
    return ws_client::subscribe(runtime_.executor(), url, std::move(symbol), std::move(key), luld,
                                shutdown_rx_, {.reconnect_delay = 100ms});
  }
  void shut_down() { shutdown_tx_.send(true); }

  Runtime runtime_{2};
  testing::LogCapture log_;
  // Members are initialised in declaration order: the sender needs the runtime's executor and the
  // receiver needs the sender, so these lines cannot be reordered.
  async::WatchSender<bool> shutdown_tx_ = make_shutdown();
  async::WatchReceiver<bool> shutdown_rx_ = shutdown_tx_.subscribe();

 private:
  // Keeps only the sender of the pair; receivers are taken from it with subscribe(). The signal
  // starts as false, meaning keep running.
  async::WatchSender<bool> make_shutdown() {
    return async::make_watch<bool>(runtime_.executor(), false).first;
  }
};

// The symbol holds a quote and a backslash to show that it is escaped in the JSON, and the URL
// already has a query, so the key must join with &.
TEST_F(WsClient, SubscribesThenTurnsEveryMessageKindIntoRecords) {
  testing::TestWsServer server;
  auto feed = start(server.url() + "?v=1", R"(A"B\C)", /*luld=*/true, "k3y");
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->target(), "/api/ws/l2?v=1&api_key=k3y");
  EXPECT_EQ(peer->read_text(), R"({"action":"subscribe","symbol":"A\"B\\C"})");
  EXPECT_EQ(peer->read_text(), R"({"action":"subscribe_luld","symbol":"A\"B\\C"})");
  // The server can have the subscribe messages before the client has marked itself connected, so
  // the flag is read only after this line is logged.
  ASSERT_TRUE(log_.wait_for(R"(L2 WS connected, subscribed to A"B\C (with LULD))"));
  EXPECT_TRUE(feed.connected->load());

  // The first argument of each envelope is its sequence number, counting 1 to 6 across all kinds.
  // The 1 after the size is the operation, decoded as Update below.
  peer->send_binary(testing::depth_envelope(1, 3, "bid", 10.05, 200, 1, "EDGX"));
  peer->send_binary(testing::trade_envelope(2, 10.06, 300));
  peer->send_binary(testing::rt_volume_envelope(3, 1.5e6, 10.01));
  peer->send_binary(testing::company_envelope(4, "Abat Motors"));
  peer->send_binary(testing::status_envelope(5, "depth unavailable"));
  peer->send_binary(testing::luld_envelope(6, 11.0, 9.0));
  const auto ex = runtime_.executor();

  // next_item gives two levels: the outer is empty if nothing came, the inner is empty if the
  // channel has ended. Both must hold a value before the record is read.
  auto depth = next_item(ex, feed.depth);
  ASSERT_TRUE(depth && *depth);
  EXPECT_EQ(**depth, (DepthUpdate{3, "EDGX", Operation::Update, Side::Bid, 10.05, 200}));
  auto trade = next_item(ex, feed.trades);
  ASSERT_TRUE(trade && *trade);
  EXPECT_EQ(**trade, (TradeUpdate{"14:30:05", 10.06, 300, "ARCA"}));
  auto volume = next_item(ex, feed.rt_volume);
  ASSERT_TRUE(volume && *volume);
  EXPECT_EQ(**volume, (RtVolumeUpdate{1.5e6, 10.01}));
  auto company = next_item(ex, feed.company);
  // The company channel's item can itself be empty, hence a third check before the name is read.
  ASSERT_TRUE(company && *company && **company);
  EXPECT_EQ((**company)->long_name, "Abat Motors");
  auto status = next_item(ex, feed.depth_status);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(**status, "depth unavailable");
  auto band = next_item(ex, feed.band);
  ASSERT_TRUE(band && *band);
  EXPECT_EQ(**band, (LuldUpdate{11.0, 9.0}));
  shut_down();
}

TEST_F(WsClient, KeepAlivesAndTextMessages) {
  testing::TestWsServer server;
  auto feed = start(server.url());
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->read_text());

  // A protocol-level ping is answered with a pong frame carrying the same payload, separate from
  // the JSON ping further down.
  peer->ping("payload-7");
  EXPECT_EQ(peer->read_pong(), "payload-7");

  // Only the type "Ping" with a capital earns a reply. The lower-case one is logged as unknown,
  // and text that is not JSON is dropped without a log line.
  peer->send_text(R"({"type":"ping"})");
  peer->send_text("not json {");
  peer->send_text(R"({"type":"Status","message":"relay busy"})");
  peer->send_text(R"({"type":"Ping"})");
  EXPECT_EQ(peer->read_text(), R"({"action":"pong"})");  // the only reply
  EXPECT_FALSE(peer->read_text(200ms));

  // The unknown message and the broken text were sent before this one, so once this line is in the
  // log the two checks after it need no wait of their own.
  ASSERT_TRUE(log_.wait_for(R"(L2 WS status message: {"type":"Status","message":"relay busy"})"));
  EXPECT_THAT(log_.text(), HasSubstr(R"(L2 WS unknown text message: {"type":"ping"})"));
  EXPECT_THAT(log_.text(), Not(HasSubstr("not json")));
  shut_down();
}

// Frames as a busy relay packs them: thousands in a few TCP writes, a message in fragments with
// a ping between them, then a frame no server may send.
TEST_F(WsClient, ReadsPackedAndFragmentedFramesInOrderAndFailsOnAProtocolError) {
  testing::TestWsServer server;
  auto feed = start(server.url());
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->read_text());

  constexpr int packed = 900;  // within the depth channel, so nothing waits on the test
  std::string frames;
  for (int seq = 1; seq <= packed; ++seq) {
    // Message 450 is a volume record in the middle of the depth updates. It uses up a number of
    // the same sequence, so 449, 450, 451 must not count as a gap.
    const std::string payload = seq == packed / 2
                                    ? testing::rt_volume_envelope(seq, 1.0e6, 10.0)
                                    : testing::depth_envelope(seq, seq % 20, "bid", 10.0, seq);
    // 0x82 is a final frame with the binary opcode. The next byte is the plain length with the
    // mask bit clear, as servers send it; from 126 on it would announce a longer length field
    // instead.
    frames += static_cast<char>(0x82);
    frames += static_cast<char>(payload.size());  // every envelope here is under 126 bytes
    frames += payload;
  }
  peer->send_raw(frames);
  const std::string fragmented = testing::depth_envelope(packed + 1, 0, "ask", 10.5, 77);
  // Control frames may arrive between the fragments of a message. The ping must be answered
  // without disturbing the assembly of the three parts.
  peer->send_fragmented({fragmented.substr(0, 5), fragmented.substr(5, 10), fragmented.substr(15)},
                        "mid-message");
  EXPECT_EQ(peer->read_pong(), "mid-message");

  const auto ex = runtime_.executor();
  for (int seq = 1; seq <= packed; ++seq) {
    // That number went to the volume channel, so the depth channel holds 899 updates here. Each
    // size equals its sequence number, which makes a lost or swapped update visible.
    if (seq == packed / 2) continue;
    auto depth = next_item(ex, feed.depth);
    ASSERT_TRUE(depth && *depth) << seq;
    ASSERT_EQ((*depth)->size, seq);
  }
  auto volume = next_item(ex, feed.rt_volume);
  ASSERT_TRUE(volume && *volume);
  auto last = next_item(ex, feed.depth);
  ASSERT_TRUE(last && *last);
  EXPECT_EQ(**last, (DepthUpdate{0, "NSDQ", Operation::Insert, Side::Ask, 10.5, 77}));
  EXPECT_EQ(log_.count("L2 seq gap"), 0u);

  // 0x81 is the mask bit plus a length of 1, followed by four mask bytes and one payload byte. The
  // explicit count keeps the final zero byte. The client drops the connection over it and connects
  // again.
  peer->send_raw(std::string("\x82\x81\x01\x02\x03\x04\x00", 7));  // masked
  ASSERT_TRUE(log_.wait_for("L2 WS error: masked frame from the server"));
  auto again = server.accept();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->read_text());
  shut_down();
}

TEST_F(WsClient, GapsAreReportedAndUndecodableFramesDropped) {
  testing::TestWsServer server;
  auto feed = start(server.url());
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->read_text());
  peer->send_binary(testing::depth_envelope(1000, 0, "bid", 10.0, 100));
  peer->send_binary(testing::depth_envelope(1001, 1, "bid", 9.9, 100));
  // 0xc1 is the one byte that msgpack never uses, so decoding fails at once. The frame is dropped
  // and leaves the last sequence number at 1001.
  peer->send_binary("\xc1 not msgpack");
  peer->send_binary(testing::depth_envelope(1005, 2, "bid", 9.8, 100));
  // All three depth updates arrive despite the bad frame. The log is then read without waiting,
  // which relies on the gap being logged before the third update is delivered.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_item(runtime_.executor(), feed.depth));

  EXPECT_THAT(log_.text(), HasSubstr("Failed to decode msgpack L2 message: "));
  // From 1001 to 1005 the numbers 1002, 1003 and 1004 are missing, hence 3. The step from 1000 to
  // 1001 gives no warning, and neither does the first message.
  EXPECT_EQ(log_.count("L2 seq gap:"), 1u);
  EXPECT_THAT(log_.text(), HasSubstr(" WARN ladderscope::ws_client: L2 seq gap: 3 messages missed "
                                     "(last=1001, got=1005)"));
  shut_down();
}

// One connection ends with a close and the next is simply dropped; both lead to a reconnect and a
// new subscribe message. The sequence falls from 41 to 7 in between, which is fine because
// tracking restarts with each connection.
TEST_F(WsClient, ReconnectsAfterCloseOrDropAndStartsSequencesAfresh) {
  testing::TestWsServer server;
  auto feed = start(server.url());
  auto first = server.accept();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->read_text());
  first->send_binary(testing::depth_envelope(41, 0, "bid", 10.0, 100));
  ASSERT_TRUE(next_item(runtime_.executor(), feed.depth));
  first->close();

  auto second = server.accept();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->read_text(), R"({"action":"subscribe","symbol":"ABAT"})");
  EXPECT_EQ(log_.count("L2 WS disconnected for ABAT, reconnecting in 5s..."), 1u);
  second->send_binary(testing::depth_envelope(7, 0, "bid", 10.0, 100));  // no gap warning
  ASSERT_TRUE(next_item(runtime_.executor(), feed.depth));
  second->drop();

  auto third = server.accept();
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->read_text());
  EXPECT_EQ(log_.count("L2 seq gap"), 0u);
  // The line feed in the pattern keeps out the variant that goes on with "(with LULD)". This waits
  // because the server can read the third subscribe message before the client logs its line.
  EXPECT_TRUE(log_.wait_for_count("L2 WS connected, subscribed to ABAT\n", 3));
  shut_down();
}

TEST_F(WsClient, ShutdownWhileStreamingClosesAndEndsTheChannels) {
  testing::TestWsServer server;
  auto feed = start(server.url());
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->read_text());
  // Without this wait the shutdown could arrive while the client is still connecting, which takes
  // another path and logs another line.
  ASSERT_TRUE(log_.wait_for("L2 WS connected"));

  shutdown_tx_.send(false);  // not a change: nothing happens
  shut_down();
  EXPECT_EQ(peer->wait_closed_by_client(), true);  // with a close frame
  auto end = next_item(runtime_.executor(), feed.depth);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);  // the task ended and dropped its senders
  EXPECT_THAT(log_.text(), HasSubstr("L2 WS task: shutdown signal for ABAT, closing"));
  EXPECT_FALSE(feed.connected->load());
  // 300ms is three times the reconnect delay, so a task still alive would have shown up by then.
  EXPECT_FALSE(server.accept(300ms));  // and does not come back
}

// Covers the signal at three points outside streaming, each with its own outcome in the log. The
// fixture's signal is used up by the first, so the other two make their own.
TEST_F(WsClient, ShutdownBeforeConnectDuringConnectAndWhileWaiting) {
  shut_down();
  auto before = start("ws://127.0.0.1:9/api/ws/l2");
  ASSERT_TRUE(log_.wait_for("L2 WS task: shutdown before connect for ABAT"));

  // A server that accepts TCP but never answers the upgrade keeps the client connecting.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, which is then read back for the URL.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  async::WatchSender<bool> tx = async::make_watch<bool>(runtime_.executor(), false).first;
  auto during = ws_client::subscribe(
      runtime_.executor(), "ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()),
      "MSFT", std::nullopt, false, tx.subscribe());
  // Connecting: the TCP connection is in and the upgrade request is left unanswered.
  boost::asio::ip::tcp::socket accepted(io);
  bool in = false;
  silent.async_accept(accepted, [&](const boost::system::error_code& error) { in = !error; });
  // The accept is the only work on this loop, so the call returns as soon as the client is in; 20s
  // is just the limit.
  io.run_for(20s);
  ASSERT_TRUE(in) << "the client never connected";
  tx.send(true);
  ASSERT_TRUE(log_.wait_for("L2 WS task: shutdown during connect for MSFT"));

  // Port 9 on loopback refuses: connect fails, the task waits, and shutdown ends the wait.
  async::WatchSender<bool> tx2 = async::make_watch<bool>(runtime_.executor(), false).first;
  // With a 60s delay only the shutdown can end the wait within the test. The URL brings a key of
  // its own and k2 is appended, so the log must mask both.
  auto waiting =
      ws_client::subscribe(runtime_.executor(), "ws://127.0.0.1:9/x?api_key=s3cret", "IBM", "k2",
                           false, tx2.subscribe(), {.reconnect_delay = 60s});
  ASSERT_TRUE(log_.wait_for("L2 WS disconnected for IBM, reconnecting in 5s..."));
  tx2.send(true);
  auto end = next_item(runtime_.executor(), waiting.depth);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_THAT(log_.text(),
              HasSubstr("L2 WS connect failed (ws://127.0.0.1:9/x?api_key=****&api_key=****): "));
  EXPECT_THAT(log_.text(), Not(HasSubstr("s3cret")));
  // That line belongs to a shutdown while streaming; a task stopped during its reconnect wait does
  // not write it.
  EXPECT_THAT(log_.text(), Not(HasSubstr("shutdown signal for IBM")));
}

TEST_F(WsClient, AGoneDepthReceiverEndsTheTaskWithoutReconnecting) {
  testing::TestWsServer server;
  auto feed = start(server.url());
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->read_text());
  { auto gone = std::move(feed.depth); }
  peer->send_binary(testing::luld_envelope(1, 11.0, 9.0));  // band still delivered
  // The task finds out that the depth receiver is gone when it tries to deliver this update. It
  // then closes properly and stays away, since nobody is left to read the book.
  peer->send_binary(testing::depth_envelope(2, 0, "bid", 10.0, 100));
  EXPECT_EQ(peer->wait_closed_by_client(), true);
  ASSERT_TRUE(log_.wait_for("Receiver dropped, closing WS"));
  EXPECT_FALSE(server.accept(300ms));
  shut_down();
}

// OpenSSL takes its trusted certificates from SSL_CERT_FILE, which belongs to the whole process,
// so the fixture saves the variable and puts it back after each test.
class WsClientTls : public WsClient {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps test processes running side by side from deleting
    // each other's certificates.
    certs_ = testing::make_test_certificates(::testing::TempDir() + "ladderscope-tls-" +
                                             std::to_string(::getpid()));
    const char* old = std::getenv("SSL_CERT_FILE");
    // Copied into a string, because the pointer from getenv may become invalid once a test changes
    // the variable.
    if (old) saved_cert_file_ = old;
  }
  void TearDown() override {
    // An empty optional means the variable was not set before, so it is removed rather than set to
    // an empty value.
    if (saved_cert_file_) {
      ::setenv("SSL_CERT_FILE", saved_cert_file_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
    std::filesystem::remove_all(certs_.dir);
  }
  testing::TestCertificates certs_;
  std::optional<std::string> saved_cert_file_;
};

TEST_F(WsClientTls, VerifiesTheServerAgainstTheTrustedCa) {
  testing::TestWsServer server(
      {.cert_file = certs_.cert_file, .key_file = certs_.key_file, .api_key = ""});
  ::setenv("SSL_CERT_FILE", certs_.ca_file.c_str(), 1);
  // The trust variable has to be set before this call, since the client may begin connecting on
  // another thread right away.
  auto feed = start(server.url());
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->read_text());
  shut_down();
}

TEST_F(WsClientTls, RefusesAServerItDoesNotTrust) {
  testing::TestWsServer server(
      {.cert_file = certs_.cert_file, .key_file = certs_.key_file, .api_key = ""});
  ::unsetenv("SSL_CERT_FILE");
  auto feed = start(server.url());
  // The pattern stops before the port, which differs from run to run.
  ASSERT_TRUE(log_.wait_for("L2 WS connect failed (wss://127.0.0.1:"));
  EXPECT_THAT(log_.text(), HasSubstr("certificate verify failed"));
  // The client breaks off during the TLS handshake, so the server never gets a usable WebSocket
  // connection, not even from the retries.
  EXPECT_FALSE(server.accept(100ms));
  shut_down();
}

}  // namespace
}  // namespace ladderscope
