/*
 * Turns three paths compiled in as macros into environment variables.
 */
#include "bench_test_paths.hpp"

#include <cstdlib>

namespace ladderscope::bench {

// The final 0 keeps a value already set, even an empty one.
void use_built_test_paths() {
  ::setenv("LADDERSCOPE_BIN", LADDERSCOPE_BIN, 0);
  ::setenv("RELAY_SIM_BIN", RELAY_SIM_BIN, 0);
  ::setenv("LADDERSCOPE_MAKE_TEST_CERTS", LADDERSCOPE_MAKE_TEST_CERTS, 0);
}

}  // namespace ladderscope::bench
