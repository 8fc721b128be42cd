#include "replay_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "remote_exit.h"
#include "remote_options.h"
#include "telnet_server.h"

namespace remote {

namespace {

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

// What play_due_actions returns for a recorded pause that --timeout does
// not allow.
constexpr int pause_beyond_timeout = -1;

// Plays every action that is due, in order; returns the ms until the next
// one is due (at most `longest_ms`), or pause_beyond_timeout.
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
      // A recorded pause of the device's own is no wait for the other end,
      // but --timeout bounds it as it bounds every wait.
      if (a.delay_us > std::int64_t{p.r.options.timeout_s} * 1'000'000) return pause_beyond_timeout;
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

}  // namespace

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
    if (wait_ms == pause_beyond_timeout) {
      const replay::Action& a = p.plan.actions[p.next_action];
      std::cerr << "rovatel-remote: replay: the device's pause of "
                << replay::seconds_text(a.delay_us) << " before " << a.description
                << " (recorded at " << replay::seconds_text(a.time_us) << ") is longer than "
                << r.options.timeout_s << " s (--timeout)\n";
      return exit_timeout;
    }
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

}  // namespace remote
