// Test fixtures for the end-to-end tests that run real processes: a pty pair
// whose master the test holds (as the remote device or as a terminal), a
// child process waited for with a bound and killed if the test ends first,
// one run of build/rovatel with its standard streams captured, and a scratch
// directory. Real clock; every wait has a deadline.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc::test {

// Milliseconds on the monotonic clock.
std::int64_t steady_ms();

// Looks at `done` every couple of milliseconds until it holds or
// `timeout_ms` have passed: true when it held. The one way a test waits for
// something another process or thread does.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// Two termios alike in every field a program sets: flags, line discipline,
// control characters and both speeds.
bool same_termios(const termios& a, const termios& b);
// A termios in one line, for a test's message.
std::string describe_termios(const termios& t);

// A file of the build directory (build/rovatel, build/rovatel-remote).
std::string built_file(std::string_view name);
inline std::string built_rovatel() {
  return built_file("rovatel");
}

// Copies build/rovatel (mode included) to `to`: the configuration mode saves
// into the program file that runs, so its tests run copies, never
// build/rovatel, which other tests run meanwhile.
bool copy_built_rovatel(const std::filesystem::path& to);

// The whole content of a file ("" when it can't be read).
std::string read_file(const std::filesystem::path& path);

// What a lock file in /var/lock holds for `pid`: ten characters,
// right-aligned, and a line feed.
std::string lock_file_text(pid_t pid);

// A directory below /tmp of its own, removed with all it holds at the end.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(std::string_view tag = "scratch");
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool made() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes `bytes` to `name` below the directory, making its directories.
  void write_file(const std::string& name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// A pty pair. The master is non-blocking and closed on exec; the slave is
// opened by whoever plays the device's user (the program under test), or
// held open by the test with hold_slave().
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool opened() const { return master_ >= 0 && !slave_path_.empty(); }
  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

  // Opens the slave (no controlling terminal, closed on exec) and keeps it
  // open until the end, so that the pty never sees a hang-up between
  // others' opens and closes. Returns the descriptor, -1 on failure.
  int hold_slave();
  int slave() const { return slave_; }

  // Appends what can be read from the master now; false at end of input or
  // on an error (a hang-up once the slave's last user has gone).
  bool read_available(std::string& into) const;
  // Waits up to `timeout_ms` for bytes, then returns what one read gives
  // (at most `most`); "" when none came.
  std::string read_chunk(int timeout_ms, std::size_t most = 4096) const;
  // Reads until `count` bytes have come or `timeout_ms` passed.
  std::string read_count(std::size_t count, int timeout_ms) const;
  // Reads into `seen` until it holds `text`; false when the time is up or
  // the master has nothing more to give.
  bool read_until(std::string& seen, std::string_view text, int timeout_ms) const;
  // Writes all of `bytes`, waiting while the pty is full; false on an error.
  bool write(std::string_view bytes) const;

  // The slave's terminal settings as the program left them.
  termios mode() const;
  // Waits until the slave is in raw mode (no line editing, no echo).
  bool wait_for_raw_mode(int timeout_ms) const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

// How a child process ended.
struct Ending {
  bool ended = false;   // false: still running when the wait's time was up
  bool killed = false;  // killed by the test because it ran past its limit
  int status = -1;      // exit status, -1 when a signal ended it
  int signal = 0;       // the signal that ended it
  // The shell's way of putting it: the exit status, or 128 + the signal;
  // -1 while the child runs.
  int code() const;
};

// A child process of the test, killed (SIGKILL) and reaped when the object
// goes while it still runs.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Forks; the child runs `body` and ends with status 0 if it returns.
  bool start(const std::function<void()>& body);
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reaps the child if it has ended; true then.
  bool reap();
  const Ending& ending() const { return ending_; }
  bool running() { return started() && !reap(); }
  // Waits up to `timeout_ms` for the end; the child keeps running after it.
  Ending wait(int timeout_ms);
  // Waits up to `limit_ms`, then kills a child that still runs.
  Ending finish(int limit_ms);
  // SIGTERM, then SIGKILL if it has not ended within `grace_ms`.
  Ending stop(int grace_ms);
  void send_signal(int signal_number) const;

 private:
  pid_t pid_ = -1;
  Ending ending_;
};

