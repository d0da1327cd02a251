#pragma once

#include <cstddef>

#include "error.hpp"
#include "term/buffer.hpp"
#include "term/byte_sink.hpp"
#include "term/frame_encoder.hpp"

namespace ladderscope::term {

// Presents frames on a sink: encodes the difference from the previous frame and hands it
// over in one write (none at all when nothing changed).
class Renderer {
 public:
  explicit Renderer(ByteSink& sink) : sink_(sink) {}

  Status present(const Buffer& frame);

  // The next frame is sent whole.
  void invalidate() { encoder_.invalidate(); }

  void set_color_depth(ColorDepth depth) { encoder_.set_color_depth(depth); }
  ColorDepth color_depth() const { return encoder_.color_depth(); }

  // Bytes sent for the last frame presented.
  std::size_t last_frame_bytes() const { return last_frame_bytes_; }

 private:
  ByteSink& sink_;
  FrameEncoder encoder_;
  std::size_t last_frame_bytes_ = 0;
};

}  // namespace ladderscope::term
