#include "options.hpp"

#include <iostream>

#include <CLI/CLI.hpp>

namespace ladderscope::sim {

std::variant<Options, int> parse_options(int argc, char** argv) {
  Options options;
  auto& server = options.server;
  auto& market = options.market;
  std::uint64_t ping_seconds = 15;
  std::uint64_t ws_ping_seconds = 0;

  CLI::App app{
      "relay-sim: a stand-in relay for tests and demos. Serves the L2 market data endpoint\n"
      "(/api/ws/l2) and the LULD band endpoint (/api/ws/luld) on one loopback port.",
      "relay-sim"};
  app.add_option("--host", server.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", server.port, "Port to listen on; 0 picks a free one")
      ->capture_default_str();
  app.add_option("--api-key", server.api_key, "Refuse upgrades (HTTP 401) without ?api_key=K");
  auto* cert = app.add_option("--cert", server.cert_file, "Certificate chain (PEM): serve wss")
                   ->check(CLI::ExistingFile);
  auto* key = app.add_option("--key", server.key_file, "Private key (PEM) for --cert")
                  ->check(CLI::ExistingFile);
  cert->needs(key);
  key->needs(cert);
  app.add_option("--seed", market.seed, "Seed of every market: same seed, same streams")
      ->capture_default_str();
  app.add_option("--rate", market.messages_per_second,
                 "Market messages per second per subscribed symbol")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--market-steps", market.step_limit,
                 "Hold each market still after this many steps (0: never)")
      ->capture_default_str();
  app.add_option("--ping-interval", ping_seconds, "Seconds between JSON Ping texts (0: none)")
      ->capture_default_str();
  app.add_option("--ws-ping-interval", ws_ping_seconds,
                 "Seconds between WebSocket ping frames (0: none)")
      ->capture_default_str();
  app.add_option("--flood", server.l2.flood,
                 "After each snapshot, this many depth envelopes back to back")
      ->capture_default_str();
  app.add_option("--drop-after", server.l2.faults.drop_after,
                 "Cut TCP after this many envelopes per connection");
  app.add_option("--gap-every", server.l2.faults.gap_every,
                 "Skip a sequence number after every N envelopes");
  app.add_option(
      "--garbage-every", server.l2.faults.garbage_every,
      "Send an undecodable binary frame (using up a sequence number) after every N envelopes");
  app.add_option("--close-after", server.l2.faults.close_after,
                 "Send a close frame after this many envelopes");
  app.add_option("--log-file", options.log_file,
                 "Log connections, upgrades, client texts and closes here");
  app.add_option("--book-dump", options.book_dump,
                 "Write every book here as JSON on SIGUSR1 and at exit");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  server.ping_interval = std::chrono::seconds(ping_seconds);
  server.ws_ping_interval = std::chrono::seconds(ws_ping_seconds);
  return options;
}

}  // namespace ladderscope::sim
