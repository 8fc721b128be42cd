// A blocking call with a bound of its own: the drain of a line that never
// drains must not hold the exit.
#include "platform/lines/tty/bounded_call.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

int read_one(int fd) {
  char byte = 0;
  return ::read(fd, &byte, 1) == 1 ? 0 : -1;
}

TEST(CallWithin, EndsACallThatNeverReturnsAtItsBound) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);  // blocking, and nobody writes
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pc::internal::call_within(50'000'000, read_one, pipe_fds[0]), ETIMEDOUT);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(40));
  EXPECT_LT(took, std::chrono::seconds(5));

  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  EXPECT_EQ(pc::internal::call_within(5'000'000'000, read_one, pipe_fds[0]), 0);
  EXPECT_EQ(pc::internal::call_within(5'000'000'000, read_one, -1), EBADF);

  // The timer's signal has its old action back.
  struct sigaction now {};
  ::sigaction(SIGRTMIN, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// Once: a call the bound ends is not started again, and one that returns
// at once is left alone.
TEST(CallOnceWithin, EndsTheCallAtItsBoundWithoutStartingItAgain) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pc::internal::call_once_within(50'000'000, read_one, pipe_fds[0]), ETIMEDOUT);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(40));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(pc::internal::call_once_within(5'000'000'000, ::close, pipe_fds[1]), 0);
  EXPECT_EQ(pc::internal::call_once_within(5'000'000'000, ::close, pipe_fds[1]), EBADF);
  ::close(pipe_fds[0]);
}

}  // namespace
