/*
 * Runs a program in a forked child whose streams and terminals the test holds, and gathers what it
 * writes until it ends or its time is up. run_to_end builds a RovatelRun, whose child sets up its
 * session and descriptors in become_run and then execs. Meanwhile the parent goes round in
 * wait_round, which polls the two output pipes and the listeners' pty masters and drains them, so
 * that the child doesn't stall on a full pipe while it is waited for. ChildProcess keeps the
 * result of waitpid in ending_, since a child can be reaped only once. Listeners are held by
 * pointer and must live as long as the run reads them.
 */
#include "platform/testing/test_process.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace pc::test {

namespace {

constexpr int round_ms = 10;  // how often a waiting test looks again

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Appends what can be read from the non-blocking `fd` now; false at end of
// input or on an error other than "nothing yet".
bool append_available(int fd, std::string& into) {
  if (fd < 0) return false;
  char chunk[4096];
  for (;;) {
    // Reads until the descriptor runs dry, so it must be non-blocking: on a blocking one the last
    // read would hang.
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      into.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    // An interrupted read counts as "nothing yet"; the bytes stay for the next call.
    return got < 0 && (errno == EAGAIN || errno == EINTR);
  }
}

void sleep_ms(int ms) {
  // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500,000,000 ns.
  timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000};
  ::nanosleep(&pause, nullptr);
}

int milliseconds_left(std::int64_t deadline_ms) {
  // Never negative, because poll takes a negative timeout as "wait without limit".
  return static_cast<int>(std::max<std::int64_t>(0, deadline_ms - steady_ms()));
}

// A regular file holding `bytes`, already unlinked, read from its start.
int file_holding(const std::string& bytes) {
  // A writable array, since mkostemp puts the chosen name over the X's.
  char name[] = "/tmp/rovatel-stdin-XXXXXX";
  int fd = ::mkostemp(name, O_CLOEXEC);
  if (fd < 0) return -1;
  ::unlink(name);
  // The child's descriptor shares this file offset, so it must be back at 0 or the program would
  // find its input already at the end.
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::int64_t steady_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  std::int64_t deadline = steady_ms() + timeout_ms;
  // Looks before it checks the time, so even a timeout of 0 gives one look.
  while (!done()) {
    if (steady_ms() > deadline) return false;
    ::usleep(2000);
  }
  return true;
}

bool same_termios(const termios& a, const termios& b) {
  // Compared field by field because the structure can have padding bytes, which a memcmp of the
  // whole would compare too.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describe_termios(const termios& t) {
  char text[160];
  std::snprintf(text, sizeof text, "iflag %o oflag %o cflag %o lflag %o speed %u/%u vmin %u",
                t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, cfgetispeed(&t), cfgetospeed(&t),
                t.c_cc[VMIN]);
  return text;
}

std::string built_file(std::string_view name) {
  return std::string(ROVATEL_BINARY_DIR "/") + std::string(name);
}

std::string lock_file_text(pid_t pid) {
  char text[16];
  // Process 1234 gives six blanks, the four digits and the line feed: 11 characters, 12 with the
  // terminating zero.
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that didn't open yields no characters, hence the empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool copy_built_rovatel(const std::filesystem::path& to) {
  std::error_code error;
  return std::filesystem::copy_file(built_rovatel(), to,
                                    std::filesystem::copy_options::overwrite_existing, error);
}

// ---- ScratchDirectory ----

