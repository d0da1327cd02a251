// Asio's TLS and Beast's non-template code (HTTP parser, WebSocket handshake and deflate),
// compiled once here rather than inline in every file that includes them (the build defines
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION). A file of its own, so
// that a program without TLS or WebSocket links none of it.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
