/*
 * Plays the server side of one TCP connection with plain blocking socket calls. The constructor
 * already listens, so a client can connect to port() before accept() runs, but accept() must
 * return before anything is read or sent. Failed reads and writes throw std::runtime_error, while
 * sees_close() answers with a bool.
 */
#pragma once

// A TWS stand-in for one connection whose every step the test spells out: blocking sockets on
// 127.0.0.1, each read with a generous time limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace ladderscope::testing {

class ScriptedPeer {
 public:
  ScriptedPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so tests running side by side do not collide;
    // getsockname below tells which one it was.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0) {
      throw std::runtime_error("cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ScriptedPeer() {
    close_connection();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }

  void accept() {
    wait_readable(listener_);
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ < 0) throw std::runtime_error("accept failed");
  }

  std::string read_exact(std::size_t count) {
    std::string out;
    while (out.size() < count) {
      wait_readable(connection_);
      char chunk[4096];
      // Asking for no more than is still missing leaves the bytes of a following frame in the
      // socket for the next read.
      const ssize_t got = ::recv(connection_, chunk, std::min(sizeof chunk, count - out.size()), 0);
      if (got <= 0)
        throw std::runtime_error("connection ended after " + std::to_string(out.size()) + " bytes");
      out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
  }

  // One whole frame, length prefix included.
  std::string read_frame() {
    const std::string prefix = read_exact(4);
    const auto* bytes = reinterpret_cast<const unsigned char*>(prefix.data());
    const std::size_t length = (std::size_t{bytes[0]} << 24) | (std::size_t{bytes[1]} << 16) |
                               (std::size_t{bytes[2]} << 8) | bytes[3];
    return prefix + read_exact(length);
  }

  // True when the client has closed its end (nothing more to read).
  bool sees_close(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd{connection_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char byte;
      const ssize_t got = ::recv(connection_, &byte, 1, 0);
      // Zero is an orderly close, and an error such as a reset counts as closed too. A byte that
      // still arrives is thrown away and the wait goes on.
      if (got <= 0) return true;
    }
    return false;
  }

  void send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL makes writing to a closed connection return an error instead of raising
      // SIGPIPE, which would end the test process.
      const ssize_t wrote =
          ::send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(wrote);
    }
  }

  void close_connection() {
    if (connection_ >= 0) ::close(connection_);
    // With -1 a second call does nothing, so the destructor can follow an explicit close.
    connection_ = -1;
  }

 private:
  static void wait_readable(int fd) {
    pollfd poll_fd{fd, POLLIN, 0};
    if (::poll(&poll_fd, 1, 20000) <= 0) throw std::runtime_error("peer timed out waiting");
  }

  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace ladderscope::testing
