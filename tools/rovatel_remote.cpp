// rovatel-remote: plays a remote host or machine tool on the far end of a
// pty pair. It opens the pair, prints the path of the device end (and can
// link a path to it), waits for a program to open and configure that end,
// then runs a small script: send text, wait for text, capture what arrives
// to a file. What arrives goes through a small buffer that is consumed at a
// set rate, like a machine tool's, with XOFF sent when the buffer fills and
// XON when it has drained.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned char xon = 0x11;
constexpr unsigned char xoff = 0x13;

enum Exit { exit_done = 0, exit_usage = 1, exit_timeout = 2, exit_closed = 3, exit_overflow = 4 };

const char* usage_text = R"(usage: rovatel-remote [options] [command ...]

Opens a pty pair, prints the path of its device end on stdout, waits for a
program to open that end and put it in raw mode, then runs the commands (each
one argument, or one per line of --script) as a remote device would.

options:
  --link PATH      make PATH a symbolic link to the device end (removed at exit)
  --script FILE    read the commands from FILE, one per line; '#' starts a comment
  --rate N         consume received bytes at N bytes/s (default 0: at once)
  --buffer N       receive buffer of N bytes (default 256); bytes beyond are lost
  --xoff-at N      send XOFF when the buffer holds N bytes (default 3/4 of it)
  --xon-at N       send XON when it has drained to N bytes (default 1/4 of it)
  --no-flow        never send XON or XOFF
  --timeout S      seconds an expect waits, or a capture for its next byte (default 30)
  --linger S       after the script, seconds to wait for the other end to close (default 5)
  --quiet          no progress lines on stderr
  --help           this text

commands (TEXT takes \r \n \t \s (blank) \\ and \xHH):
  send TEXT                   send TEXT
  expect TEXT                 consume until TEXT has been seen
  capture FILE [until TEXT]   write what is consumed to FILE until TEXT (not
                              written) arrives, or until the line closes
  sleep MS                    pause (received bytes wait in the buffer)
  drain                       consume and drop what is waiting in the buffer
  wait-close                  consume and drop until the other end closes

exit status: 0 script done, 1 usage or setup error, 2 time-out, 3 the line
closed before the script ended, 4 bytes were lost because the buffer was full.
)";

using Clock = std::chrono::steady_clock;

struct Options {
  std::string link_path;
  std::string script_path;
  long rate_bps = 0;
  long buffer_size = 256;
  long xoff_at = -1;
  long xon_at = -1;
  bool flow = true;
  long timeout_s = 30;
  long linger_s = 5;
  bool quiet = false;
  std::vector<std::string> commands;
};

struct Remote {
  Options options;
  int master = -1;
  bool connected = false;
  bool closed = false;
  std::deque<unsigned char> buffer;
  bool xoff_sent = false;
  long lost = 0;
  long received = 0;
  long xoff_count = 0;
  long xon_count = 0;
  Clock::time_point last_consume = Clock::now();
  double consume_credit = 0;
};

volatile sig_atomic_t stop_signal = 0;
std::string link_to_remove;

void on_signal(int number) {
  stop_signal = number;
}

void log(const Remote& r, const std::string& line) {
  if (!r.options.quiet) std::cerr << "rovatel-remote: " << line << "\n";
}

[[noreturn]] void finish(const Remote& r, int status) {
  if (!link_to_remove.empty()) unlink(link_to_remove.c_str());
  if (r.lost > 0) {
    std::cerr << "rovatel-remote: " << r.lost << " bytes lost: the buffer was full\n";
    if (status == exit_done) status = exit_overflow;
  }
  std::exit(status);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 's':
        out += ' ';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void write_all(Remote& r, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && !r.closed) {
    ssize_t n = write(r.master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{r.master, POLLOUT, 0};
      poll(&p, 1, 50);
    } else {
      r.closed = true;
    }
  }
}

void send_flow(Remote& r, unsigned char c) {
  if (!r.options.flow) return;
  write_all(r, std::string(1, static_cast<char>(c)));
}

