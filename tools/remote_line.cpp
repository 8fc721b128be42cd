#include "remote_line.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string_view>

#include "remote_exit.h"

namespace remote {

namespace {

constexpr unsigned char xon = 0x11;
constexpr unsigned char xoff = 0x13;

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

bool takes_lines(const Remote& r) {
  return r.options.busy_after_line_ms > 0 || !r.options.prompt.empty() ||
         !r.options.line_answers.empty();
}

// A line device: a CR or a LF ends a line (a LF right after a CR ends the
// same one); the device is busy with it for --busy-after-line and drops
// what comes meanwhile.
bool taken_as_line_device(Remote& r, unsigned char c, Clock::time_point now) {
  bool same_line_end = c == '\n' && r.last_was_return;
  r.last_was_return = c == '\r';
  if (same_line_end) return true;
  if (now < r.busy_until) {
    ++r.dropped_while_busy;
    ++r.lost;
    return false;
  }
  if (c == '\r' || c == '\n') {
    r.busy_until = now + std::chrono::milliseconds(r.options.busy_after_line_ms);
    r.line_being_taken = true;
    ++r.lines_taken;
  }
  return true;
}

// What a console echoes of a byte it took: a line end as CR LF.
std::string echo_of(unsigned char c) {
  if (c == '\r' || c == '\n') return "\r\n";
  return std::string(1, static_cast<char>(c));
}

void keep_received(Remote& r, const std::string& data) {
  r.received += static_cast<long>(data.size());
  auto now = Clock::now();
  std::string echoed;
  for (char c : data) {
    auto byte = static_cast<unsigned char>(c);
    bool second_of_line_end = byte == '\n' && r.last_was_return;
    if (takes_lines(r) && !taken_as_line_device(r, byte, now)) continue;
    if (r.options.echo && !second_of_line_end) echoed += echo_of(byte);
    if (static_cast<long>(r.buffer.size()) < r.options.buffer_size) {
      r.buffer.push_back(byte);
    } else {
      ++r.lost;
    }
  }
  if (!echoed.empty()) write_all(r, echoed);
}

// The answer to the line just taken: its own (--answer-line) or the prompt.
const std::string& answer_to_line(const Remote& r) {
  for (const auto& [line, answer] : r.options.line_answers) {
    if (line == r.lines_taken) return answer;
  }
  return r.options.prompt;
}

// Once a line has been taken (its busy time over): the prompt.
void answer_taken_line(Remote& r) {
  if (!r.line_being_taken || Clock::now() < r.busy_until) return;
  r.line_being_taken = false;
  const std::string& answer = answer_to_line(r);
  if (!answer.empty()) write_all(r, answer);
}

// A wait ends when the line being taken is due to be answered.
int wait_within_busy_time(const Remote& r, int wait_ms) {
  if (!r.line_being_taken) return wait_ms;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(r.busy_until - Clock::now());
  long left_ms = left.count() + 1;
  if (left_ms < 0) left_ms = 0;
  return left_ms < wait_ms ? static_cast<int>(left_ms) : wait_ms;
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

}  // namespace

void log(const Remote& r, const std::string& line) {
  if (!r.options.quiet) std::cerr << "rovatel-remote: " << line << "\n";
}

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

void pump(Remote& r, int wait_ms) {
  if (stop_signal_number() != 0) {
    log(r, "stopped by a signal");
    finish(r, exit_usage);
  }
  if (r.master < 0) {  // --rfc2217 before the connection
    accept_connection(r, wait_ms);
    return;
  }
  check_connected(r);
  answer_taken_line(r);
  pollfd p{r.master, POLLIN, 0};
  int ready = poll(&p, 1, wait_within_busy_time(r, wait_ms));
  check_connected(r);
  // The master reports a hang-up only once the device end has been opened
  // and closed again: before it is set up, that is a line opened and closed.
  if (ready > 0 && (p.revents & POLLHUP) != 0 && !r.connected) {
    r.opened = true;
    note_closed(r);
  }
  take_input(r);
  answer_taken_line(r);
  update_flow(r);
}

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

void linger_until_closed(Remote& r) {
  if (!r.connected || r.closed) return;
  auto end = Clock::now() + std::chrono::seconds(r.options.linger_s);
  while (!r.closed && Clock::now() < end) {
    pump(r, 50);
    r.buffer.clear();
    update_flow(r);
  }
}

}  // namespace remote
