// Starting build/rovatel as a child process for the end-to-end reliability
// tests: its own session, standard streams from and to files, the COM
// devices named in its environment, and waiting for its end with a bound.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace reliability {

inline const std::string built_program = ROVATEL_BINARY_DIR "/rovatel";

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

struct ChildSetup {
  std::string directory = ".";  // the child's current directory
  std::string stdin_path = "/dev/null";
  std::string stdout_path = "/dev/null";
  std::string stderr_path = "/dev/null";
  std::string com1 = "/nonexistent/rovatel-com1";
  std::string com2 = "/nonexistent/rovatel-com2";
};

// Forks and runs `program` with `args` in a session of its own (no
// controlling terminal). Returns the child's pid.
inline pid_t start_child(const std::string& program, const std::vector<std::string>& args,
                         const ChildSetup& setup) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  int in = ::open(setup.stdin_path.c_str(), O_RDONLY);
  int out = ::open(setup.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = ::open(setup.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0 || ::chdir(setup.directory.c_str()) != 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::setenv("ROVATEL_COM1", setup.com1.c_str(), 1);
  ::setenv("ROVATEL_COM2", setup.com2.c_str(), 1);
  // ROVATEL_TEST_WRAPPER, words separated by blanks, runs the program under
  // another one (scripts/valgrind.sh: valgrind with its options).
  std::vector<std::string> words;
  if (const char* wrapper = std::getenv("ROVATEL_TEST_WRAPPER")) {
    std::istringstream split(wrapper);
    for (std::string word; split >> word;) words.push_back(word);
  }
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// How a child ended.
struct Ending {
  bool ended = false;  // false: still running when the bound passed (then killed)
  int status = -1;     // exit status, or -1 when a signal ended it
  int signal = 0;      // the signal that ended it
};

// True when the child has ended (it is reaped then and `e` says how);
// false while it runs.
inline bool reap_child(pid_t pid, Ending& e) {
  int wstatus = 0;
  if (::waitpid(pid, &wstatus, WNOHANG) != pid) return false;
  e = Ending{};
  e.ended = true;
  if (WIFEXITED(wstatus)) e.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) e.signal = WTERMSIG(wstatus);
  return true;
}

// Waits up to `limit_ms` for the child; a child still running then is
// killed and reported as not ended.
inline Ending wait_child(pid_t pid, int limit_ms) {
  Ending e;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!reap_child(pid, e)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      int wstatus = 0;
      ::waitpid(pid, &wstatus, 0);
      return Ending{};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return e;
}

}  // namespace reliability