// For a child's body: stdin, stdout and stderr on /dev/null, then `program`
// with `args`. Ends with status 127 when it can't be run.
[[noreturn]] void exec_quietly(const std::string& program, const std::vector<std::string>& args);
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args);

// One run of build/rovatel (or a copy of it) in a session of its own.
struct RunSetup {
  std::vector<std::string> args;
  std::string program = built_rovatel();
  std::string directory;  // its current directory; "" keeps the test's
  // The COM devices; paths that do not exist unless a test gives a device,
  // so that a run never reaches a real port.
  std::string com1 = "/nonexistent/rovatel-com1";
  std::string com2 = "/nonexistent/rovatel-com2";
  std::vector<std::pair<std::string, std::string>> environment;  // further variables
  // Standard input: a regular file holding these bytes, or /dev/null.
  std::optional<std::string> stdin_bytes;
  // A pty slave that becomes the controlling terminal ("" for none), and
  // which standard streams are on it instead of /dev/null or the pipes.
  std::string terminal;
  bool stdin_on_terminal = false;
  bool stdout_on_terminal = false;
  bool stderr_on_terminal = false;
  // Standard input or output on a descriptor of the test's instead (a pipe
  // whose other end it holds: a slow writer, a reader that never reads), or
  // closed at the start (`<&-`, `>&-`, `2>&-`).
  int stdin_fd = -1;
  int stdout_fd = -1;
  bool stdin_closed = false;
  bool stdout_closed = false;
  bool stderr_closed = false;
};

// What a pty master should answer: when what it heard since its last
// answer ends with `heard`, it writes `reply`. Each rule answers once, in
// order.
struct Reply {
  std::string heard;
  std::string reply;
};

// The test's end of a pty during a run: keeps all it hears, and answers.
class PtyListener {
 public:
  explicit PtyListener(const PtyPair& pty, std::vector<Reply> replies = {});
  int fd() const { return pty_.master(); }
  // Takes what has come and sends the next reply when it is due.
  void take_available();
  const std::string& heard() const { return heard_; }

 private:
  const PtyPair& pty_;
  std::vector<Reply> replies_;
  std::size_t next_reply_ = 0;
  std::size_t heard_from_ = 0;
  std::string heard_;
};

// build/rovatel started with a RunSetup: stdout and stderr captured through
// pipes, the listeners read while it is waited for, killed and reaped if the
// test lets go of it while it runs. With ROVATEL_TEST_WRAPPER set (words
// separated by blanks, e.g. valgrind with its options) the program runs
// under that command.
class RovatelRun {
 public:
  explicit RovatelRun(const RunSetup& setup);
  ~RovatelRun();
  RovatelRun(const RovatelRun&) = delete;
  RovatelRun& operator=(const RovatelRun&) = delete;

  bool started() const { return child_.started(); }
  // Reads `listener` (and answers through it) as long as the run is waited for.
  void listen(PtyListener& listener) { listeners_.push_back(&listener); }

  // Waits up to `timeout_ms` for the end, collecting as it goes; the run
  // keeps going after it.
  Ending wait(int timeout_ms);
  // Waits up to `limit_ms`, then kills a run that still goes.
  Ending finish(int limit_ms);
  bool running() { return !wait(0).ended; }
  void send_signal(int signal_number) const { child_.send_signal(signal_number); }
  pid_t pid() const { return child_.pid(); }

  // What came so far on stdout and stderr.
  const std::string& out();
  const std::string& err();

 private:
  std::size_t collect();  // bytes that came
  bool wait_round(int poll_ms);

  ChildProcess child_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::vector<PtyListener*> listeners_;
};

// What a whole run gave.
struct Outcome {
  int status = -1;         // Ending::code(): the exit status, or 128 + the signal
  bool timed_out = false;  // killed at the run's limit
  std::string out;
  std::string err;
  std::string line;      // what the line's pty master heard
  std::string terminal;  // what the terminal's pty master showed
  double seconds = 0;    // from the start to the end, real time
};

// Runs `setup` to its end, killed once it has run `limit_ms`; listens on
// `line` (answering as `replies` say) and on `terminal` when they are given.
Outcome run_to_end(const RunSetup& setup, int limit_ms, const PtyPair* line = nullptr,
                   std::vector<Reply> replies = {}, const PtyPair* terminal = nullptr);

}  // namespace pc::test
