#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "hub.hpp"
#include "quic_endpoint.hpp"
#include "ws_server.hpp"

namespace ladderscope::sim {

struct Options {
  WsSettings server;
  HubSettings market;
  QuicSettings quic;
  std::optional<std::string> log_file;
  std::optional<std::string> book_dump;
  std::optional<std::string> trade_write_log;
};

// The parsed command line, or the exit status to end with (help, version, usage error) after
// the parser has printed what it had to say.
std::variant<Options, int> parse_options(int argc, char** argv);

}  // namespace ladderscope::sim
