// Reading whole frames off a socket, and the opening handshake of a connection.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "error.hpp"

namespace ladderscope::tws::detail {

struct FrameRead {
  boost::system::error_code error;
  bool bad_length = false;
  std::string payload;
};

// One frame's payload (without its prefix). A declared length of 0 or above the bound is
// refused before anything is read for it.
boost::asio::awaitable<FrameRead> read_frame(boost::asio::ip::tcp::socket& socket);

struct Handshake {
  int server_version = 0;
};

// Greeting, version reply, startApi, then the wait for the next valid id and the managed
// accounts. A rejected id gives an error holding "326" and TWS's text; a socket closed on the
// way, one holding "early eof".
boost::asio::awaitable<Result<Handshake>> handshake(boost::asio::ip::tcp::socket& socket,
                                                    int client_id,
                                                    const std::shared_ptr<spdlog::logger>& log);

}  // namespace ladderscope::tws::detail
