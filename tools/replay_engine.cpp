// rovatel-remote: plays a remote host or machine tool on the far end of a
// pty pair (or of an RFC 2217 connection on the loopback). It opens the
// pair, prints the path of the device end (and can link a path to it),
// waits for a program to open and configure that end, then runs a small
// script: send text, wait for text, capture what arrives to a file. What
// arrives goes through a small buffer that is consumed at a set rate, like
// a machine tool's, with XOFF sent when the buffer fills and XON when it has
// drained. With --replay it plays the far end of a recorded run trace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "replay_plan.h"
#include "telnet_server.h"

namespace {

constexpr unsigned char xon = 0x11;
constexpr unsigned char xoff = 0x13;

enum Exit {
  exit_done = 0,
  exit_usage = 1,
  exit_timeout = 2,
  exit_closed = 3,
  exit_overflow = 4,
  exit_mismatch = 5
};

const char* usage_text = R"(usage: rovatel-remote [options] [command ...]

Opens a pty pair, prints the path of its device end on stdout, waits for a
program to open that end and put it in raw mode, then runs the commands (each
one argument, or one per line of --script) as a remote device would.

options:
  --link PATH      make PATH a symbolic link to the device end (removed at exit)
  --rfc2217 PORT   instead of a pty, serve one connection of Telnet with COM port
                   control (RFC 2217) on 127.0.0.1:PORT (0: any free port); prints
                   rfc2217://127.0.0.1:PORT for ROVATEL_COM1
  --replay TRACE   play the far end of a run trace (ROVATEL_TRACE) instead of
                   commands: expect what ROVATEL sent, answer what the device did
  --any-data       with --replay: take any bytes as the file data
  --script FILE    read the commands from FILE, one per line; '#' starts a comment
  --rate N         consume received bytes at N bytes/s (default 0: at once)
  --buffer N       receive buffer of N bytes (default 256); bytes beyond are lost
  --xoff-at N      send XOFF when the buffer holds N bytes (default 3/4 of it)
  --xon-at N       send XON when it has drained to N bytes (default 1/4 of it)
  --no-flow        never send XON or XOFF
  --timeout S      seconds any wait may last: for the other end to open the line, an
                   expect, a capture or a replay for its next byte (default 30)
  --linger S       after the script, seconds to wait for the other end to close (default 5)
  --quiet          no progress lines on stderr
  --help           this text
  --version        the version, as rovatel's

commands (TEXT takes \r \n \t \s (blank) \\ and \xHH):
  send TEXT                   send TEXT
  expect TEXT                 consume until TEXT has been seen
  capture FILE [until TEXT]   write what is consumed to FILE until TEXT (not
                              written) arrives, or until the line closes
  sleep MS                    pause (received bytes wait in the buffer)
  drain                       consume and drop what is waiting in the buffer
  wait-close                  consume and drop until the other end closes

A replay answers each recorded answer of the device after the bytes that
came before it, plus the recorded delay; raises and drops the modem lines and
sends line errors and breaks as recorded (on a pty, which has none of them,
it says which events it can't play; --rfc2217 plays them). Under --any-data
the file data may differ: it ends where the bytes recorded after it arrive,
XOFF and XON inside it go by their offset in it, and those past a shorter
file are dropped, and said.

exit status: 0 script done, 1 usage or setup error, 2 time-out, 3 the line
closed before the script ended, 4 bytes were lost because the buffer was full,
5 the replay got other bytes than the trace holds.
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
  long rfc2217_port = -1;  // -1: a pty
  std::string replay_path;
  bool any_data = false;
  std::vector<std::string> commands;
};

struct Remote {
  Options options;
  int master = -1;    // the pty's master, or the accepted connection
  int listener = -1;  // --rfc2217: the listening socket
  replay::TelnetServer telnet;
  bool opened = false;  // the other end has opened the line (it may not have set it up)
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

// Writes bytes as they are (on a connection: Telnet already encoded). A
// line that takes nothing for --timeout counts as closed.
void write_raw(Remote& r, const std::string& bytes) {
  std::size_t done = 0;
  auto last_progress = Clock::now();
  while (done < bytes.size() && !r.closed) {
    ssize_t n = write(r.master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      last_progress = Clock::now();
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (Clock::now() - last_progress >= std::chrono::seconds(r.options.timeout_s)) {
        log(r, "the other end took nothing for " + std::to_string(r.options.timeout_s) + " s");
        r.closed = true;
        return;
      }
      pollfd p{r.master, POLLOUT, 0};
      poll(&p, 1, 50);
    } else {
      r.closed = true;
    }
  }
}

bool on_network(const Remote& r) {
  return r.options.rfc2217_port >= 0;
}

void write_all(Remote& r, const std::string& bytes) {
  write_raw(r, on_network(r) ? replay::TelnetServer::encode_data(bytes) : bytes);
}

void send_flow(Remote& r, unsigned char c) {
  if (!r.options.flow) return;
  write_all(r, std::string(1, static_cast<char>(c)));
}

// The other end counts as connected once it has opened the device and put it
// in raw mode (no canonical input, no echo): sending earlier would be echoed
// or held for a line.
void check_connected(Remote& r) {
  if (r.connected || on_network(r)) return;
  termios t{};
  if (tcgetattr(r.master, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0) {
    r.connected = true;
    log(r, "the other end opened the line");
  }
}

void keep_received(Remote& r, const std::string& data) {
  r.received += static_cast<long>(data.size());
  for (char c : data) {
    if (static_cast<long>(r.buffer.size()) < r.options.buffer_size) {
      r.buffer.push_back(static_cast<unsigned char>(c));
    } else {
      ++r.lost;
    }
  }
}

// The line's end: EIO or end of file on the device end once it was opened
// (a pty that was opened and closed before it was set up counts too), end
// of file on a connection.
void note_closed(Remote& r) {
  if (!r.connected && !r.opened) return;
  if (!r.connected) log(r, "the other end opened and closed the line");
  r.connected = true;
  r.closed = true;
  log(r, "the other end closed the line");
}

void take_input(Remote& r) {
  if (r.master < 0 || r.closed) return;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(r.master, chunk, sizeof chunk);
    if (n > 0) {
      std::string data(chunk, static_cast<std::size_t>(n));
      if (on_network(r)) {
        std::string answers;
        data.clear();
        r.telnet.take_in(std::string_view(chunk, static_cast<std::size_t>(n)), data, answers);
        if (!answers.empty()) write_raw(r, answers);
      }
      keep_received(r, data);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    note_closed(r);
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

// --rfc2217: takes the one connection when it comes within `wait_ms`.
void accept_connection(Remote& r, int wait_ms) {
  pollfd p{r.listener, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return;
  int fd = accept4(r.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  r.master = fd;
  r.opened = true;
  r.connected = true;
  close(r.listener);
  r.listener = -1;
  log(r, "the other end connected");
}

// Waits for line events for at most `wait_ms`, then takes input and updates
// the flow state. Signals end the run.
void pump(Remote& r, int wait_ms) {
  if (stop_signal != 0) {
    log(r, "stopped by a signal");
    finish(r, exit_usage);
  }
  if (r.master < 0) {  // --rfc2217 before the connection
    accept_connection(r, wait_ms);
    return;
  }
  check_connected(r);
  pollfd p{r.master, POLLIN, 0};
  int ready = poll(&p, 1, wait_ms);
  check_connected(r);
  // The master reports a hang-up only once the device end has been opened
  // and closed again: before it is set up, that is a line opened and closed.
  if (ready > 0 && (p.revents & POLLHUP) != 0 && !r.connected) {
    r.opened = true;
    note_closed(r);
  }
  take_input(r);
  update_flow(r);
}

int wait_step_ms(const Remote& r) {
  if (r.options.rate_bps <= 0) return 50;
  long ms = 1000 / r.options.rate_bps;
  return ms < 1 ? 1 : (ms > 50 ? 50 : static_cast<int>(ms));
}

// Waits, at most --timeout, for the other end to open the line; 0 when it
// did (it may have closed it again since), else exit_timeout.
int wait_connected(Remote& r) {
  auto start = Clock::now();
  while (!r.connected && !r.closed) {
    if (Clock::now() - start >= std::chrono::seconds(r.options.timeout_s)) {
      log(r, "the other end did not open the line within " + std::to_string(r.options.timeout_s) +
                 " s");
      return exit_timeout;
    }
    pump(r, 20);
  }
  return 0;
}

// How --timeout counts: from the start of the command (expect), or from the
// last byte consumed (capture, which may run for a long time).
enum class TimeoutFrom { start, last_byte };

// Consumes bytes at the configured rate, handing each to `take` until it
// returns true. Returns 0 when done, else exit_timeout or exit_closed. The
// time-out counts only once the other end has opened the line.
template <typename Take>
int consume_until(Remote& r, Take take, TimeoutFrom from) {
  if (int status = wait_connected(r); status != 0) return status;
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
  if (int status = wait_connected(r); status != 0) return status;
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

// Bounded like a capture: --timeout from the last byte received.
int run_wait_close(Remote& r) {
  log(r, "wait for the other end to close");
  if (int status = wait_connected(r); status != 0) return status;
  auto last_byte = Clock::now();
  long received = r.received;
  while (!r.closed) {
    pump(r, 50);
    r.buffer.clear();
    update_flow(r);
    if (r.received != received) {
      received = r.received;
      last_byte = Clock::now();
    }
    if (Clock::now() - last_byte >= std::chrono::seconds(r.options.timeout_s)) {
      log(r, "the other end did not close the line");
      return exit_timeout;
    }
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
    } else if (option == "--version") {
      std::cout << "rovatel-remote " ROVATEL_VERSION "\n";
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
    } else if (option == "--rfc2217") {
      o.rfc2217_port = number_option(argc, argv, i);
    } else if (option == "--replay") {
      o.replay_path = text_option(argc, argv, i);
    } else if (option == "--any-data") {
      o.any_data = true;
    } else {
      usage_error("unknown option " + option);
    }
  }
  for (; i < argc; ++i) o.commands.push_back(argv[i]);
  if (!o.replay_path.empty() && (!o.commands.empty() || !o.script_path.empty())) {
    usage_error("--replay takes no commands");
  }
  if (o.any_data && o.replay_path.empty()) usage_error("--any-data goes with --replay");
  if (o.rfc2217_port > 65535) usage_error("--rfc2217: bad port");
  if (o.rfc2217_port >= 0 && !o.link_path.empty()) usage_error("--link is for a pty");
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

// --rfc2217: a listening socket on 127.0.0.1; returns the value for
// ROVATEL_COM1.
std::string listen_on_loopback(Remote& r) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(r.options.rfc2217_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::cerr << "rovatel-remote: can't listen on 127.0.0.1:" << r.options.rfc2217_port << ": "
              << std::strerror(errno) << "\n";
    std::exit(exit_usage);
  }
  r.listener = fd;
  return "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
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

void linger_until_closed(Remote& r) {
  if (!r.connected || r.closed) return;
  auto end = Clock::now() + std::chrono::seconds(r.options.linger_s);
  while (!r.closed && Clock::now() < end) {
    pump(r, 50);
    r.buffer.clear();
    update_flow(r);
  }
}

// --- --replay: the far end of a recorded run ---

constexpr std::int64_t pending = -1;
constexpr std::int64_t skipped = -2;
// Under --any-data, file data followed by nothing ROVATEL sends before the
// device answers ends when the line has been quiet this long.
constexpr std::int64_t body_quiet_us = 500'000;

struct Replay {
  Remote& r;
  replay::Plan plan;
  Clock::time_point open_time;
  std::vector<std::int64_t> arrival_us;  // per expected byte: its arrival, pending or skipped
  std::vector<std::int64_t> played_us;   // per action: when played, pending or skipped
  std::size_t next = 0;                  // the next expected byte
  std::size_t next_action = 0;
  Clock::time_point last_progress;
  // --any-data: the body being received, the bytes that may begin the
  // bytes after it (terminator), and how much of it came.
  std::size_t next_body = 0;
  bool in_body = false;
  std::string terminator;
  std::string held;
  std::vector<std::int64_t> held_us;
  std::size_t body_received = 0;
  std::int64_t last_byte_us = 0;
};

std::int64_t replay_now_us(const Replay& p) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - p.open_time).count();
}

void replay_log(const Replay& p, const std::string& line) {
  log(p.r, "replay: " + line);
}

// A pty has no modem lines, line errors or break: what the trace holds of
// them beyond a pty's own state can't be played there.
bool playable(const Replay& p, const replay::Action& a) {
  if (on_network(p.r)) return true;
  if (a.kind == replay::ActionKind::line_error) return false;
  return a.kind != replay::ActionKind::modem || a.modem == replay::pty_modem_state;
}

void report_unplayable(const Replay& p) {
  std::string list;
  int count = 0;
  for (const replay::Action& a : p.plan.actions) {
    if (playable(p, a)) continue;
    ++count;
    list += (list.empty() ? "" : "; ") + a.description + " at " + replay::seconds_text(a.time_us);
  }
  if (count == 0) return;
  std::cerr << "rovatel-remote: replay on a pty: " << count
            << " recorded events can't be played (a pty has no modem lines, line errors or "
               "break; --rfc2217 plays them): "
            << list << "\n";
}

[[noreturn]] void replay_mismatch(Replay& p, std::uint8_t got) {
  std::int64_t now = replay_now_us(p);
  std::ostringstream line;
  line << "rovatel-remote: replay: byte " << p.next + 1 << " that ROVATEL sent differs at "
       << replay::seconds_text(now) << ": got " << replay::describe_byte(got);
  if (p.next < p.plan.expected.size()) {
    const replay::ExpectedByte& e = p.plan.expected[p.next];
    line << ", the trace has " << replay::describe_byte(e.value) << " (sent at "
         << replay::seconds_text(e.time_us) << ")";
  } else {
    line << ", beyond the " << p.plan.expected.size() << " bytes of the trace";
  }
  std::cerr << line.str() << "\n";
  finish(p.r, exit_mismatch);
}

const replay::Body& current_body(const Replay& p) {
  return p.plan.bodies[p.next_body];
}

// The bytes ROVATEL sent after the body up to the device's next answer:
// their arrival ends the body.
std::string terminator_after(const replay::Plan& plan, const replay::Body& body) {
  std::size_t stop = plan.expected.size();
  for (const replay::Action& a : plan.actions) {
    if (a.anchor > body.end && a.anchor < stop) stop = a.anchor;
  }
  for (const replay::Body& b : plan.bodies) {
    if (b.begin >= body.end && b.begin < stop) stop = b.begin;
  }
  std::string bytes;
  for (std::size_t i = body.end; i < stop; ++i) bytes += static_cast<char>(plan.expected[i].value);
  return bytes;
}

void enter_body(Replay& p) {
  p.in_body = true;
  p.terminator = terminator_after(p.plan, current_body(p));
  p.held.clear();
  p.held_us.clear();
  p.body_received = 0;
}

// A byte of the file data: it stands for the recorded byte at its offset;
// the last recorded byte stands for the body's end, whatever its length.
void take_body_byte(Replay& p, std::int64_t at_us) {
  const replay::Body& body = current_body(p);
  std::size_t index = body.begin + p.body_received++;
  if (index + 1 < body.end) p.arrival_us[index] = at_us;
  p.last_byte_us = at_us;
}

void end_body(Replay& p) {
  const replay::Body& body = current_body(p);
  std::size_t length = body.end - body.begin;
  for (std::size_t i = body.begin + std::min(p.body_received, length); i + 1 < body.end; ++i) {
    p.arrival_us[i] = skipped;
  }
  p.arrival_us[body.end - 1] = p.last_byte_us;
  if (p.body_received != length) {
    replay_log(p, "file data of " + std::to_string(p.body_received) + " bytes (the trace has " +
                      std::to_string(length) + ")");
  }
  p.next = body.end;
  p.in_body = false;
  ++p.next_body;
}

void take_terminator(Replay& p) {
  end_body(p);
  for (std::int64_t at_us : p.held_us) p.arrival_us[p.next++] = at_us;
  p.held.clear();
  p.held_us.clear();
}

// Under --any-data: bytes that may begin the terminator wait until they are
// known to be data or the terminator itself.
void take_any_data(Replay& p, std::uint8_t byte, std::int64_t at_us) {
  p.held += static_cast<char>(byte);
  p.held_us.push_back(at_us);
  if (!p.terminator.empty() && p.held == p.terminator) {
    take_terminator(p);
    return;
  }
  while (!p.held.empty() &&
         (p.terminator.empty() || p.terminator.compare(0, p.held.size(), p.held) != 0)) {
    take_body_byte(p, p.held_us.front());
    p.held.erase(0, 1);
    p.held_us.erase(p.held_us.begin());
  }
}

void take_replay_byte(Replay& p, std::uint8_t byte, std::int64_t at_us) {
  p.last_progress = Clock::now();
  if (p.r.options.any_data && !p.in_body && p.next_body < p.plan.bodies.size() &&
      p.next == current_body(p).begin) {
    enter_body(p);
  }
  if (p.in_body) {
    take_any_data(p, byte, at_us);
    return;
  }
  if (p.next >= p.plan.expected.size() || p.plan.expected[p.next].value != byte) {
    replay_mismatch(p, byte);
  }
  p.arrival_us[p.next++] = at_us;
  p.last_byte_us = at_us;
}

void play(Replay& p, const replay::Action& a) {
  Remote& r = p.r;
  if (!playable(p, a)) return;
  if (a.kind == replay::ActionKind::send) {
    write_all(r, a.bytes);
  } else if (on_network(r) && a.kind == replay::ActionKind::modem) {
    write_raw(r, replay::TelnetServer::notify_modem_state(a.modem));
  } else if (on_network(r) && a.kind == replay::ActionKind::line_error) {
    write_raw(r, replay::TelnetServer::notify_line_state(a.errors) +
                     replay::TelnetServer::encode_data(a.bytes));
  }
}

// The time from which the action's delay counts, pending (not known yet) or
// skipped (its anchor lay past the end of shorter file data).
std::int64_t anchor_time_us(const Replay& p, const replay::Action& a) {
  if (a.after_action >= 0) return p.played_us[static_cast<std::size_t>(a.after_action)];
  if (a.anchor == 0) return 0;
  return p.arrival_us[a.anchor - 1];
}

// Plays every action that is due, in order; returns the ms until the next
// one is due (at most `longest_ms`).
int play_due_actions(Replay& p, int longest_ms) {
  while (p.next_action < p.plan.actions.size()) {
    const replay::Action& a = p.plan.actions[p.next_action];
    std::int64_t since = anchor_time_us(p, a);
    if (since == skipped) {
      replay_log(p, a.description + " recorded at " + replay::seconds_text(a.time_us) +
                        " dropped: it came inside the file data, past its end here");
      p.played_us[p.next_action++] = skipped;
      continue;
    }
    if (since == pending) return longest_ms;
    std::int64_t wait_us = since + a.delay_us - replay_now_us(p);
    if (wait_us > 0) {
      // A recorded pause of the device's own is no wait for the other end.
      p.last_progress = Clock::now();
      return static_cast<int>(std::min<std::int64_t>(longest_ms, wait_us / 1000 + 1));
    }
    play(p, a);
    p.played_us[p.next_action++] = replay_now_us(p);
    p.last_progress = Clock::now();
  }
  return longest_ms;
}

bool replay_complete(const Replay& p) {
  return p.next == p.plan.expected.size() && !p.in_body && p.next_action == p.plan.actions.size();
}

std::string awaited(const Replay& p) {
  if (p.next < p.plan.expected.size()) {
    const replay::ExpectedByte& e = p.plan.expected[p.next];
    return "byte " + std::to_string(p.next + 1) + " of " + std::to_string(p.plan.expected.size()) +
           " (" + replay::describe_byte(e.value) + ", sent at " + replay::seconds_text(e.time_us) +
           ")";
  }
  return p.plan.actions[p.next_action].description + " (recorded at " +
         replay::seconds_text(p.plan.actions[p.next_action].time_us) + ")";
}

// Takes what came; ends the body on quiet or at the line's end; false when
// the line closed.
bool take_replay_input(Replay& p) {
  std::int64_t now = replay_now_us(p);
  while (!p.r.buffer.empty()) {
    std::uint8_t byte = p.r.buffer.front();
    p.r.buffer.pop_front();
    take_replay_byte(p, byte, now);
  }
  bool quiet = p.in_body && p.terminator.empty() && now - p.last_byte_us >= body_quiet_us;
  if (p.in_body && (quiet || p.r.closed)) {
    for (std::size_t i = 0; i < p.held.size(); ++i) take_body_byte(p, p.held_us[i]);
    p.held.clear();
    p.held_us.clear();
    end_body(p);
  }
  return !p.r.closed;
}

replay::Plan read_replay_plan(const std::string& path) {
  replay::Plan plan;
  std::ifstream file(path);
  std::string error;
  if (!file) usage_error("can't read the trace " + path);
  if (!replay::read_plan(file, plan, error)) usage_error(path + ": " + error);
  return plan;
}

int run_replay(Remote& r, replay::Plan plan) {
  Replay p{r, std::move(plan), {}, {}, {}, 0, 0, {}, 0, false, {}, {}, {}, 0, 0};
  p.arrival_us.assign(p.plan.expected.size(), pending);
  p.played_us.assign(p.plan.actions.size(), pending);
  report_unplayable(p);
  if (int status = wait_connected(r); status != 0) return status;
  p.open_time = p.last_progress = Clock::now();
  replay_log(p, std::to_string(p.plan.expected.size()) + " bytes to expect, " +
                    std::to_string(p.plan.actions.size()) + " events to play");
  while (!replay_complete(p)) {
    int wait_ms = play_due_actions(p, 20);
    if (replay_complete(p)) break;
    pump(r, wait_ms);
    bool open = take_replay_input(p);
    if (!open && p.next == p.plan.expected.size() && !p.in_body) break;
    if (!open) {
      std::cerr << "rovatel-remote: replay: the other end closed the line while waiting for "
                << awaited(p) << "\n";
      return exit_closed;
    }
    if (Clock::now() - p.last_progress >= std::chrono::seconds(r.options.timeout_s)) {
      std::cerr << "rovatel-remote: replay: nothing for " << r.options.timeout_s
                << " s while waiting for " << awaited(p) << "\n";
      return exit_timeout;
    }
  }
  replay_log(p, "every recorded byte came and every event was played");
  // Anything ROVATEL sends from here on is more than the trace holds; the
  // wait for its close is bounded like every other.
  auto end = Clock::now() + std::chrono::seconds(r.options.timeout_s);
  while (!r.closed && Clock::now() < end) {
    pump(r, 50);
    take_replay_input(p);
  }
  return exit_done;
}

}  // namespace

int main(int argc, char** argv) {
  Remote r;
  r.options = parse_options(argc, argv);
  install_signals();
  replay::Plan plan;
  if (!r.options.replay_path.empty()) {
    plan = read_replay_plan(r.options.replay_path);
    // What comes is all kept and checked; the replay's flow is the trace's.
    r.options.flow = false;
    r.options.buffer_size = std::numeric_limits<long>::max();
  }
  if (on_network(r)) {
    std::cout << listen_on_loopback(r) << std::endl;
  } else {
    std::string device_path;
    r.master = open_pair(device_path);
    if (r.master < 0) {
      std::cerr << "rovatel-remote: can't open a pty pair: " << std::strerror(errno) << "\n";
      return exit_usage;
    }
    if (!r.options.link_path.empty()) make_link(r.options.link_path, device_path);
    std::cout << device_path << std::endl;
  }
  if (!r.options.replay_path.empty()) finish(r, run_replay(r, std::move(plan)));
  for (const auto& command : r.options.commands) {
    int status = run_command(r, command);
    if (status != 0) finish(r, status);
  }
  log(r, "script done; " + std::to_string(r.received) + " bytes received, XOFF sent " +
             std::to_string(r.xoff_count) + " times, XON " + std::to_string(r.xon_count) +
             " times");
  linger_until_closed(r);
  finish(r, exit_done);
}