// The other end counts as connected once it has opened the device and put it
// in raw mode (no canonical input, no echo): sending earlier would be echoed
// or held for a line.
void check_connected(Remote& r) {
  if (r.connected) return;
  termios t{};
  if (tcgetattr(r.master, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0) {
    r.connected = true;
    log(r, "the other end opened the line");
  }
}

void take_input(Remote& r) {
  unsigned char chunk[4096];
  for (;;) {
    ssize_t n = read(r.master, chunk, sizeof chunk);
    if (n > 0) {
      r.received += n;
      for (ssize_t i = 0; i < n; ++i) {
        if (static_cast<long>(r.buffer.size()) < r.options.buffer_size) {
          r.buffer.push_back(chunk[i]);
        } else {
          ++r.lost;
        }
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // EIO (or end of file): every descriptor of the device end is closed.
    if (r.connected) {
      r.closed = true;
      log(r, "the other end closed the line");
    }
    return;
  }
}

void update_flow(Remote& r) {
  long level = static_cast<long>(r.buffer.size());
  if (!r.xoff_sent && level >= r.options.xoff_at) {
    send_flow(r, xoff);
    r.xoff_sent = true;
    ++r.xoff_count;
  } else if (r.xoff_sent && level <= r.options.xon_at) {
    send_flow(r, xon);
    r.xoff_sent = false;
    ++r.xon_count;
  }
}

// How many bytes the consumer may take now, at the configured rate.
long consume_allowance(Remote& r) {
  auto now = Clock::now();
  if (r.options.rate_bps <= 0) {
    r.last_consume = now;
    return static_cast<long>(r.buffer.size());
  }
  double elapsed_s = std::chrono::duration<double>(now - r.last_consume).count();
  r.last_consume = now;
  r.consume_credit += elapsed_s * static_cast<double>(r.options.rate_bps);
  // Idle time does not build up credit beyond a few bytes.
  if (r.consume_credit > 4 && r.buffer.empty()) r.consume_credit = 4;
  long whole = static_cast<long>(r.consume_credit);
  r.consume_credit -= static_cast<double>(whole);
  return whole;
}

// Waits for line events for at most `wait_ms`, then takes input and updates
// the flow state. Signals end the run.
void pump(Remote& r, int wait_ms) {
  if (stop_signal != 0) {
    log(r, "stopped by a signal");
    finish(r, exit_usage);
  }
  check_connected(r);
  pollfd p{r.master, POLLIN, 0};
  // Before the other end opens the device, the master may report a hang-up;
  // then only a short sleep helps.
  if (poll(&p, 1, wait_ms) > 0 && (p.revents & POLLHUP) && !r.connected) usleep(20000);
  check_connected(r);
  take_input(r);
  update_flow(r);
}

int wait_step_ms(const Remote& r) {
  if (r.options.rate_bps <= 0) return 50;
  long ms = 1000 / r.options.rate_bps;
  return ms < 1 ? 1 : (ms > 50 ? 50 : static_cast<int>(ms));
}

void wait_connected(Remote& r) {
  while (!r.connected) pump(r, 20);
}

// How --timeout counts: from the start of the command (expect), or from the
// last byte consumed (capture, which may run for a long time).
enum class TimeoutFrom { start, last_byte };

// Consumes bytes at the configured rate, handing each to `take` until it
// returns true. Returns 0 when done, else exit_timeout or exit_closed. The
// time-out counts only once the other end has opened the line.
template <typename Take>
int consume_until(Remote& r, Take take, TimeoutFrom from) {
  wait_connected(r);
  auto last_byte = Clock::now();
  consume_allowance(r);
  for (;;) {
    pump(r, wait_step_ms(r));
    long allowance = consume_allowance(r);
    while (allowance-- > 0 && !r.buffer.empty()) {
      unsigned char c = r.buffer.front();
      r.buffer.pop_front();
      if (from == TimeoutFrom::last_byte) last_byte = Clock::now();
      if (take(c)) {
        update_flow(r);
        return 0;
      }
    }
    update_flow(r);
    if (r.closed && r.buffer.empty()) return exit_closed;
    auto quiet_s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_byte);
    if (quiet_s.count() >= r.options.timeout_s) return exit_timeout;
  }
}

int run_send(Remote& r, const std::string& text) {
  wait_connected(r);
  // Let the other end finish setting up the line before the first bytes.
  pump(r, 100);
  log(r, "send \"" + printable(text) + "\"");
  write_all(r, text);
  return r.closed ? exit_closed : 0;
}

int run_expect(Remote& r, const std::string& text) {
  log(r, "expect \"" + printable(text) + "\"");
  std::string window;
  int status = consume_until(
      r,
      [&](unsigned char c) {
        window += static_cast<char>(c);
        if (window.size() > text.size()) window.erase(0, window.size() - text.size());
        return window == text;
      },
      TimeoutFrom::start);
  if (status == exit_timeout) log(r, "time-out waiting for \"" + printable(text) + "\"");
  return status;
}

int run_capture(Remote& r, const std::string& path, const std::optional<std::string>& until) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    std::cerr << "rovatel-remote: can't write " << path << "\n";
    return exit_usage;
  }
  log(r, "capture to " + path + (until ? " until \"" + printable(*until) + "\"" : ""));
  std::string pending;  // bytes that may begin the terminator
  long written = 0;
  int status = consume_until(
      r,
      [&](unsigned char c) {
        if (!until) {
          file.put(static_cast<char>(c));
          ++written;
          return false;
        }
        pending += static_cast<char>(c);
        if (pending == *until) return true;
        while (!pending.empty() && until->compare(0, pending.size(), pending) != 0) {
          file.put(pending[0]);
          ++written;
          pending.erase(0, 1);
        }
        return false;
      },
      TimeoutFrom::last_byte);
  // A terminator that never came whole: what was held back is data.
  if (status != 0) {
    file << pending;
    written += static_cast<long>(pending.size());
  }
  file.close();
  log(r, "captured " + std::to_string(written) + " bytes");
  if (!until && status == exit_closed) return 0;
  return status;
}

