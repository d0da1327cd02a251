/*
 * Accepts connections, gives each to a Session of its own, and keeps what the sessions share: the
 * client ids in use, the list of established sessions and the count of handshake faults left.
 * listen must come before start, because the accept loop needs an open acceptor. Nothing is
 * locked, since main runs the io_context on one thread and state changes only between suspension
 * points. A restart closes the acceptor, which ends the accept loop, and later opens it on the
 * same endpoint with a new loop.
 */
#include "server.hpp"

#include <chrono>
#include <iostream>
#include <sstream>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session.hpp"

namespace ladderscope::tws_sim {

namespace asio = boost::asio;
using asio::ip::tcp;

// Reserved ids go into the same set as claimed ones, so claim refuses them without a special case,
// and they are never released because no session gets to own them. "1,,7" reserves 1 and 7; text
// that is not a number throws, and main ends with status 1.
Server::Server(asio::io_context& io, Options options)
    : io_(io),
      options_(std::move(options)),
      acceptor_(io),
      handshake_faults_left_(options_.close_during_handshake) {
  std::stringstream ids(options_.reserved_client_ids);
  std::string id;
  while (std::getline(ids, id, ',')) {
    if (!id.empty()) taken_.insert(std::stoi(id));
  }
}

tcp::endpoint Server::listen() {
  endpoint_ = tcp::endpoint(asio::ip::make_address(options_.host), options_.port);
  open_acceptor();
  endpoint_ = acceptor_.local_endpoint();  // the port picked for --port 0, again after a restart
  return endpoint_;
}

// Throws on failure: listen lets that reach main, while restart_later catches it and tries again.
// Address reuse lets the bind succeed while connections from before a restart still linger in the
// system.
void Server::open_acceptor() {
  acceptor_.open(endpoint_.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint_);
  acceptor_.listen();
}

void Server::start() {
  asio::co_spawn(io_, accept_loop(), asio::detached);
  if (options_.restart_after_seconds > 0) asio::co_spawn(io_, restart_later(), asio::detached);
}

// Stopping the context abandons the coroutines where they wait, so frames still queued in sessions
// are not delivered.
void Server::stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  io_.stop();
}

asio::awaitable<void> Server::accept_loop() {
  for (;;) {
    auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    auto session = std::make_shared<Session>(*this, std::move(socket));
    session->start();
  }
}

asio::awaitable<void> Server::restart_later() {
  const auto milliseconds = [](double seconds) {
    // The parser bounds the times; a NaN passes its range check and waits not at all.
    return std::chrono::milliseconds(seconds > 0 ? static_cast<std::int64_t>(seconds * 1000) : 0);
  };
  asio::steady_timer timer(io_, milliseconds(options_.restart_after_seconds));
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (error) co_return;
  // Not listening at all, as a gateway that is down: a connect is refused at once.
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  // A copy, because a closing session untracks itself and would invalidate an iterator into
  // sessions_.
  const std::vector<Session*> open(sessions_.begin(), sessions_.end());
  for (Session* session : open) session->drop();
  event("restart: connections closed (fault)");
  timer.expires_after(milliseconds(options_.restart_down_seconds));
  auto [down_error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (down_error) co_return;
  // The port may be taken for a moment by a client's own socket; try for a while.
  for (int attempt = 0;; ++attempt) {
    try {
      open_acceptor();
      break;
    } catch (const boost::system::system_error& failure) {
      // A failed bind leaves the acceptor open, and opening it again would throw on the next
      // attempt. Attempts 0 to 50 make 51 tries with 100 ms between them, about five seconds.
      acceptor_.close(ignored);
      if (attempt == 50) {
        event(fmt::format("restart: cannot listen again: {}", failure.what()));
        co_return;
      }
    }
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  event("restart: accepting again (fault)");
  asio::co_spawn(io_, accept_loop(), asio::detached);
}

// A successful claim must be matched by exactly one release, or open_sessions_ drifts and the id
// stays taken.
bool Server::claim(int client_id) {
  if (!taken_.insert(client_id).second) return false;
  ++open_sessions_;
  return true;
}

void Server::release(int client_id) {
  taken_.erase(client_id);
  --open_sessions_;
}

// The pointers are borrowed from the sessions, so use them before control returns to the event
// loop, where a request may be cancelled.
std::vector<std::pair<std::string, const DepthBook*>> Server::books() const {
  std::vector<std::pair<std::string, const DepthBook*>> out;
  for (const Session* session : sessions_) {
    for (const auto& book : session->depth_books()) out.push_back(book);
  }
  return out;
}

bool Server::take_handshake_fault() {
  if (handshake_faults_left_ <= 0) return false;
  --handshake_faults_left_;
  return true;
}

void Server::event(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace ladderscope::tws_sim
