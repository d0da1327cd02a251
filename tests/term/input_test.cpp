/*
 * Exercises Input against real file descriptors and the real clock. The fixture writes bytes into
 * a pipe as a terminal would, and next() returns a key, nothing, or an error. Time bounds on the
 * calls show whether next() waited, and leave slack for a slow machine.
 */
#include "term/input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

namespace ladderscope::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The two ends of a pipe, closed on destruction.
struct Pipe {
  Pipe() {
    int fds[2];
    // If pipe() fails both ends stay -1, which the destructor skips and SetUp() reports.
    if (::pipe(fds) == 0) read = fds[0], write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  int read = -1;
  int write = -1;
};

// Input over a pipe: the test writes what a terminal would send.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(pipe_.read, 0); }

  void type(std::string_view bytes) {
    ASSERT_EQ(::write(pipe_.write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    ::close(pipe_.write);
    // Keeps ~Pipe from closing the same descriptor a second time.
    pipe_.write = -1;
  }

  // Must come before input_, whose initialiser reads pipe_.read.
  Pipe pipe_;
  Input input_{pipe_.read, 30ms};
};

TEST_F(InputTest, KeysOfOneReadComeOneCallEachWithoutWaiting) {
  type("ab\r");
  const auto start = Clock::now();
  for (const KeyEvent expected :
       {KeyEvent::character('a'), KeyEvent::character('b'), KeyEvent::of(Key::Enter)}) {
    auto key = input_.next(1000ms);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, expected);
  }
  // Less than a single 1000 ms timeout, so none of the three calls can have waited its timeout
  // out.
  EXPECT_LT(Clock::now() - start, 500ms);
}

TEST_F(InputTest, NothingTypedReturnsNothingAfterTheTimeout) {
  const auto start = Clock::now();
  auto key = input_.next(60ms);
  ASSERT_TRUE(key.ok());
  EXPECT_FALSE(*key);
  EXPECT_GE(Clock::now() - start, 60ms);
}

TEST_F(InputTest, AReadableWakeDescriptorEndsTheWaitWithNothingAndKeysStillCome) {
  Pipe wake;
  // Nobody reads this byte, so the wake end is still readable at the second call.
  ASSERT_EQ(::write(wake.write, "x", 1), 1);
  const auto start = Clock::now();
  auto woken = input_.next(10s, wake.read);
  ASSERT_TRUE(woken.ok());
  EXPECT_EQ(*woken, std::nullopt);
  EXPECT_LT(Clock::now() - start, 5s) << "woken, not timed out";

  type("a");
  auto key = input_.next(10s, wake.read);  // the wake still readable: the key goes first
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, KeyEvent::character('a'));
}

TEST_F(InputTest, LoneEscIsReturnedWithinTheSameCallAfterItsShortWait) {
  type("\x1b");
  const auto start = Clock::now();
  auto key = input_.next(1000ms);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, KeyEvent::of(Key::Esc));
  // At least 30 ms, because ESC may begin a sequence; far less than 1000 ms, because only the
  // short wait given to the constructor applies.
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_LT(Clock::now() - start, 500ms);
}

TEST_F(InputTest, DroppedSequencesReturnNothingAtOnceSoTheCallerCanRedraw) {
  type("\x1b[<0;3;4M");
  const auto start = Clock::now();
  auto key = input_.next(1000ms);
  ASSERT_TRUE(key.ok());
  EXPECT_FALSE(*key);
  EXPECT_LT(Clock::now() - start, 500ms);
}

TEST_F(InputTest, EndOfInputIsAnError) {
  // With the writer gone the pipe reads as end of file. A plain "nothing" here would look like a
  // timeout and keep a caller's loop going.
  close_writer();
  EXPECT_FALSE(input_.next(100ms).ok());
}

}  // namespace
}  // namespace ladderscope::term