int run_wait_close(Remote& r) {
  log(r, "wait for the other end to close");
  while (!r.closed) {
    pump(r, 50);
    r.buffer.clear();
    update_flow(r);
  }
  return 0;
}

int run_sleep(Remote& r, long ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) pump(r, 10);
  return 0;
}

int run_drain(Remote& r) {
  pump(r, 0);
  r.buffer.clear();
  update_flow(r);
  return 0;
}

bool parse_number(const std::string& text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno == 0 && value >= 0;
}

// Splits "word rest" at the first blank.
std::pair<std::string, std::string> split_word(const std::string& line) {
  std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return {line, ""};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

// Checks a command without running it; returns an error text or "".
std::string check_command(const std::string& line) {
  auto [word, rest] = split_word(line);
  long n = 0;
  if (word == "send" || word == "expect") {
    if (!unescape(rest)) return "bad escape in: " + line;
    if (word == "expect" && rest.empty()) return "expect needs a text";
    return "";
  }
  if (word == "capture") {
    auto [path, tail] = split_word(rest);
    if (path.empty()) return "capture needs a file";
    if (tail.empty()) return "";
    auto [until_word, text] = split_word(tail);
    if (until_word != "until" || text.empty() || !unescape(text)) return "bad capture: " + line;
    return "";
  }
  if (word == "sleep") return parse_number(rest, n) ? "" : "sleep needs milliseconds";
  if (word == "wait-close" || word == "drain") return rest.empty() ? "" : "no argument expected";
  return "unknown command: " + line;
}

int run_command(Remote& r, const std::string& line) {
  auto [word, rest] = split_word(line);
  if (word == "send") return run_send(r, *unescape(rest));
  if (word == "expect") return run_expect(r, *unescape(rest));
  if (word == "sleep") {
    long ms = 0;
    parse_number(rest, ms);
    return run_sleep(r, ms);
  }
  if (word == "drain") return run_drain(r);
  if (word == "wait-close") return run_wait_close(r);
  auto [path, tail] = split_word(rest);
  std::optional<std::string> until;
  if (!tail.empty()) until = unescape(split_word(tail).second);
  return run_capture(r, path, until);
}

bool read_script(const std::string& path, std::vector<std::string>& commands) {
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    commands.push_back(line.substr(start));
  }
  return true;
}

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "rovatel-remote: " << message << "\n(rovatel-remote --help tells more)\n";
  std::exit(exit_usage);
}

