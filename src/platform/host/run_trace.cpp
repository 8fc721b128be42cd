#include "platform/host/run_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/standard_streams.h"
#include "platform/host/trace_file.h"
#include "platform/lines/frame.h"
#include "platform/lines/visible_name.h"
#include "platform/machine/clock.h"
#include "platform/machine/signals.h"

namespace pc::run_trace {

namespace {

constexpr std::size_t run_capacity = 16;  // bytes on one line
constexpr std::int64_t ns_per_us = 1000;
constexpr std::int64_t write_period_ns = 1'000'000'000;
// When the machine rests, a write is due after a quarter of a second or 16 KiB. While it is busy,
// add_line_at waits for a full second or 1 MiB.
constexpr std::int64_t rest_write_period_ns = 250'000'000;
constexpr std::size_t rest_write_size = 16 * 1024;
constexpr std::size_t urgent_write_size = 1024 * 1024;
constexpr std::int64_t min_run_gap_us = 1000;

// Bytes of one direction close in time, gathered for one line.
struct ByteRun {
  bool sent = false;
  // Zero means no run is open; the other fields are then left over from the last one.
  std::size_t count = 0;
  std::int64_t first_us = 0;
  std::int64_t last_us = 0;
  std::uint8_t bytes[run_capacity] = {};
};

struct Trace {
  internal::TraceFile file = internal::no_trace_file;
  std::string path;
  // ROVATEL_TRACE's file, made when the run is about to open its line.
  bool pending = false;
  // The file the trace is (or, while pending, the earlier trace it will
  // replace): never data of the run.
  internal::FileIdentity identity;
  std::string kept;  // lines not written yet
  std::int64_t start_ns = 0;
  std::int64_t written_ns = 0;
  ByteRun run;
  // Two frames and a millisecond: bytes further apart start a new line.
  std::int64_t run_gap_us = 3083;
  std::int64_t command_start_us = 0;
  std::int64_t file_start_us = 0;
  std::int64_t held_start_us = 0;
  std::string held_by;
  std::int64_t line_hold_start_us = 0;  // the line's own hold (line_hold)
  std::string line_hold_by;
  std::int64_t line_held_since_us = 0;
};

Trace trace;

std::int64_t now_us() {
  return (clock::now_ns() - trace.start_ns) / ns_per_us;
}

// Names and texts as a name is shown: whatever could act on a terminal
// (controls, C1, bytes that are no UTF-8) as \xHH, so that every event
// stays on one line whatever a name or a sequence holds.
std::string escaped(std::string_view text) {
  return internal::visible_name(text);
}

void report_failure(const std::string& reason) {
  internal::stderr_line("rovatel: trace " + trace.path + ": " + reason + " (the run goes on)");
}

// Stops tracing for the rest of the run after one report.
void give_up(const std::string& reason) {
  report_failure(reason);
  if (trace.file != internal::no_trace_file) internal::close_trace_file(trace.file);
  trace.file = internal::no_trace_file;
  trace.kept.clear();
  on = false;
}

// A write that a break signal cuts short leaves the rest for the next
// write; the signal is acted on at the next platform-call boundary.
void write_kept() {
  std::size_t done = 0;
  while (done < trace.kept.size()) {
    std::string reason;
    long n = internal::write_trace_file(trace.file, trace.kept.data() + done,
                                        trace.kept.size() - done, reason);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      trace.kept.erase(0, done);
      return;
    } else {
      give_up(reason);
      return;
    }
  }
  trace.kept.clear();
  trace.written_ns = clock::now_ns();
}

// The time comes from the caller because a byte run is stamped with its first byte, which is
// earlier than now.
void add_line_at(std::int64_t us, std::string_view kind, std::string_view fields) {
  char stamp[32];
  // Right-aligned in ten places, enough for about 2.7 hours; longer times widen the column and
  // still fit the buffer.
  std::snprintf(stamp, sizeof stamp, "%10lld ", static_cast<long long>(us));
  trace.kept += stamp;
  trace.kept += kind;
  if (!fields.empty()) {
    trace.kept += ' ';
    trace.kept += fields;
  }
  trace.kept += '\n';
  bool overdue = clock::now_ns() - trace.written_ns >= write_period_ns;
  if (overdue || trace.kept.size() >= urgent_write_size) write_kept();
}

// "AT" sent with 1042 microseconds between the bytes gives the fields "2 1042 41 54 |AT|": count,
// span, hex, text.
void emit_run() {
  ByteRun& r = trace.run;
  if (r.count == 0) return;
  std::string fields = std::to_string(r.count) + ' ' + std::to_string(r.last_us - r.first_us);
  std::string text;
  constexpr const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < r.count; ++i) {
    const char hex[3] = {' ', digits[r.bytes[i] >> 4], digits[r.bytes[i] & 0x0F]};
    // The array has no terminating zero, so its length must be given.
    fields.append(hex, sizeof hex);
    bool printable = r.bytes[i] >= 0x20 && r.bytes[i] < 0x7F;
    text += printable ? static_cast<char>(r.bytes[i]) : '.';
  }
  fields += " |" + text + "|";
  // Closes the run before its line is added; the bytes are already copied into `fields`.
  r.count = 0;
  add_line_at(r.first_us, r.sent ? "TX" : "RX", fields);
}

