// relay-sim: a stand-in for the relay service, for the tests and the demo.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "book_dump.hpp"
#include "event_log.hpp"
#include "hub.hpp"
#include "options.hpp"
#include "quic_endpoint.hpp"
#include "ws_server.hpp"

namespace asio = boost::asio;
using namespace ladderscope::sim;

namespace {

// Does nothing without a dump path. A failed write is only reported: it neither stops the server
// nor changes the exit status.
void dump_books(const Options& options, const MarketHub& hub) {
  if (options.book_dump && !write_book_dump(*options.book_dump, hub.books())) {
    std::cerr << "relay-sim: cannot write " << *options.book_dump << '\n';
  }
}

// SIGUSR1 dumps the books and keeps serving; SIGINT or SIGTERM shut down.
void on_signals(asio::signal_set& signals, const Options& options, MarketHub& hub, WsServer& server,
                QuicEndpoint* quic) {
  // The pointer is copied: this function's own variables are gone when the handler runs.
  signals.async_wait(
      [&signals, &options, &hub, &server, quic](const boost::system::error_code& ec, int signal) {
        if (ec) return;
        if (signal == SIGUSR1) {
          dump_books(options, hub);
          // async_wait delivers one signal only, so it has to be armed again to keep serving. The
          // shutdown path does not do this.
          on_signals(signals, options, hub, server, quic);
          return;
        }
        if (quic) quic->stop();
        // The hub is stopped from the server's callback, so the markets keep running until the
        // server reports that it has stopped.
        server.stop([&] {
          hub.stop();
          signals.cancel();
        });
      });
}

// log, io and hub are declared before the servers that are given them, so they are destroyed after
// them. The signal handler holds references to locals of this function, which stay valid because
// io.run() is called from here.
int run(const Options& options) {
  WsSettings server_settings = options.server;
  EventLog log;
  if (options.log_file && !log.open(*options.log_file)) {
    std::cerr << "relay-sim: cannot open log file " << *options.log_file << '\n';
    return 1;
  }
  if (options.trade_write_log) {
    auto trade_writes = std::make_shared<TradeWriteLog>();
    if (!trade_writes->open(*options.trade_write_log)) {
      std::cerr << "relay-sim: cannot open trade log " << *options.trade_write_log << '\n';
      return 1;
    }
    // Set on the local copy of the settings, before the server is built from it.
    server_settings.trade_writes = std::move(trade_writes);
  }
  asio::io_context io(1);
  auto hub = std::make_shared<MarketHub>(io.get_executor(), options.market);
  WsServer server(io, server_settings, hub, log);
  const auto endpoint = server.listen();
  server.start();
  std::unique_ptr<QuicEndpoint> quic;
  asio::ip::udp::endpoint quic_endpoint;
  if (options.quic.port) {
    quic = std::make_unique<QuicEndpoint>(io.get_executor(), options.quic, hub, log);
    quic_endpoint = quic->listen();
    quic->start();
  }
  asio::signal_set signals(io, SIGINT, SIGTERM, SIGUSR1);
  on_signals(signals, options, *hub, server, quic.get());

  // endl flushes, so a process reading this through a pipe sees the line at once. It is printed
  // after listen() has returned.
  std::cout << fmt::format("listening on {}:{}", endpoint.address().to_string(), endpoint.port())
            << std::endl;
  if (quic) {
    const auto address = quic_endpoint.address();
    // Brackets keep the colons of an IPv6 address apart from the port.
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    std::cout << fmt::format("quic listening on {}:{}", host, quic_endpoint.port()) << std::endl;
  }
  // Blocks until no work is left on the context, so the dump below shows the books as they stood
  // at shutdown.
  io.run();
  dump_books(options, *hub);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse_options(argc, argv);
  // An int in place of options means there is nothing to run, and it is the exit status.
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  try {
    return run(std::get<Options>(parsed));
  } catch (const std::exception& error) {
    std::cerr << "relay-sim: " << error.what() << '\n';
    return 1;
  }
}
