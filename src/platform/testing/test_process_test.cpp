// The end-to-end tests' process plumbing on /bin/sh instead of rovatel: how
// an ending is told (status, signal, killed at the limit), what a run is
// given (arguments, COM devices, directory, standard input as a file) and
// what it gives back (stdout, stderr, the pty's bytes, answers on the pty).
#include "platform/testing/test_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace {

using pc::test::ChildProcess;
using pc::test::Ending;
using pc::test::RunSetup;

// The lambda holds what the started process does, and finish then waits up to limit_ms. The Ending
// is returned by value, so the caller can examine it after child is gone.
Ending shell_ending(const std::string& script, int limit_ms) {
  ChildProcess child;
  child.start([&] { pc::test::exec_quietly("/bin/sh", {"-c", script}); });
  return child.finish(limit_ms);
}

TEST(ChildProcess, TellsAnExitStatusASignalAndAKillAtTheLimit) {
  Ending exited = shell_ending("exit 3", 30'000);
  EXPECT_TRUE(exited.ended);
  EXPECT_FALSE(exited.killed);
  EXPECT_EQ(exited.status, 3);
  EXPECT_EQ(exited.code(), 3);

  Ending signalled = shell_ending("kill -TERM $$", 30'000);
  EXPECT_EQ(signalled.signal, SIGTERM);
  // A signal leaves no exit status, so status is -1 and code() follows the shell's convention
  // instead: SIGTERM is 15, which gives 143.
  EXPECT_EQ(signalled.status, -1);
  EXPECT_EQ(signalled.code(), 128 + SIGTERM);

  std::int64_t started_ms = pc::test::steady_ms();
  Ending killed = shell_ending("sleep 60", 100);
  EXPECT_TRUE(killed.ended);
  EXPECT_TRUE(killed.killed);
  EXPECT_EQ(killed.code(), 128 + SIGKILL);
  // The bound is half the script's 60 s sleep, so passing it shows that the 100 ms limit ended the
  // child, with ample room for a slow host.
  EXPECT_LT(pc::test::steady_ms() - started_ms, 30'000);
}

TEST(ChildProcess, WaitWithoutTheEndLeavesItRunning) {
  ChildProcess child;
  child.start([] { pc::test::exec_quietly("/bin/sh", {"-c", "sleep 60"}); });
  EXPECT_FALSE(child.wait(20).ended);
  // A limit of 0 only asks for the present state; code() is -1 as long as there is neither a
  // status nor a signal to tell.
  EXPECT_EQ(child.wait(0).code(), -1);
  EXPECT_TRUE(child.running());
  EXPECT_EQ(child.stop(5000).signal, SIGTERM);
}

TEST(RovatelRun, GivesItsSetupAndCollectsItsOutput) {
  pc::test::ScratchDirectory dir("process");
  ASSERT_TRUE(dir.made());
  RunSetup setup;
  setup.program = "/bin/sh";
  // The parts run in order: "file" appears only if standard input is a regular file, cat copies
  // the input, pwd shows the directory, and the two device names go to stderr without a newline.
  setup.args = {"-c",
                "test -f /dev/stdin && echo file; cat; pwd; printf '%s %s' \"$ROVATEL_COM1\" "
                "\"$ROVATEL_COM2\" >&2; exit 5"};
  setup.directory = dir.str();
  setup.com1 = "one";
  // The length is given because the text holds a zero byte; built from the bare literal, the
  // string would end after "in".
  setup.stdin_bytes = std::string("in\0put\n", 7);
  pc::test::Outcome o = pc::test::run_to_end(setup, 30'000);
  EXPECT_EQ(o.status, 5);
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.out, "file\n" + std::string("in\0put\n", 7) + dir.str() + "\n");
  // com2 was left unset in the setup, and the program then sees a path that can't be opened.
  EXPECT_EQ(o.err, "one /nonexistent/rovatel-com2");
}

TEST(RovatelRun, HearsTheLineAndAnswersOnIt) {
  pc::test::PtyPair line;
  ASSERT_TRUE(line.opened());
  RunSetup setup;
  setup.program = "/bin/sh";
  // Echo is switched off before ASK is sent, so the answer can't come back on the line and o.line
  // holds only what the script printed. read drops the newline that ends "yes".
  setup.args = {"-c",
                "exec 3<>\"$ROVATEL_COM1\"; stty raw -echo <&3; printf ASK >&3;"
                " read -r answer <&3; printf 'got %s' \"$answer\" >&3; echo \"$answer\""};
  setup.com1 = line.slave_path();
  pc::test::Outcome o = pc::test::run_to_end(setup, 30'000, &line, {{"ASK", "yes\n"}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.line, "ASKgot yes");
  EXPECT_EQ(o.out, "yes\n");
}

TEST(RovatelRun, IsKilledAtItsLimit) {
  RunSetup setup;
  setup.program = "/bin/sh";
  // With exec the sleep takes over the shell's process, so the kill hits the sleeper itself and no
  // child stays behind with stdout open.
  setup.args = {"-c", "echo started; exec sleep 60"};
  pc::test::Outcome o = pc::test::run_to_end(setup, 300);
  EXPECT_TRUE(o.timed_out);
  EXPECT_EQ(o.status, 128 + SIGKILL);
  EXPECT_EQ(o.out, "started\n");
}

TEST(PtyPair, ReadsStopAtTheirDeadline) {
  pc::test::PtyPair pty;
  ASSERT_TRUE(pty.opened());
  ASSERT_GE(pty.hold_slave(), 0);
  std::string seen;
  std::int64_t started_ms = pc::test::steady_ms();
  EXPECT_FALSE(pty.read_until(seen, "never", 100));
  EXPECT_EQ(pty.read_count(1, 100), "");
  EXPECT_EQ(pty.read_chunk(100), "");
  EXPECT_LT(pc::test::steady_ms() - started_ms, 30'000);
  ASSERT_EQ(::write(pty.slave(), "abc", 3), 3);
  // Only two of the three waiting bytes may be taken here; the "c" must remain for the read_until
  // below.
  EXPECT_EQ(pty.read_count(2, 10'000), "ab");
  EXPECT_TRUE(pty.read_until(seen, "c", 10'000));
}

}  // namespace
