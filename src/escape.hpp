#pragma once

#include <string>
#include <string_view>

namespace ladderscope {

// Outside text (a file's, a peer's, a user's) made safe for a terminal or a log line: every C0
// control, DEL and UTF-8 encoded C1 control becomes a visible escape (\n, \r, \t, \xHH,
// \u00HH), so it can neither move the cursor nor forge a line. Text without them comes back
// byte for byte, other bytes (valid UTF-8 or not) included.
std::string escape_controls(std::string_view text);
// Whether escape_controls would change `text`.
bool has_controls(std::string_view text);

}  // namespace ladderscope
