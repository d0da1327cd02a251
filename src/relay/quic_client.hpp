// The relay client over QUIC: authenticates and subscribes with JSON lines on one bidirectional
// stream, then takes envelopes from datagrams and from one unidirectional stream per message.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "async/watch.hpp"
#include "error.hpp"
#include "feed/channels.hpp"

namespace ladderscope::quic_client {

// The wait before a new connection after a loss, as the log line names it.
inline constexpr std::chrono::seconds default_reconnect_delay{3};

// How long the client waits. Tests shorten them; the product never does.
struct Timings {
  std::chrono::milliseconds reconnect_delay = default_reconnect_delay;
  // A relay stream that brings no byte for this long in the middle of its message is reset.
  std::chrono::milliseconds stream_stall_limit = std::chrono::seconds(10);
  // Messages keep the order they came in, so those behind a stream wait for it; but only this
  // long without a byte from it: then the stream is read aside and they go ahead.
  std::chrono::milliseconds stream_queue_limit = std::chrono::milliseconds(250);
  // Not a wait, but tests shorten it too. ngtcp2 0.12 frees none of the relay's streams until
  // their connection ends (about 260 bytes each, measured), so after this many a fresh
  // connection is opened beside the current one, subscribes, and takes over from it at its
  // snapshot. 50,000 streams hold about 13 MB: over a flood of 10 million stream messages the
  // client's peak RSS was 51 MB (89 MB with 100,000), under the 64 MB it may use. At a
  // realistic 10 stream messages/s that is one fresh handshake every 80 minutes.
  std::uint64_t streams_per_connection = 50'000;
};

// Where a relay URL leads: the address to send to and the name the certificate must carry.
struct QuicTarget {
  boost::asio::ip::udp::endpoint address;
  std::string server_name;  // the URL's host, or the IP address's text (no brackets)
};

// The parts of "quic://HOST:PORT" before any name is looked up: the host as written (an
// address literal's text without brackets), the port, and the address itself when the host
// is an IPv4 address or a bracketed IPv6 address. The error text says what was wrong.
struct QuicUrlParts {
  std::string host;
  std::uint16_t port = 0;
  std::optional<boost::asio::ip::udp::endpoint> address;
};
Result<QuicUrlParts> split_quic_url(std::string_view url);

// Reads "quic://HOST:PORT": an IPv4 address or a bracketed IPv6 address with a port is taken
// as it stands; anything else is looked up on Asio's resolver thread and its first address
// used. The error text says what was wrong. Callers race it with their shutdown signal.
boost::asio::awaitable<Result<QuicTarget>> resolve_quic_url(std::string url);

// The authentication line (without its line feed): {"action":"auth","api_key":KEY}, the empty
// string standing in for a missing key.
std::string auth_line(const std::optional<std::string>& api_key);

// Whether the relay's answer to the authentication line accepts it: it must hold the JSON
// string value ok ("ok" with its double quotes) somewhere.
bool auth_accepted(std::string_view answer);

// Starts the connection task for `symbol` on `executor` and returns its channels at once,
// without touching the network. The task connects to `url`, authenticates with `api_key`,
// subscribes (and to the LULD band when `luld` is set), turns the relay's envelopes into records
// and reconnects after every loss until `shutdown` turns true. A connection that has brought
// `timings.streams_per_connection` relay streams is replaced, the feed staying connected.
FeedChannels subscribe(boost::asio::any_io_executor executor, std::string url, std::string symbol,
                       std::optional<std::string> api_key, bool luld,
                       async::WatchReceiver<bool> shutdown, Timings timings = {});

}  // namespace ladderscope::quic_client
