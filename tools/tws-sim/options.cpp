#include "options.hpp"

#include <CLI/CLI.hpp>

namespace ladderscope::tws_sim {

std::variant<Options, int> parse_options(int argc, char** argv) {
  Options options;
  CLI::App app{"tws-sim: a TWS / IB Gateway stand-in on loopback, for tests and the demo"};
  app.add_option("--host", options.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")
      ->capture_default_str();
  app.add_option("--server-version", options.server_version,
                 "Highest server version to offer (below 157 plays an old TWS)")
      ->capture_default_str();
  app.add_option("--seed", options.seed, "Seed of the synthetic market")->capture_default_str();
  app.add_option("--rate", options.updates_per_second, "Market updates per second")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--market-steps", options.market_steps,
                 "Hold each connection's market still after this many steps (0: never)")
      ->capture_default_str();
  app.add_option("--book-dump", options.book_dump,
                 "Write the book of every open depth request here as JSON on SIGUSR1");
  app.add_option("--reserved-client-ids", options.reserved_client_ids,
                 "Comma-separated client ids to reject with 326 as if already connected");
  app.add_option("--close-during-handshake", options.close_during_handshake,
                 "Fault: close the first N connections right after startApi")
      ->capture_default_str();
  app.add_option("--drop-after", options.drop_after_seconds,
                 "Fault: drop every established connection after this many seconds")
      ->capture_default_str();
  app.add_option("--refuse-depth", options.refuse_depth,
                 "Fault: answer every market depth request with this error code (e.g. 10092)")
      ->capture_default_str();
  app.add_option("--half-frame-after", options.half_frame_after,
                 "Fault: after N messages past the handshake, send half of the next frame and "
                 "then nothing more, keeping the connection open");
  app.add_flag("--hang-handshake", options.hang_handshake,
               "Fault: accept connections but never answer the handshake");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  return options;
}

}  // namespace ladderscope::tws_sim
