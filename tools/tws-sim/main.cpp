// tws-sim: a TWS / IB Gateway stand-in on loopback that speaks the TWS API socket protocol,
// for the tests and the demo of the direct mode.

#include <csignal>
#include <iostream>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "book_dump.hpp"
#include "options.hpp"
#include "server.hpp"

namespace asio = boost::asio;
using namespace ladderscope::tws_sim;

namespace {

// SIGUSR1 dumps the books (with --book-dump) and keeps serving; SIGINT or SIGTERM stop.
void on_signals(asio::signal_set& signals, Server& server) {
  signals.async_wait([&signals, &server](const boost::system::error_code& error, int signal) {
    if (error) return;
    if (signal != SIGUSR1) {
      server.stop();
      return;
    }
    const std::string& path = server.options().book_dump;
    if (!path.empty() && !write_book_dump(path, server.books()))
      std::cerr << "tws-sim: cannot write " << path << '\n';
    on_signals(signals, server);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse_options(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  try {
    asio::io_context io(1);
    Server server(io, std::get<Options>(parsed));
    const auto endpoint = server.listen();
    server.start();
    asio::signal_set signals(io, SIGINT, SIGTERM, SIGUSR1);
    on_signals(signals, server);
    std::cout << fmt::format("listening on {}:{}", endpoint.address().to_string(), endpoint.port())
              << std::endl;
    io.run();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "tws-sim: " << error.what() << '\n';
    return 1;
  }
}
