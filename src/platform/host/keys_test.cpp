// The key reader: a terminal (a pty acting as the user's terminal) in raw
// mode with PC key codes, the redirected-input rule, and the restore.
#include "platform/host/keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_support.h"

namespace {

using pc::internal::read_key;
using pc::internal::restore_terminal;

// The bytes a terminal sends and the key codes they must read as.
struct KeyCase {
  std::string sent;
  // An extended key takes two entries, 0 and then its scan code, since read_key hands them out in
  // two calls.
  std::vector<std::uint8_t> codes;
};

// Plays the user on the master side of a pty while the key reader holds the slave. The reader is
// one object for the whole process, so each test points it at its own slave and gives it back
// afterwards.
class TerminalKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    // Cooked mode is set explicitly: enter_raw_mode waits for ICANON to go away, and the restore
    // test needs flags that raw mode really changes.
    t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    t.c_iflag |= ICRNL | IXON;
    t.c_cc[VERASE] = 127;
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    pc::test::capture_streams(false);
    // This also forgets the reader's state, so the next read_key examines the slave and switches
    // it to raw mode.
    pc::internal::set_key_input_fd(slave);
  }
  void TearDown() override {
    restore_terminal();
    // Done before the slave is closed, so that the reader does not keep a descriptor number that a
    // later open may reuse.
    pc::internal::set_key_input_fd(-1);
    ::close(slave);
    ::close(master);
  }

  // The first key puts the terminal in raw mode; bytes typed before that
  // would be cooked by the line discipline, so the first key is typed once
  // the reader has switched.
  void enter_raw_mode() {
    // A second thread has to type, because read_key both makes the switch and then blocks until a
    // key arrives.
    std::thread typist([this] {
      termios t{};
      do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::tcgetattr(master, &t);
      } while (t.c_lflag & ICANON);
      ASSERT_EQ(::write(master, "k", 1), 1);
    });
    std::uint8_t code = 0;
    EXPECT_TRUE(read_key(code));
    EXPECT_EQ(code, 'k');
    typist.join();
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Stops at count without another read_key, which would wait without end on a quiet terminal. The
  // result is shorter only when the input ends.
  std::vector<std::uint8_t> read_codes(std::size_t count) {
    std::vector<std::uint8_t> codes;
    std::uint8_t code = 0;
    while (codes.size() < count && read_key(code)) codes.push_back(code);
    return codes;
  }

  int master = -1;
  int slave = -1;
  termios before{};
};

TEST_F(TerminalKeys, MapsTerminalSequencesToPcKeyCodes) {
  enter_raw_mode();
  termios raw{};
  ASSERT_EQ(::tcgetattr(master, &raw), 0);
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO));
  EXPECT_TRUE(raw.c_lflag & ISIG);  // Ctrl-C still raises SIGINT

  // The cases share one reader, so a byte left over from one would show up in the next. For ESC [
  // 15 ~ the code is 59 + 15 - 11 = 63; in ESC [ 1;5A the modifier 5 is dropped and the final A
  // gives 72.
  const std::vector<KeyCase> cases = {
      {"\r", {13}},
      {"\x7f", {8}},
      {"\b", {8}},
      {"\t", {9}},
      {"a", {'a'}},
      {"\x1b[A", {0, 72}},
      {"\x1b[B", {0, 80}},
      {"\x1b[D", {0, 75}},
      {"\x1bOC", {0, 77}},
      {"\x1b[H", {0, 71}},
      {"\x1bOF", {0, 79}},
      {"\x1b[1~", {0, 71}},
      {"\x1b[2~", {0, 82}},
      {"\x1b[3~", {0, 83}},
      {"\x1b[4~", {0, 79}},
      {"\x1b[5~", {0, 73}},
      {"\x1b[6~", {0, 81}},
      {"\x1bOP", {0, 59}},
      {"\x1bOS", {0, 62}},
      {"\x1b[[A", {0, 59}},
      {"\x1b[15~", {0, 63}},
      {"\x1b[17~", {0, 64}},
      {"\x1b[21~", {0, 68}},
      {"\x1b[23~", {0, 133}},
      {"\x1b[24~", {0, 134}},
      {"\x1b[1;5A", {0, 72}},
      {"\x1b[99~z", {'z'}},  // no PC key: swallowed
                             // whole
      {"\x1bx", {27, 'x'}},
      {"\xe9", {0xE9}},
  };
  for (const KeyCase& c : cases) {
    type(c.sent);
    EXPECT_EQ(read_codes(c.codes.size()), c.codes) << "sent " << c.sent.substr(1);
  }
}

TEST_F(TerminalKeys, LoneEscapeIsEscape) {
  enter_raw_mode();
  type("\x1b");
  // No byte follows within the reader's 50 ms, so the ESC stands alone; q is typed only after
  // that.
  EXPECT_EQ(read_codes(1), std::vector<std::uint8_t>{27});
  type("q");
  EXPECT_EQ(read_codes(1), std::vector<std::uint8_t>{'q'});
}

TEST_F(TerminalKeys, TerminalComesBackExactlyAsFound) {
  enter_raw_mode();
  restore_terminal();
  restore_terminal();  // idempotent
  termios after{};
  ASSERT_EQ(::tcgetattr(master, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // The control characters are compared too, as raw mode sets VMIN and VTIME among them.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after.c_cc), NCCS),
            std::string(reinterpret_cast<char*>(before.c_cc), NCCS));
}

TEST_F(TerminalKeys, HangUpEndsTheInput) {
  enter_raw_mode();
  ::close(master);
  // TearDown closes master again, so it must hold an open descriptor.
  master = ::open("/dev/null", O_RDONLY);  // for TearDown
  std::uint8_t code = 0;
  EXPECT_FALSE(read_key(code));
}

// Redirected input: bytes as they are, a LF without CR before it is Enter.
TEST(RedirectedKeys, LineFeedWithoutCarriageReturnIsEnter) {
  // The LF after b reads as 13, CR LF stays 13 10, and the next LF follows a LF, so it is 13
  // again. The escape sequence and 127 pass unmapped.
  const std::string input("ab\ncd\r\n\n\x1b[A\x7f");
  const std::vector<std::uint8_t> expected = {'a', 'b', 13, 'c', 'd', 13,
                                              10,  13,  27, '[', 'A', 127};
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The write end is closed next, or the last read_key would wait for more instead of reporting
  // the end.
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  pc::test::capture_streams(false);
  pc::internal::set_key_input_fd(fds[0]);
  std::vector<std::uint8_t> from_pipe;
  std::uint8_t code = 0;
  while (read_key(code)) from_pipe.push_back(code);
  EXPECT_EQ(from_pipe, expected);
  pc::internal::set_key_input_fd(-1);
  ::close(fds[0]);

  pc::test::capture_streams(true);
  pc::test::set_stdin(input);
  std::vector<std::uint8_t> from_test_stdin;
  while (read_key(code)) from_test_stdin.push_back(code);
  EXPECT_EQ(from_test_stdin, expected);
  pc::test::capture_streams(false);
}

}  // namespace
