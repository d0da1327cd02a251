#pragma once

// A program the tests start with its standard output on a pipe they read; its standard input
// and error stay the test's own (child_process.cpp).
#include <sys/types.h>

#include <string>
#include <vector>

namespace ladderscope::testing {

struct ChildWithOutput {
  pid_t pid = -1;
  int stdout_fd = -1;  // the pipe's reading end, close-on-exec
};

// Starts `argv`, argv[0] being the program's path. Throws when the pipe or the fork fails,
// leaving nothing open; a program that cannot be run ends with status 127 and no output.
ChildWithOutput spawn_with_stdout_pipe(std::vector<std::string> argv);

// Sends SIGTERM and waits for the child: its exit status, or -1 if it did not exit normally.
int terminate_child(pid_t pid);

}  // namespace ladderscope::testing
