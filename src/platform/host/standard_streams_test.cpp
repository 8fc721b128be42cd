// Standard output on the process's own streams: what was written to it is
// out before a file is worked on (a save's "WAIT..." before the disk is
// busy) and before standard input is read. Descriptors 0 and 1 are pipes of
// the test for the time of one case.
#include "platform/host/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/dos_services.h"
#include "platform/host/host_stand_ins.h"
#include "platform/testing/test_process.h"

namespace {

using namespace pc::dos;

const std::string pending_line = "WAIT...\r\n";

// Descriptor `fd` on a pipe of the test until the end of the scope.
struct PipedDescriptor {
  int fd;
  int saved = -1;
  int ends[2] = {-1, -1};
  explicit PipedDescriptor(int which) : fd(which) {
    saved = ::dup(fd);
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    ::dup2(fd == STDIN_FILENO ? ends[0] : ends[1], fd);
  }
  ~PipedDescriptor() {
    ::dup2(saved, fd);
    ::close(saved);
    ::close(ends[0]);
    ::close(ends[1]);
  }
  std::string taken() const {
    std::string got;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0) got.append(chunk, n);
    return got;
  }
};

// One step of the host, with what it needs done first (a file opened and
// changed, for a commit).
struct OrderCase {
  const char* name;
  std::function<void(const std::string& file, FileHandle& handle)> prepare;
  std::function<void(const std::string& file, FileHandle& handle)> step;
};

void nothing(const std::string&, FileHandle&) {}

void open_for_update(const std::string& file, FileHandle& handle) {
  ASSERT_EQ(open_file(file.c_str(), OpenMode::read_write, handle), error_none);
}

void change(const std::string& file, FileHandle& handle) {
  open_for_update(file, handle);
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  ASSERT_EQ(write_file(handle, bytes, sizeof bytes), error_none);
}

const OrderCase order_cases[] = {
    {"open", nothing, open_for_update},
    {"commit", change,
     [](const std::string&, FileHandle& h) { EXPECT_EQ(commit_file(h), error_none); }},
    {"close", open_for_update,
     [](const std::string&, FileHandle& h) {
       close_file(h);
       h = 0;
     }},
    {"read_stdin", nothing,
     [](const std::string&, FileHandle&) {
       std::uint8_t byte = 0;
       EXPECT_TRUE(read_stdin_byte(byte));
       EXPECT_EQ(byte, 'x');
     }},
};

TEST(StandardOutputOrder, IsOutBeforeFileWorkAndBeforeAReadOfStandardInput) {
  pc::test::ScratchDirectory directory{"order"};
  ASSERT_TRUE(directory.made());
  directory.write_file("program", "old contents");
  std::string file = (directory.path() / "program").string();
  pc::internal::use_stand_ins(nullptr);
  for (const OrderCase& c : order_cases) {
    PipedDescriptor out(STDOUT_FILENO);
    PipedDescriptor in(STDIN_FILENO);
    ASSERT_EQ(::write(in.ends[1], "x", 1), 1);
    pc::internal::restart_stdin();
    FileHandle handle = 0;
    c.prepare(file, handle);
    write_stdout(pending_line);
    std::string before = out.taken();
    c.step(file, handle);
    std::string after = out.taken();
    EXPECT_EQ(before, "") << c.name << ": standard output is buffered";
    EXPECT_EQ(after, pending_line) << c.name;
    if (handle != 0) close_file(handle);
    pc::internal::flush_stdout();
  }
}

}  // namespace
