#include "term/renderer.hpp"

namespace ladderscope::term {

Status Renderer::present(const Buffer& frame) {
  const std::string& bytes = encoder_.encode(frame);
  last_frame_bytes_ = bytes.size();
  if (bytes.empty()) return {};
  Status written = sink_.write(bytes);
  // After a failed write the screen is in an unknown state: start again from a clear one.
  if (!written) encoder_.invalidate();
  return written;
}

}  // namespace ladderscope::term