ScratchDirectory::ScratchDirectory(std::string_view tag) {
  std::string pattern = "/tmp/rovatel-" + std::string(tag) + "-XXXXXX";
  // mkdtemp fills in the name in place. On failure path_ stays empty, which is what made() tests.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // With the error code a failed removal is ignored instead of throwing out of the destructor.
  if (made()) std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write_file(const std::string& name, std::string_view bytes) const {
  std::filesystem::path path = path_ / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// ---- PtyPair ----

PtyPair::PtyPair() {
  // O_NOCTTY keeps the pty from becoming the test's own controlling terminal; O_NONBLOCK is what
  // lets append_available stop.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // The slave can't be opened before unlockpt. If a step fails its path stays empty and opened()
  // is false.
  if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
    slave_path_ = ::ptsname(master_);
  }
}

PtyPair::~PtyPair() {
  close_if_open(slave_);
  close_if_open(master_);
}

int PtyPair::hold_slave() {
  if (slave_ < 0 && opened()) slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return slave_;
}

bool PtyPair::read_available(std::string& into) const {
  return append_available(master_, into);
}

std::string PtyPair::read_chunk(int timeout_ms, std::size_t most) const {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return "";
  std::string chunk(most, '\0');
  ssize_t got = ::read(master_, chunk.data(), most);
  chunk.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return chunk;
}

std::string PtyPair::read_count(std::size_t count, int timeout_ms) const {
  std::string got;
  std::int64_t deadline = steady_ms() + timeout_ms;
  while (got.size() < count) {
    int left = milliseconds_left(deadline);
    if (left <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, left) != 1) continue;
    char buffer[4096];
    // Asks for no more than is still missing, so that later bytes stay in the pty for the next
    // reader: with 6 of 10 bytes here, at most 4 are read.
    ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

bool PtyPair::read_until(std::string& seen, std::string_view text, int timeout_ms) const {
  std::int64_t deadline = steady_ms() + timeout_ms;
  // Searches all of `seen`, so a text split between two reads is found, and one that is already
  // there returns true without reading. Bytes that came after the text stay in `seen` as well.
  while (seen.find(text) == std::string::npos) {
    int left = milliseconds_left(deadline);
    if (left <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, std::min(left, 50)) <= 0) continue;
    char chunk[512];
    ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

bool PtyPair::write(std::string_view bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      // The pty may take only part; the next write goes on from here.
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
  return true;
}

termios PtyPair::mode() const {
  termios t{};
  ::tcgetattr(master_, &t);  // on the master: the slave's settings
  return t;
}

bool PtyPair::wait_for_raw_mode(int timeout_ms) const {
  std::int64_t deadline = steady_ms() + timeout_ms;
  // Either flag still set keeps the wait going; both must be off.
  while ((mode().c_lflag & (ICANON | ECHO)) != 0) {
    if (steady_ms() > deadline) return false;
    sleep_ms(round_ms);
  }
  return true;
}

// ---- ChildProcess ----

int Ending::code() const {
  if (!ended) return -1;
  // A child killed by SIGKILL (9) gives 137; one that exits with 3 gives 3.
  return signal != 0 ? 128 + signal : status;
}

ChildProcess::~ChildProcess() {
  if (running()) finish(0);
}

bool ChildProcess::start(const std::function<void()>& body) {
  // The object can be used again once its child has ended, but never while one runs, whose pid
  // would be lost.
  if (running()) return false;
  ending_ = Ending{};
  pid_ = ::fork();
  if (pid_ == 0) {
    // Runs in a copy of the test process. The _exit after it skips exit handlers and leaves the
    // copied stdio buffers unflushed, so the test's pending output doesn't appear twice.
    body();
    ::_exit(0);
  }
  return pid_ > 0;
}

bool ChildProcess::reap() {
  // After a successful waitpid the system may give the pid to another process, so it must not be
  // waited for again.
  if (ending_.ended) return true;
  if (pid_ <= 0) return false;
  int wstatus = 0;
  pid_t got = ::waitpid(pid_, &wstatus, WNOHANG);
  if (got == 0 || (got < 0 && errno == EINTR)) return false;
  // Any other waitpid error also counts as the end, with status -1 and no signal; otherwise a wait
  // would go on for a child that can't be reaped.
  ending_.ended = true;
  if (got == pid_ && WIFEXITED(wstatus)) ending_.status = WEXITSTATUS(wstatus);
  if (got == pid_ && WIFSIGNALED(wstatus)) ending_.signal = WTERMSIG(wstatus);
  return true;
}

Ending ChildProcess::wait(int timeout_ms) {
  std::int64_t deadline = steady_ms() + timeout_ms;
  while (!reap()) {
    int left = milliseconds_left(deadline);
    // A fresh Ending says "still running" and leaves ending_ as it is for later calls.
    if (left <= 0) return Ending{};
    sleep_ms(std::min(left, 2));
  }
  return ending_;
}

Ending ChildProcess::finish(int limit_ms) {
  // The started() test guards the kill below: with pid_ still -1, kill would signal every process
  // the user may signal.
  if (wait(limit_ms).ended || !started()) return ending_;
  ::kill(pid_, SIGKILL);
  int wstatus = 0;
  // This wait needs no deadline of its own because SIGKILL can't be caught or ignored.
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  ending_ = Ending{};
  ending_.ended = true;
  ending_.killed = true;
  ending_.signal = SIGKILL;
  return ending_;
}

Ending ChildProcess::stop(int grace_ms) {
  if (!running()) return ending_;
  ::kill(pid_, SIGTERM);
  return finish(grace_ms);
}

void ChildProcess::send_signal(int signal_number) const {
  // A reaped child's pid may belong to another process by now, so nothing is sent to it.
  if (pid_ > 0 && !ending_.ended) ::kill(pid_, signal_number);
}

[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args) {
  // The pointers borrow from `program` and `args`, which stay alive until execv replaces the
  // process. The casts only suit its signature; the strings aren't changed.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

[[noreturn]] void exec_quietly(const std::string& program, const std::vector<std::string>& args) {
  int null_fd = ::open("/dev/null", O_RDWR);
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  ::dup2(null_fd, 2);
  exec_program(program, args);
}

// ---- PtyListener ----

PtyListener::PtyListener(const PtyPair& pty, std::vector<Reply> replies)
    : pty_(pty), replies_(std::move(replies)) {}

void PtyListener::take_available() {
  // Keeps recording after the last reply has been given.
  pty_.read_available(heard_);
  if (next_reply_ >= replies_.size()) return;
  // Looks only at what came after the last reply, so one "AT\r" can't set off two rules that both
  // wait for it. The awaited text must be the last thing read when this check runs.
  if (!ends_with(std::string_view(heard_).substr(heard_from_), replies_[next_reply_].heard)) return;
  EXPECT_TRUE(pty_.write(replies_[next_reply_].reply)) << "reply not written";
  heard_from_ = heard_.size();
  ++next_reply_;
}

// ---- RovatelRun ----

namespace {

// Runs `program` with `args`, under the programs that ROVATEL_TEST_WRAPPER
// names (words separated by blanks; scripts/valgrind.sh puts valgrind with
// its options there) when it is set.
[[noreturn]] void exec_wrapped(const std::string& program, const std::vector<std::string>& args) {
  const char* wrapper = ::getenv("ROVATEL_TEST_WRAPPER");
  if (wrapper == nullptr || *wrapper == '\0') exec_program(program, args);
  std::vector<std::string> words;
  std::istringstream split(wrapper);
  // Splits at blanks with no quoting: "valgrind -q" becomes two words, and the program and its
  // arguments follow.
  for (std::string word; split >> word;) words.push_back(word);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  // Filled only once `words` is complete, since growing that vector could move the strings these
  // pointers refer to.
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// The child's side of a run: its session, terminal, streams, environment.
[[noreturn]] void become_run(const RunSetup& setup, int stdin_fd, int out_fd, int err_fd) {
  ::setsid();
  int terminal = -1;
  if (!setup.terminal.empty()) {
    // setsid has made the child a session leader without a terminal, which it must be for
    // TIOCSCTTY to give it this one.
    terminal = ::open(setup.terminal.c_str(), O_RDWR);  // the controlling terminal
    // Status 126 marks a failed setup, apart from 127 for a program that can't be run.
    if (terminal < 0) ::_exit(126);
    ::ioctl(terminal, TIOCSCTTY, 0);
  }
  // Comes after the terminal is opened, so a relative terminal path counts from the test's
  // directory, but a relative program path from the new one.
  if (!setup.directory.empty() && ::chdir(setup.directory.c_str()) != 0) ::_exit(126);
  if (stdin_fd < 0) stdin_fd = ::open("/dev/null", O_RDONLY);
  ::dup2(setup.stdin_on_terminal ? terminal : stdin_fd, 0);
  ::dup2(setup.stdout_on_terminal ? terminal : out_fd, 1);
  ::dup2(setup.stderr_on_terminal ? terminal : err_fd, 2);
  // The order decides which setting wins: the test's own descriptors replace the pipes or the
  // terminal, and the closes come last. Copies made by dup2 onto another number stay open across
  // exec, while the close-on-exec originals go.
  if (setup.stdin_fd >= 0) ::dup2(setup.stdin_fd, 0);
  if (setup.stdout_fd >= 0) ::dup2(setup.stdout_fd, 1);
  if (setup.stdin_closed) ::close(0);
  if (setup.stdout_closed) ::close(1);
  if (setup.stderr_closed) ::close(2);
  ::setenv("ROVATEL_COM1", setup.com1.c_str(), 1);
  ::setenv("ROVATEL_COM2", setup.com2.c_str(), 1);
  // Set last, so an entry here can also replace the two COM variables.
  for (const auto& [name, value] : setup.environment) ::setenv(name.c_str(), value.c_str(), 1);
  exec_wrapped(setup.program, setup.args);
}

}  // namespace

RovatelRun::RovatelRun(const RunSetup& setup) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the pipe ends out of other programs the test starts; a write end held
  // there would delay the end of input. An early return leaves started() false.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return;
  }
  int stdin_fd = setup.stdin_bytes ? file_holding(*setup.stdin_bytes) : -1;
  child_.start([&] { become_run(setup, stdin_fd, out_pipe[1], err_pipe[1]); });
  // The parent lets go of the input file and of both write ends; while it held those, its reads
  // would never reach the end of input.
  if (stdin_fd >= 0) ::close(stdin_fd);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Only the read ends become non-blocking. The write ends are separate open files, so the program
  // sees ordinary blocking pipes.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

RovatelRun::~RovatelRun() {
  // Ends the child before the pipes close, so it doesn't run into a broken pipe first.
  child_.finish(0);
  close_if_open(out_fd_);
  close_if_open(err_fd_);
}

std::size_t RovatelRun::collect() {
  std::size_t before = out_.size() + err_.size();
  append_available(out_fd_, out_);
  append_available(err_fd_, err_);
  for (PtyListener* listener : listeners_) {
    // Each listener's size is taken just before it reads, so the difference is the bytes this call
    // brought: 10 before and 14 after give 4.
    before += listener->heard().size();
    listener->take_available();
  }
  std::size_t after = out_.size() + err_.size();
  for (PtyListener* listener : listeners_) after += listener->heard().size();
  return after - before;
}

// One look: whether the run has ended, then what came within `poll_ms`
// (none once it has ended: what it left is read at once). A master whose
// slave nobody holds polls as hung up at once; the round still lasts.
bool RovatelRun::wait_round(int poll_ms) {
  // Must come before the reading: a child that ended has already written everything, so the
  // collect below gets it all. Asked afterwards, bytes written in between could be missed.
  bool ended = child_.reap();
  std::vector<pollfd> fds{{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  for (PtyListener* listener : listeners_) fds.push_back({listener->fd(), POLLIN, 0});
  int ready = ::poll(fds.data(), fds.size(), ended ? 0 : poll_ms);
  // A pipe whose writers have closed it also polls as ready with no bytes; without this pause the
  // wait would spin.
  if (collect() == 0 && ready > 0 && !ended) sleep_ms(poll_ms);
  return ended;
}

Ending RovatelRun::wait(int timeout_ms) {
  if (!started()) return Ending{};
  std::int64_t deadline = steady_ms() + timeout_ms;
  // Short rounds because the end of a child doesn't by itself wake poll. A timeout of 0 still
  // makes one round, on which running() relies.
  while (!wait_round(std::min(milliseconds_left(deadline), round_ms))) {
    if (milliseconds_left(deadline) <= 0) return Ending{};
  }
  return child_.ending();
}

Ending RovatelRun::finish(int limit_ms) {
  if (wait(limit_ms).ended) return child_.ending();
  Ending ending = child_.finish(0);
  // What the killed program had written is still in the pipes and is fetched here.
  collect();
  return ending;
}

const std::string& RovatelRun::out() {
  collect();
  return out_;
}

const std::string& RovatelRun::err() {
  collect();
  return err_;
}

// ---- run_to_end ----

Outcome run_to_end(const RunSetup& setup, int limit_ms, const PtyPair* line,
                   std::vector<Reply> replies, const PtyPair* terminal) {
  Outcome outcome;
  std::int64_t started_ms = steady_ms();
  // Both are declared before `run`, so they are destroyed after it and its pointers to them stay
  // valid.
  std::optional<PtyListener> line_listener;
  std::optional<PtyListener> terminal_listener;
  RovatelRun run(setup);
  if (!run.started()) return outcome;
  if (line != nullptr) run.listen(line_listener.emplace(*line, std::move(replies)));
  if (terminal != nullptr) run.listen(terminal_listener.emplace(*terminal));
  Ending ending = run.finish(limit_ms);
  outcome.seconds = static_cast<double>(steady_ms() - started_ms) / 1000.0;
  // A run killed at its limit shows as status 137 together with timed_out.
  outcome.status = ending.code();
  outcome.timed_out = ending.killed;
  outcome.out = run.out();
  outcome.err = run.err();
  if (line_listener) outcome.line = line_listener->heard();
  if (terminal_listener) outcome.terminal = terminal_listener->heard();
  return outcome;
}

}  // namespace pc::test
