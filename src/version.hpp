#pragma once

namespace ladderscope {

// "0.5.27 (xxxxxxxx)": the release and the build's eight-digit git commit.
extern const char* const version_text;

}  // namespace ladderscope
