#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ladderscope::tui {

// On screen a price has two decimals from 1 up and four below (sub-dollar stocks and
// spreads need the extra precision).
std::string price_text(double price);

// "+" before a value of 0 or more, its own minus sign otherwise, with `decimals` decimals.
std::string signed_text(double value, int decimals);

// The day volume shortened: "2.5M", "45K", "999".
std::string volume_text(double volume);

// A whole number with thousands separators: "2,110", "-1,500".
std::string grouped_text(std::int64_t value);

// `text` without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// Removes the last UTF-8 character of `text`, if any.
void pop_last_char(std::string& text);

}  // namespace ladderscope::tui
