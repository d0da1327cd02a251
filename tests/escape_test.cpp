// Outside text on its way to a terminal or a log: controls become visible escapes, everything
// else stays byte for byte.
#include "escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ladderscope {
namespace {

TEST(EscapeControls, ControlsBecomeVisibleAndOtherBytesStay) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"ABAT", "ABAT"},
      {"BRK.B", "BRK.B"},
      {"a\\x41 \\n", "a\\x41 \\n"},  // backslashes already there stay as they are
      {"\u00c9t\u00e9 \u2014 \u6771\u4eac \U0001F600",
       "\u00c9t\u00e9 \u2014 \u6771\u4eac \U0001F600"},
      {"\xff\xfe\x80 \xc2", "\xff\xfe\x80 \xc2"},  // not UTF-8, but no control either
      {"\xc2\xa0", "\xc2\xa0"},                    // no-break space
      {"A\nB", "A\\nB"},
      {"A\r\nB\tC", "A\\r\\nB\\tC"},
      {std::string("A\0B", 3), "A\\x00B"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"\x7f\x01\x1f", "\\x7f\\x01\\x1f"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},                          // C1 CSI
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},  // the ends of the C1 range
      {"\xc2", "\xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_controls(c.text), c.escaped) << c.text;
    EXPECT_EQ(has_controls(c.text), c.text != c.escaped) << c.text;
    EXPECT_FALSE(has_controls(escape_controls(c.text))) << c.text;
  }
}

}  // namespace
}  // namespace ladderscope