// A line of its own: the byte run gathered so far comes first.
void add_line(std::string_view kind, std::string_view fields = {}) {
  emit_run();
  add_line_at(now_us(), kind, fields);
}

// The gap is measured from the last byte, so a steady stream stays one run until it holds 16. With
// a gap of 3083, a byte at 4083 joins one at 1000, and a byte at 4084 starts a new line.
void add_byte(bool sent, std::uint8_t byte) {
  ByteRun& r = trace.run;
  std::int64_t us = now_us();
  bool continues =
      r.count > 0 && r.sent == sent && r.count < run_capacity && us - r.last_us <= trace.run_gap_us;
  if (!continues) {
    emit_run();
    r.sent = sent;
    r.first_us = us;
  }
  r.bytes[r.count++] = byte;
  r.last_us = us;
}

std::string error_names(std::uint8_t errors) {
  struct Name {
    std::uint8_t bit;
    const char* name;
  };
  static constexpr Name names[] = {{lsr_overrun, "overrun"},
                                   {lsr_parity_error, "parity"},
                                   {lsr_framing_error, "framing"},
                                   {lsr_break, "break"}};
  std::string out;
  for (const Name& n : names) {
    if ((errors & n.bit) == 0) continue;
    if (!out.empty()) out += ',';
    out += n.name;
  }
  return out;
}

std::string settings_text(const LineSettings& s) {
  return std::to_string(s.rate_bps) + ' ' + std::to_string(s.data_bits) + s.parity +
         std::to_string(s.stop_bits);
}

// The first line of every trace: how an earlier trace is recognised.
constexpr std::string_view heading =
    "# ROVATEL run trace 1: T_US KIND FIELDS (man rovatel, RUN TRACE)\n";
constexpr std::string_view heading_mark = "# ROVATEL run trace ";

std::string elapsed_since(std::int64_t start_us) {
  return std::to_string(now_us() - start_us);
}

}  // namespace

void start_from_environment() {
  const char* path = std::getenv(environment_name);
  if (path == nullptr || *path == '\0') return;
  finish();
  trace = Trace{};
  trace.path = path;
  trace.pending = true;
  trace.start_ns = clock::now_ns();
  if (internal::file_begins_with(path, heading_mark))
    trace.identity = internal::identity_of_path(path);
}

void start_when_line_opens() {
  if (!trace.pending) return;
  std::int64_t start_ns = trace.start_ns;
  std::string path = trace.path;  // start() makes the record anew
  start(path);
  trace.start_ns = start_ns;
}

void start(const std::string& path) {
  finish();
  trace = Trace{};
  trace.path = path;
  std::string reason;
  trace.file = internal::create_trace_file(path, heading_mark, reason);
  if (trace.file == internal::no_trace_file) {
    report_failure(reason);
    return;
  }
  trace.identity = internal::identity_of(trace.file);
  trace.start_ns = clock::now_ns();
  trace.written_ns = trace.start_ns;
  on = true;
  // The heading is on disk at once: a trace cut short is still known as one.
  trace.kept = heading;
  write_kept();
}

bool pass_over_if_trace(std::string_view name, const struct stat& file) {
  return pass_over_if_trace(name,
                            internal::FileIdentity{true, static_cast<std::uint64_t>(file.st_dev),
                                                   static_cast<std::uint64_t>(file.st_ino)});
}

bool pass_over_if_trace_at(std::string_view name, const std::string& path) {
  if (!trace.identity.known) return false;
  return pass_over_if_trace(name, internal::identity_of_path(path));
}

bool pass_over_if_trace(std::string_view name, const internal::FileIdentity& file) {
  if (!internal::same_file(file, trace.identity)) return false;
  internal::stderr_line("rovatel: " + escaped(name) + ": the run's trace (" + environment_name +
                        "), passed over");
  return true;
}

void flush() {
  if (!on) return;
  emit_run();
  write_kept();
}

void finish() {
  trace.pending = false;
  // A finished trace is no longer this run's: a later file of the same
  // inode (the number is reused once the trace is gone) is data again.
  trace.identity = {};
  flush();
  if (!on) return;
  if (trace.file != internal::no_trace_file) internal::close_trace_file(trace.file);
  trace.file = internal::no_trace_file;
  on = false;
}

std::int64_t next_write_due_ns() {
  if (!on || trace.kept.empty()) return INT64_MAX;
  return trace.written_ns + rest_write_period_ns;
}

