#pragma once

// The benches that start the simulators run on their own, outside ctest: this gives the test
// support library the paths ctest would hand a test (support/test_paths.hpp).
namespace ladderscope::bench {

// Sets each path variable the environment does not have already to this build's.
void use_built_test_paths();

}  // namespace ladderscope::bench
