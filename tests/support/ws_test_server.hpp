#pragma once

// A scripted WebSocket server on 127.0.0.1 for client tests: the test body says what the
// server does, step by step, and reads back what the client sent.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ladderscope::testing {

using namespace std::chrono_literals;

class TestPeer {
 public:
  virtual ~TestPeer() = default;
  virtual std::string target() const = 0;  // the upgrade request's path and query
  // The next text message from the client, or nothing within the timeout.
  virtual std::optional<std::string> read_text(std::chrono::milliseconds timeout = 5s) = 0;
  // The payload of the next pong from the client, or nothing within the timeout.
  virtual std::optional<std::string> read_pong(std::chrono::milliseconds timeout = 5s) = 0;
  virtual void send_binary(std::string bytes) = 0;
  virtual void send_text(std::string text) = 0;
  // One binary message in several frames, with a ping between the first two.
  virtual void send_fragmented(std::vector<std::string> parts, std::string ping_payload) = 0;
  // Bytes straight onto the connection, framed or not.
  virtual void send_raw(std::string bytes) = 0;
  virtual void ping(std::string payload) = 0;
  virtual void close() = 0;  // a close frame
  virtual void drop() = 0;   // the TCP connection, abruptly
  // Waits for the client to end the connection; true when it sent a close frame first.
  virtual std::optional<bool> wait_closed_by_client(std::chrono::milliseconds timeout = 5s) = 0;
};

class TestWsServer {
 public:
  struct Options {
    std::string cert_file;  // PEM; TLS when set
    std::string key_file;
    std::string api_key;  // when set, an upgrade without "api_key=<key>" is refused with 401
  };
  explicit TestWsServer(Options options);
  TestWsServer() : TestWsServer(Options{}) {}
  ~TestWsServer();

  unsigned short port() const;
  std::string url(const std::string& path = "/api/ws/l2") const;
  // The next client that completed the upgrade, or null within the timeout.
  std::shared_ptr<TestPeer> accept(std::chrono::milliseconds timeout = 5s);
  int refused() const;  // upgrades refused for a wrong key

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ladderscope::testing
