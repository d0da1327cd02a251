// Smoke test of the relay-sim tool: it starts, serves the L2 endpoint with MessagePack envelopes,
// refuses a wrong API key at the upgrade and dumps its books on SIGUSR1.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>

#include "support/relay_sim_process.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ladderscope::testing::RelaySim;

// A blocking WebSocket client, enough for a smoke test; the test runner's time-out guards reads.
class Client {
 public:
  // Connects and upgrades; returns the HTTP status of the upgrade response.
  unsigned connect(unsigned short port, const std::string& target) {
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    ws_.next_layer().connect(endpoint);
    websocket::response_type response;
    beast::error_code ec;
    ws_.handshake(response, "127.0.0.1", target, ec);
    return response.result_int();
  }

  void send_text(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }

  // The next binary frame's bytes, skipping control texts.
  std::string next_binary() {
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      if (ws_.got_binary()) return beast::buffers_to_string(buffer.data());
    }
  }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_{io_};
};

// The value under `key` in a MessagePack map with str keys.
std::optional<msgpack::object> field(const msgpack::object& map, std::string_view key) {
  for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
    const auto& entry = map.via.map.ptr[i];
    if (entry.key.type == msgpack::type::STR && entry.key.as<std::string_view>() == key)
      return entry.val;
  }
  return std::nullopt;
}

fs::path fresh_dir() {
  std::string pattern = (fs::temp_directory_path() / "relay-sim-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(RelaySim, SubscribeStartsWithSnapshotThenContractInfo) {
  const fs::path dir = fresh_dir();
  const fs::path log = dir / "events.log";
  RelaySim sim({"--log-file", log.string()});
  std::string first;
  std::string second;
  {
    Client client;
    ASSERT_EQ(client.connect(sim.port(), "/api/ws/l2"), 101u);
    client.send_text(R"({"action":"subscribe","symbol":"ABAT"})");
    first = client.next_binary();
    second = client.next_binary();
  }

  const msgpack::object_handle snapshot = msgpack::unpack(first.data(), first.size());
  ASSERT_EQ(snapshot->type, msgpack::type::MAP);
  const auto seq = field(*snapshot, "seq");
  ASSERT_TRUE(seq);
  EXPECT_EQ(seq->type, msgpack::type::POSITIVE_INTEGER);
  EXPECT_EQ(seq->as<std::uint64_t>(), 1u);
  EXPECT_EQ(field(*snapshot, "type")->as<std::string>(), "snapshot");
  EXPECT_EQ(field(*snapshot, "symbol")->as<std::string>(), "ABAT");
  const auto bids = field(*snapshot, "bids");
  ASSERT_TRUE(bids && bids->type == msgpack::type::ARRAY);
  EXPECT_GE(bids->via.array.size, 10u);
  const auto& top = bids->via.array.ptr[0];
  EXPECT_EQ(field(top, "position")->as<std::int64_t>(), 0);
  EXPECT_EQ(field(top, "side")->as<std::string>(), "bid");
  EXPECT_EQ(field(top, "price")->type, msgpack::type::FLOAT64);

  const msgpack::object_handle info = msgpack::unpack(second.data(), second.size());
  EXPECT_EQ(field(*info, "seq")->as<std::uint64_t>(), 2u);
  EXPECT_EQ(field(*info, "type")->as<std::string>(), "contract_info");

  EXPECT_EQ(sim.stop(), 0);
  EXPECT_NE(read_file(log).find(R"(l2 text <- {"action":"subscribe","symbol":"ABAT"})"),
            std::string::npos);
  fs::remove_all(dir);
}

TEST(RelaySim, RefusesAWrongOrMissingApiKeyWith401) {
  RelaySim sim({"--api-key", "sesame"});
  EXPECT_EQ(Client().connect(sim.port(), "/api/ws/l2?api_key=wrong"), 401u);
  EXPECT_EQ(Client().connect(sim.port(), "/api/ws/l2"), 401u);
  EXPECT_EQ(Client().connect(sim.port(), "/api/ws/luld?api_key=wrong"), 401u);
  EXPECT_EQ(Client().connect(sim.port(), "/api/ws/l2?api_key=sesame"), 101u);
  EXPECT_EQ(sim.stop(), 0);
}

TEST(RelaySim, WritesItsBooksOnSigusr1) {
  const fs::path dir = fresh_dir();
  const fs::path dump = dir / "books.json";
  RelaySim sim({"--book-dump", dump.string()});
  {
    Client client;
    ASSERT_EQ(client.connect(sim.port(), "/api/ws/l2"), 101u);
    client.send_text(R"({"action":"subscribe","symbol":"ABAT"})");
    client.next_binary();  // the market exists once the snapshot is out
  }

  sim.signal(SIGUSR1);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(dump) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(dump));

  const auto books = nlohmann::json::parse(read_file(dump));
  ASSERT_TRUE(books.contains("ABAT"));
  const auto& bids = books["ABAT"]["bids"];
  const auto& asks = books["ABAT"]["asks"];
  ASSERT_FALSE(bids.empty());
  ASSERT_FALSE(asks.empty());
  EXPECT_EQ(bids[0]["position"], 0);
  EXPECT_TRUE(bids[0]["exchange"].is_string());
  EXPECT_GT(bids[0]["size"].get<std::int64_t>(), 0);
  EXPECT_LT(bids[0]["price"].get<double>(), asks[0]["price"].get<double>());
  EXPECT_EQ(sim.stop(), 0);
  fs::remove_all(dir);
}

// A mixed flood holds each kind in about its share, with a snapshot every N-th envelope, and
// stays in order: the sequence numbers run on without a gap.
TEST(RelaySim, FloodArrivesInTheAskedMix) {
  constexpr int flood = 4000;
  RelaySim sim({"--rate", "1", "--market-steps", "1", "--flood", std::to_string(flood),
                "--flood-mix", "depth=0.8,trade=0.15,rt_volume=0.05", "--flood-snapshot-every",
                "1000"});
  Client client;
  ASSERT_EQ(client.connect(sim.port(), "/api/ws/l2"), 101u);
  client.send_text(R"({"action":"subscribe","symbol":"ABAT"})");
  std::map<std::string, int> kinds;
  std::uint64_t last_seq = 0;
  // The subscription's own snapshot, then four in the flood, the last one ending it.
  while (kinds["snapshot"] < 5) {
    const std::string bytes = client.next_binary();
    const msgpack::object_handle envelope = msgpack::unpack(bytes.data(), bytes.size());
    const auto seq = field(*envelope, "seq")->as<std::uint64_t>();
    ASSERT_EQ(seq, last_seq + 1);
    last_seq = seq;
    ++kinds[field(*envelope, "type")->as<std::string>()];
  }
  // The subscription's opening envelopes and a market step or two come on top of the flood.
  EXPECT_NEAR(kinds["depth"], 0.8 * (flood - 4), 20);
  EXPECT_NEAR(kinds["trade"], 0.15 * (flood - 4), 20);
  EXPECT_NEAR(kinds["rt_volume"], 0.05 * (flood - 4), 20);
  EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
