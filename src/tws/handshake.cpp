/*
 * Reads whole frames from a socket and takes a new connection to the point where requests may be
 * sent. handshake() writes the greeting, checks the version in the reply, writes startApi and then
 * reads messages until both awaited ones have come. Each of its reads goes through read_frame(),
 * which lets a FrameCutter decide how many bytes to ask for. Socket errors come back as values and
 * end up in the returned Error.
 */
#include "tws/handshake.hpp"

#include <cstdint>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "tws/fields.hpp"
#include "tws/messages.hpp"
#include "tws/requests.hpp"

namespace ladderscope::tws::detail {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<FrameRead> read_frame(tcp::socket& socket) {
  FrameRead out;
  FrameCutter cutter;
  auto token = asio::as_tuple(asio::use_awaitable);
  // async_read completes when the room is full or an error occurs, so no byte of the following
  // frame is ever taken. A payload of 100000 bytes needs three reads: 4, 65536 and 34464.
  for (auto room = cutter.room(); !room.empty(); room = cutter.room()) {
    auto [error, bytes] =
        co_await asio::async_read(socket, asio::buffer(room.data(), room.size()), token);
    if (error) {
      // What arrived so far is dropped and the stream may stand in the middle of a frame, so no
      // further frame can be read from this socket.
      out.error = error;
      co_return out;
    }
    cutter.filled(bytes);
  }
  // The loop ends for a whole frame and for a refused length alike; this tells them apart.
  out.bad_length = cutter.bad_length();
  if (!out.bad_length) out.payload = cutter.take_payload();
  co_return out;
}

namespace {

constexpr int client_id_in_use = 326;

// The peer's close shows up as eof or a reset when reading, and as a reset or broken pipe when
// writing.
bool is_early_close(const boost::system::error_code& error) {
  return error == asio::error::eof || error == asio::error::connection_reset ||
         error == asio::error::broken_pipe;
}

}  // namespace

// Opening bytes, version reply, startApi, then wait until TWS has sent both the next valid id
// and the managed accounts: requests sent earlier may be dropped.
asio::awaitable<Result<Handshake>> handshake(tcp::socket& socket, int client_id,
                                             const std::shared_ptr<spdlog::logger>& log) {
  auto token = asio::as_tuple(asio::use_awaitable);
  // asio::buffer only refers to the bytes, so the string must stay alive in a local until the
  // write completes.
  const std::string opening = opening_bytes();
  auto [open_error, open_bytes] = co_await asio::async_write(socket, asio::buffer(opening), token);
  (void)open_bytes;
  if (open_error) co_return Error("sending the TWS API greeting failed: " + open_error.message());

  const FrameRead version_frame = co_await read_frame(socket);
  if (is_early_close(version_frame.error)) {
    co_return Error("early eof: connection closed by TWS during the handshake");
  }
  if (version_frame.error)
    co_return Error("reading the TWS version failed: " + version_frame.error.message());
  if (version_frame.bad_length) co_return Error("TWS sent a frame of invalid length");
  auto reply = decode_version_reply(version_frame.payload);
  if (!reply) co_return reply.error();
  const int sv = reply->server_version;
  // Both bounds are accepted. The version is checked before any message is decoded, because the
  // field layouts depend on it.
  if (sv < min_server_version || sv > max_server_version) {
    co_return Error("unsupported TWS server version " + std::to_string(sv) +
                    " (this client needs " + std::to_string(min_server_version) + " to " +
                    std::to_string(max_server_version) + ")");
  }

  const std::string start = start_api(client_id);
  auto [start_error, start_bytes] = co_await asio::async_write(socket, asio::buffer(start), token);
  (void)start_bytes;
  if (start_error) {
    if (is_early_close(start_error)) {
      co_return Error("early eof: connection closed by TWS during the handshake");
    }
    co_return Error("sending startApi failed: " + start_error.message());
  }

  bool have_id = false;
  bool have_accounts = false;
  // The two messages may come in either order with others in between, which are dropped. The loop
  // has no time limit of its own.
  while (!have_id || !have_accounts) {
    const FrameRead next = co_await read_frame(socket);
    if (is_early_close(next.error)) {
      co_return Error("early eof: connection closed by TWS during the handshake");
    }
    if (next.error) co_return Error("reading from TWS failed: " + next.error.message());
    if (next.bad_length) co_return Error("TWS sent a frame of invalid length");
    auto message = decode_message(next.payload, sv);
    if (!message) {
      if (log) log->warn("Skipping TWS message during handshake: {}", message.error().describe());
      // The whole frame has already been consumed, so the next read starts at a frame boundary and
      // one undecodable message does no harm.
      continue;
    }
    if (std::holds_alternative<NextValidId>(*message)) have_id = true;
    if (std::holds_alternative<ManagedAccounts>(*message)) have_accounts = true;
    if (const auto* server = std::get_if<ServerMessage>(&*message)) {
      // Other codes are just logged and the wait goes on.
      if (server->code == client_id_in_use) {
        co_return Error("TWS rejected client id " + std::to_string(client_id) + " (error " +
                        std::to_string(server->code) + "): " + server->text);
      }
      if (log) log->debug("TWS notice {} during handshake: {}", server->code, server->text);
    }
  }
  co_return Handshake{sv};
}

}  // namespace ladderscope::tws::detail
