#include "server.hpp"

#include <iostream>
#include <sstream>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session.hpp"

namespace ladderscope::tws_sim {

namespace asio = boost::asio;
using asio::ip::tcp;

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
  const tcp::endpoint endpoint(asio::ip::make_address(options_.host), options_.port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  return acceptor_.local_endpoint();
}

void Server::start() {
  asio::co_spawn(io_, accept_loop(), asio::detached);
}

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

bool Server::claim(int client_id) {
  if (!taken_.insert(client_id).second) return false;
  ++open_sessions_;
  return true;
}

void Server::release(int client_id) {
  taken_.erase(client_id);
  --open_sessions_;
}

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
