// The commands consume the receive buffer at --rate, as a machine tool
// would take what it is sent.
#include "remote_commands.h"

#include <fstream>
#include <iostream>

#include "remote_exit.h"
#include "remote_script.h"

namespace remote {

namespace {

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

int wait_step_ms(const Remote& r) {
  if (r.options.rate_bps <= 0) return 50;
  long ms = 1000 / r.options.rate_bps;
  return ms < 1 ? 1 : (ms > 50 ? 50 : static_cast<int>(ms));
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

}  // namespace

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

}  // namespace remote
