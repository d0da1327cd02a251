/*
 * Turns the command line into an Options value with CLI11. Many options write straight into the
 * settings structs, so the defaults that help shows for them are the structs' own; the rest land
 * in locals that are converted or merged once parsing has succeeded. That last stage depends on
 * its order: the flood mix must be in the WebSocket settings before the QUIC settings copy them.
 * Help and usage errors end early with an exit status instead.
 */
#include "options.hpp"

#include <iostream>

#include <CLI/CLI.hpp>

#include "flood_mix.hpp"

namespace ladderscope::sim {

// CLI11 keeps references to the variables bound below and fills them during app.parse(), so the
// locals must be declared before that call and outlive it.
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
  // Each option demands the other, so after a successful parse the server has both files or
  // neither; --cert alone ends in a usage error. The QUIC pair has no such link and is checked by
  // hand below.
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
                 "After each snapshot, this many envelopes back to back (see --flood-mix)")
      ->capture_default_str();
  std::string flood_mix = "depth=1";
  app.add_option("--flood-mix", flood_mix,
                 "Shares of the flood's envelope kinds, e.g. depth=0.8,trade=0.15,rt_volume=0.05")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) {
            // A validator accepts with an empty string and refuses with the text of the error. It
            // runs on values given on the command line, so the built-in default has to be a mix
            // that parses too.
            return parse_flood_mix(text) ? std::string{}
                                         : "expected kind=share,... with kinds depth, trade, "
                                           "rt_volume and shares >= 0, not all 0";
          },
          "MIX"));
  app.add_option("--flood-snapshot-every", server.l2.flood_snapshot_every,
                 "Make every Nth flood envelope a full snapshot (0: none)")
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
  auto& quic = options.quic;
  // 0 is a valid request here, so the number alone can't tell whether the option was given; the
  // count() test below decides that.
  std::uint16_t quic_port = 0;
  std::string quic_mode = "datagram";
  std::optional<std::string> quic_cert;
  std::optional<std::string> quic_key;
  auto* quic_port_option = app.add_option(
      "--quic-port", quic_port, "Serve the QUIC endpoint on this UDP port (0: a free one)");
  app.add_option("--quic-host", quic.host, "Address the QUIC endpoint listens on")
      ->capture_default_str();
  app.add_option("--quic-cert", quic_cert, "Certificate chain (PEM) for QUIC; default --cert")
      ->check(CLI::ExistingFile);
  app.add_option("--quic-key", quic_key, "Private key (PEM) for QUIC; default --key")
      ->check(CLI::ExistingFile);
  // Any other word is a usage error, which is why the mapping below can treat whatever is neither
  // stream nor mixed as datagram.
  app.add_option("--quic-mode", quic_mode,
                 "datagram: datagrams where they fit; stream: all on streams; mixed: alternate")
      ->check(CLI::IsMember({"datagram", "stream", "mixed"}))
      ->capture_default_str();
  app.add_flag("--quic-wrong-auth", quic.wrong_auth_answer,
               "Answer the QUIC auth line without the ok value");
  app.add_flag("--quic-long-answer", quic.long_auth_answer,
               "Answer the QUIC auth line with 5000 bytes and no line feed");
  app.add_option(
      "--big-after", server.l2.faults.big_after,
      "QUIC: after this many envelopes, one padded envelope of --big-size bytes on a stream");
  app.add_option("--big-size", server.l2.faults.big_size, "Size of the --big-after envelope")
      ->capture_default_str();
  app.add_option(
      "--short-after", server.l2.faults.short_after,
      "QUIC: after this many envelopes, one stream that ends before its announced length");
  app.add_option("--quic-stall-stream-after", server.l2.faults.stall_after,
                 "QUIC: after this many envelopes, one stream that announces 1000 bytes, carries "
                 "10 and stays open");
  app.add_option("--half-frame-after", server.half_frame_after,
                 "WebSocket: after this many frames, half a frame, then nothing while the TCP "
                 "connection stays open (both endpoints)");
  app.add_flag("--hang-handshake", server.hang_handshake,
               "WebSocket: read the upgrade request and never answer it (both endpoints)");
  app.add_option("--log-file", options.log_file,
                 "Log connections, upgrades, client texts and closes here");
  app.add_option("--book-dump", options.book_dump,
                 "Write every book here as JSON on SIGUSR1 and at exit");
  app.add_option("--trade-share", market.trade_share,
                 "Share of market steps that trade (0: the market's own mix)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--mark-trades", options.trade_write_log,
                 "Give trades unique times (T0000001, ...) and log here when each one's "
                 "WebSocket frame is written: mark and steady-clock nanoseconds");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help arrives through the same exception type as errors: exit() prints the text and returns 0
    // for help, a nonzero status for a usage error.
    return app.exit(error);
  }
  // The log path doubles as the switch: giving --mark-trades is what turns marking on in the
  // market settings.
  market.mark_trades = options.trade_write_log.has_value();
  server.l2.flood_mix = *parse_flood_mix(flood_mix);
  if (quic_port_option->count() > 0) {
    quic.port = quic_port;
    // Each file falls back on its own: with --quic-cert, --cert and --key given, QUIC uses its own
    // certificate and the server's key. If either file is still absent, the program gets status 2.
    const auto cert_file = quic_cert ? quic_cert : server.cert_file;
    const auto key_file = quic_key ? quic_key : server.key_file;
    if (!cert_file || !key_file) {
      std::cerr << "relay-sim: --quic-port needs a certificate and key (--quic-cert/--quic-key "
                   "or --cert/--key)\n";
      return 2;
    }
    quic.cert_file = *cert_file;
    quic.key_file = *key_file;
    quic.api_key = server.api_key;
    quic.mode = quic_mode == "stream"  ? QuicSettings::Mode::stream
                : quic_mode == "mixed" ? QuicSettings::Mode::mixed
                                       : QuicSettings::Mode::datagram;
    // A copy taken last, so the flood and fault options apply to both endpoints; a change made to
    // server.l2 after this line would not reach QUIC.
    quic.l2 = server.l2;
  }
  // Parsed as plain counts of seconds; 0 stays 0, which a WebSocket connection takes as no ping
  // timer at all.
  server.ping_interval = std::chrono::seconds(ping_seconds);
  server.ws_ping_interval = std::chrono::seconds(ws_ping_seconds);
  return options;
}

}  // namespace ladderscope::sim