long number_option(int argc, char** argv, int& i) {
  if (i + 1 >= argc) usage_error(std::string(argv[i]) + " needs a value");
  long value = 0;
  if (!parse_number(argv[++i], value)) usage_error(std::string(argv[i - 1]) + ": bad number");
  return value;
}

std::string text_option(int argc, char** argv, int& i) {
  if (i + 1 >= argc) usage_error(std::string(argv[i]) + " needs a value");
  return argv[++i];
}

Options parse_options(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (option == "--help") {
      std::cout << usage_text;
      std::exit(exit_done);
    } else if (option == "--link") {
      o.link_path = text_option(argc, argv, i);
    } else if (option == "--script") {
      o.script_path = text_option(argc, argv, i);
    } else if (option == "--rate") {
      o.rate_bps = number_option(argc, argv, i);
    } else if (option == "--buffer") {
      o.buffer_size = number_option(argc, argv, i);
    } else if (option == "--xoff-at") {
      o.xoff_at = number_option(argc, argv, i);
    } else if (option == "--xon-at") {
      o.xon_at = number_option(argc, argv, i);
    } else if (option == "--no-flow") {
      o.flow = false;
    } else if (option == "--timeout") {
      o.timeout_s = number_option(argc, argv, i);
    } else if (option == "--linger") {
      o.linger_s = number_option(argc, argv, i);
    } else if (option == "--quiet") {
      o.quiet = true;
    } else {
      usage_error("unknown option " + option);
    }
  }
  for (; i < argc; ++i) o.commands.push_back(argv[i]);
  if (!o.script_path.empty() && !read_script(o.script_path, o.commands)) {
    usage_error("can't read the script " + o.script_path);
  }
  if (o.buffer_size < 1) usage_error("--buffer must be at least 1");
  if (o.xoff_at < 0) o.xoff_at = o.buffer_size * 3 / 4;
  if (o.xon_at < 0) o.xon_at = o.buffer_size / 4;
  if (o.xon_at >= o.xoff_at) usage_error("--xon-at must be below --xoff-at");
  for (const auto& command : o.commands) {
    std::string error = check_command(command);
    if (!error.empty()) usage_error(error);
  }
  return o;
}

int open_pair(std::string& device_path) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const char* name = ptsname(master);
  if (name == nullptr) return -1;
  device_path = name;
  return master;
}

void make_link(const std::string& link_path, const std::string& device_path) {
  struct stat st {};
  if (lstat(link_path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) usage_error(link_path + " exists and is not a link");
    unlink(link_path.c_str());
  }
  if (symlink(device_path.c_str(), link_path.c_str()) != 0) {
    usage_error("can't link " + link_path + ": " + std::strerror(errno));
  }
  link_to_remove = link_path;
}

void install_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void linger(Remote& r) {
  if (!r.connected || r.closed) return;
  auto end = Clock::now() + std::chrono::seconds(r.options.linger_s);
  while (!r.closed && Clock::now() < end) {
    pump(r, 50);
    r.buffer.clear();
    update_flow(r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Remote r;
  r.options = parse_options(argc, argv);
  install_signals();
  std::string device_path;
  r.master = open_pair(device_path);
  if (r.master < 0) {
    std::cerr << "rovatel-remote: can't open a pty pair: " << std::strerror(errno) << "\n";
    return exit_usage;
  }
  if (!r.options.link_path.empty()) make_link(r.options.link_path, device_path);
  std::cout << device_path << std::endl;
  for (const auto& command : r.options.commands) {
    int status = run_command(r, command);
    if (status != 0) finish(r, status);
  }
  log(r, "script done; " + std::to_string(r.received) + " bytes received, XOFF sent " +
             std::to_string(r.xoff_count) + " times, XON " + std::to_string(r.xon_count) +
             " times");
  linger(r);
  finish(r, exit_done);
}