void flush_if_due() {
  if (!on) return;
  bool due = clock::now_ns() - trace.written_ns >= rest_write_period_ns ||
             trace.kept.size() >= rest_write_size;
  // A run of bytes still growing stays for its own line.
  if (due && !trace.kept.empty()) write_kept();
}

namespace {

void line_opened(int com, std::string_view path) {
  add_line("OPEN", "COM" + std::to_string(com) + ' ' + escaped(path));
}

void line_settings(const LineSettings& settings) {
  // At 9600 8N1 a frame lasts 1041666 ns: two are 2083 microseconds, and with the 1000 added the
  // gap is 3083, the value a trace starts with.
  trace.run_gap_us = 2 * frame_ns(settings) / ns_per_us + min_run_gap_us;
  add_line("SETTINGS", settings_text(settings));
}

void byte_received(std::uint8_t byte, std::uint8_t errors) {
  // A byte with errors gets its own line and ends the run before it, so the hex of a run shows
  // bytes received without errors.
  if (errors == 0) {
    add_byte(false, byte);
    return;
  }
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02x", byte);
  add_line("RX_ERROR", std::string(hex) + ' ' + error_names(errors));
}

void line_held(std::int64_t since_ns) {
  trace.line_held_since_us = (since_ns - trace.start_ns) / ns_per_us;
  add_line("LINE_HELD", "device");
}

void line_released() {
  add_line("LINE_RELEASED", "device " + elapsed_since(trace.line_held_since_us));
}

void line_hold(std::string_view reason) {
  if (reason.empty()) {
    add_line("FLOW_RELEASED", trace.line_hold_by + ' ' + elapsed_since(trace.line_hold_start_us));
    return;
  }
  trace.line_hold_by = escaped(reason);
  add_line("FLOW_HELD", trace.line_hold_by);
  trace.line_hold_start_us = now_us();
}

void modem_inputs(const ModemInputs& inputs) {
  // The parameter hides the namespace's own `on` inside the lambda.
  auto bit = [](bool on) { return on ? '1' : '0'; };
  std::string fields = std::string("CTS=") + bit(inputs.cts) + " DSR=" + bit(inputs.dsr) +
                       " RI=" + bit(inputs.ri) + " DCD=" + bit(inputs.dcd);
  add_line("MODEM", fields);
}

}  // namespace

void hear_line(const LineEvent& event) {
  if (!on) return;
  switch (event.kind) {
    case LineEventKind::opened:
      line_opened(event.com, event.text);
      break;
    case LineEventKind::settings:
      line_settings(event.settings);
      break;
    case LineEventKind::byte_sent:
      add_byte(true, event.byte);
      break;
    case LineEventKind::byte_received:
      byte_received(event.byte, event.errors);
      break;
    case LineEventKind::modem_output:
      add_line(event.text, event.level ? "1" : "0");
      break;
    case LineEventKind::modem_inputs:
      modem_inputs(event.inputs);
      break;
    case LineEventKind::hold:
      line_hold(event.text);
      break;
    case LineEventKind::stalled:
      line_held(event.since_ns);
      break;
    case LineEventKind::taking_again:
      line_released();
      break;
  }
}

void run_step(RunStep step, std::string_view detail, std::int64_t value) {
  if (!on) return;
  switch (step) {
    case RunStep::sequence_start:
      add_line("SEQUENCE", escaped(detail));
      break;
    case RunStep::sequence_end:  // its last command's end tells
      break;
    case RunStep::sequence_command_start:
      add_line("COMMAND_START", std::to_string(value) + ' ' + escaped(detail));
      trace.command_start_us = now_us();
      break;
    case RunStep::sequence_command_end:
      add_line("COMMAND_END", elapsed_since(trace.command_start_us) + ' ' + escaped(detail));
      break;
    case RunStep::file_start:
      add_line("FILE_START", escaped(detail));
      trace.file_start_us = now_us();
      break;
    case RunStep::file_end:
      add_line("FILE_END", std::to_string(value) + ' ' + elapsed_since(trace.file_start_us) + ' ' +
                               escaped(detail));
      break;
    case RunStep::flow_held:
      trace.held_by = escaped(detail);
      add_line("FLOW_HELD", trace.held_by);
      trace.held_start_us = now_us();
      break;
    case RunStep::flow_released:
      add_line("FLOW_RELEASED", trace.held_by + ' ' + elapsed_since(trace.held_start_us));
      break;
    case RunStep::data_sent:  // the bytes themselves are on the line's lines
      break;
  }
}

// Tests `on` itself and then finishes, so a further call here or to ended_by_signal adds no second
// ending.
void exit_status(int status) {
  if (!on) return;
  add_line("EXIT", std::to_string(status));
  finish();
}

void ended_by_signal(int signal_number) {
  if (!on) return;
  add_line("SIGNAL", std::to_string(signal_number));
  finish();
}

}  // namespace pc::run_trace
