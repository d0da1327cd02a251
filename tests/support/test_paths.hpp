#pragma once

// Where the built programs and the source tree's test files are. ctest hands each test these
// paths in its environment (tests/CMakeLists.txt), not the compile command, so that the compiled
// tests do not depend on where the checkout is and a clone elsewhere reuses the compiler cache.
#include <string>

namespace ladderscope::testing {

// The path in the environment variable `name` (LADDERSCOPE_BIN, RELAY_SIM_BIN, TWS_SIM_BIN,
// LADDERSCOPE_TUI_DEMO, LADDERSCOPE_TERM_DEMO, LADDERSCOPE_TUI_FIXTURES,
// LADDERSCOPE_MAKE_TEST_CERTS). Throws std::runtime_error, naming the variable, when it is unset
// or empty, as it is for a test program started outside ctest.
std::string test_path(const char* name);

}  // namespace ladderscope::testing
