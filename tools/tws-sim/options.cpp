/*
 * Turns the command line into an Options value, or into an exit status once the parser has printed
 * help or an error. Every option is bound by reference to a field of one local Options, so the
 * initial values in that struct are the defaults and parsing overwrites only what was given. All
 * bindings and range checks must be registered before app.parse runs, since that call does the
 * reading, checking and storing in one go. Callers look for the int first and take the Options
 * only when it is absent.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>

namespace ladderscope::tws_sim {

std::variant<Options, int> parse_options(int argc, char** argv) {
  Options options;
  CLI::App app{"tws-sim: a TWS / IB Gateway stand-in on loopback, for tests and the demo"};
  app.add_option("--host", options.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")
      ->capture_default_str();
  // The session answers with the smaller of this and the client's own maximum: 200 here and 176
  // from the client gives 176.
  app.add_option("--server-version", options.server_version,
                 "Highest server version to offer (below 157 plays an old TWS)")
      ->capture_default_str();
  app.add_option("--seed", options.seed, "Seed of the synthetic market")->capture_default_str();
  // The tick period is 1000 / rate in whole milliseconds, so the lower bound avoids a division by
  // zero and the upper one a period of 0. A rate of 300 gives 3 ms, a little faster than asked.
  app.add_option("--rate", options.updates_per_second, "Market updates per second")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  // Steps during which the feed is paused do not count, so a link loss postpones the point where
  // the market stops.
  app.add_option("--market-steps", options.market_steps,
                 "Hold each connection's market still after this many steps (0: never)")
      ->capture_default_str();
  app.add_option("--book-dump", options.book_dump,
                 "Write the book of every open depth request here as JSON on SIGUSR1");
  app.add_option("--reserved-client-ids", options.reserved_client_ids,
                 "Comma-separated client ids to reject with 326 as if already connected");
  // One count for the whole server, not for each client. A connection closed this way has not
  // claimed its client id yet.
  app.add_option("--close-during-handshake", options.close_during_handshake,
                 "Fault: close the first N connections right after startApi")
      ->capture_default_str();
  app.add_option("--drop-after", options.drop_after_seconds,
                 "Fault: drop every established connection after this many seconds")
      ->capture_default_str();
  // 0 means off. A code without a text of its own is sent with a general sentence.
  app.add_option("--refuse-depth", options.refuse_depth,
                 "Fault: answer every market depth request with this error code (e.g. 10092)")
      ->capture_default_str();
  // Off is -1 because 0 has a meaning: the very first message past the greeting is cut. With 2,
  // two messages go out whole and the third is halved.
  app.add_option("--half-frame-after", options.half_frame_after,
                 "Fault: after N messages past the handshake, send half of the next frame and "
                 "then nothing more, keeping the connection open");
  app.add_flag("--hang-handshake", options.hang_handshake,
               "Fault: accept connections but never answer the handshake");
  // Times of the trading-day faults: up to a week, which keeps every timer and step count far
  // from overflowing.
  const auto seconds = CLI::Range(0.0, 7 * 24 * 3600.0);
  // Converted to market steps counted from the request, so 2 seconds at 20 updates per second is
  // 40 steps.
  app.add_option("--depth-reset-after", options.depth_reset_after_seconds,
                 "Fault: this long after each depth request, error 317 and the whole book again "
                 "(moved, so that stale rows show)")
      ->check(seconds);
  // Refused depth requests do not count as the first one.
  app.add_option("--depth-halt-after", options.depth_halt_after_seconds,
                 "Fault: this long after the first depth request of a connection, error 316 and "
                 "no more rows on it")
      ->check(seconds);
  app.add_option("--link-loss-after", options.link_loss_after_seconds,
                 "Fault: this long after the handshake, 1100 and no market data, then a restore")
      ->check(seconds);
  app.add_option("--link-loss-for", options.link_loss_for_seconds, "How long the link stays lost")
      ->check(seconds)
      ->capture_default_str();
  app.add_option("--link-loss-data", options.link_loss_data,
                 "lost: the restore is 1101 and open requests stay dead; kept: 1102 and they go on")
      ->check(CLI::IsMember({"lost", "kept"}))
      ->capture_default_str();
  app.add_option("--farm-broken-after", options.farm_broken_after_seconds,
                 "Fault: this long after the handshake, 2103 and no market data, then 2104")
      ->check(seconds);
  app.add_option("--farm-broken-for", options.farm_broken_for_seconds,
                 "How long the data farm stays broken")
      ->check(seconds)
      ->capture_default_str();
  // Measured from the start of the server, unlike the faults that each connection times from its
  // own handshake.
  app.add_option("--restart-after", options.restart_after_seconds,
                 "Fault: this long after start, close every connection and refuse new ones for a "
                 "while, as a gateway's nightly restart does")
      ->check(seconds);
  app.add_option("--restart-down", options.restart_down_seconds,
                 "How long the restart refuses connections")
      ->check(seconds)
      ->capture_default_str();
  app.add_option("--refuse-trades", options.refuse_trades,
                 "Fault: answer every tick-by-tick request with this error code (e.g. 10189)");
  app.add_option("--refuse-market-data", options.refuse_market_data,
                 "Fault: answer every market data request with this error code (e.g. 10089)");
  app.add_option("--session-error-after", options.session_error_after_seconds,
                 "Fault: this long after the handshake, one error with id -1 and the code of "
                 "--session-error-code")
      ->check(seconds);
  app.add_option("--session-error-code", options.session_error_code,
                 "The code of --session-error-after (e.g. 10197, 100, 1300, 2110, 2105, 2157)");
  app.add_option("--session-error-clear-after", options.session_error_clear_after_seconds,
                 "Then, this long after the error, the code of --session-error-clear-code")
      ->check(seconds);
  app.add_option("--session-error-clear-code", options.session_error_clear_code,
                 "The code that clears the session error (e.g. 2106 after 2105)");
  // Asking for help also arrives here as a ParseError. The exit call prints the help or the
  // message and returns the matching status, 0 for help and nonzero for a bad argument, which main
  // passes on.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  return options;
}

}  // namespace ladderscope::tws_sim
