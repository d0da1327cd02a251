#pragma once

#include <string_view>

#include "error.hpp"

namespace ladderscope::term {

// Where frames go. A frame is handed over in one call, so that an implementation over a
// file descriptor can send it with a single write() and the terminal never shows half a
// frame.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status write(std::string_view bytes) = 0;
};

// Writes to a file descriptor: one write() call for the whole buffer, more only when the
// kernel takes part of it (or the call is interrupted by a signal).
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Status write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace ladderscope::term
