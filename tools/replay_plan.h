// What rovatel-remote --replay plays, read from a run trace (ROVATEL_TRACE):
// the bytes ROVATEL sent, which the replay expects, and the far end's
// actions (bytes it sent, modem lines, line errors and breaks), each anchored
// to the expected bytes received before it plus the delay recorded after
// them.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace replay {

// What a trace can hold, and what the reader takes: times and spans of 0 to
// 100 days, runs of 1 to 16 bytes, lines of at most 20000 characters (a
// FILE_START of the longest name with every character escaped). A line
// beyond them is an error that names it. The plan costs 8 bytes of memory
// for each byte ROVATEL sent (the replay 8 more, for its arrival) and about
// 200 for each of the far end's events, so a trace takes at most about five
// times its own size in memory (a TX line of 16 bytes is at least 57
// characters).
inline constexpr std::int64_t longest_time_us = 100LL * 24 * 3600 * 1'000'000;
inline constexpr std::int64_t longest_run_bytes = 16;
inline constexpr std::size_t longest_line_chars = 20'000;

// One byte ROVATEL sent, with its time in the trace, in eight bytes: a
// trace may hold millions of them.
struct ExpectedByte {
  std::int64_t time_us : 48 = 0;  // up to longest_time_us
  std::uint64_t value : 8 = 0;
  std::uint64_t in_body : 1 = 0;  // between FILE_START and FILE_END
};
static_assert(sizeof(ExpectedByte) == 8);
static_assert(longest_time_us < (std::int64_t{1} << 47));

// Modem inputs of ROVATEL (the far end's outputs).
struct ModemState {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
  bool operator==(const ModemState&) const = default;
};

// What a pty shows: CTS, DSR and DCD on, RI off.
inline constexpr ModemState pty_modem_state{true, true, false, true};

enum class ActionKind : std::uint8_t { send, modem, line_error };

struct Action {
  ActionKind kind = ActionKind::send;
  std::string bytes;         // send: the bytes; line_error: the one byte
  std::uint8_t errors = 0;   // line_error: LSR error bits
  ModemState modem;          // modem: the state from now on
  std::int64_t time_us = 0;  // as recorded
  // Played once `anchor` expected bytes have been received (0: the line is
  // open), `delay_us` after the last of them arrived, or after action
  // `after_action` was played when that is set (>= 0): while the far end
  // held ROVATEL back (XOFF, CTS or DSR off), bytes still on their way count
  // for nothing.
  std::size_t anchor = 0;
  int after_action = -1;
  std::int64_t delay_us = 0;
  std::string description;  // "XOFF", "MODEM CTS=0 ...", for messages
};

// A run of the expected bytes that is one file's data (or several files
// back to back), as [begin, end) indices.
struct Body {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Plan {
  std::vector<ExpectedByte> expected;
  std::vector<Action> actions;
  std::vector<Body> bodies;
  std::int64_t open_us = 0;
  int exit_status = -1;  // the recorded EXIT, or -1
};

// One line of a trace: "T_US KIND FIELDS...".
struct TraceLine {
  std::int64_t time_us = 0;
  std::string kind;
  std::vector<std::string> fields;
};

// The lines of a trace, the heading and lines that can't be split skipped.
std::vector<TraceLine> read_trace_lines(std::istream& trace);
// The bytes of a TX or RX line: "N SPAN_US HH HH ... |text|".
bool run_bytes(const TraceLine& line, std::string& bytes, std::int64_t& span_us);

// Reads a trace; false with `error` naming the line that can't be read (its
// number and a printable excerpt of it).
bool read_plan(std::istream& trace, Plan& plan, std::string& error);

// Bytes for messages: printable ASCII as it is, control characters, DEL,
// bytes above 7Eh and the backslash as \xHH, so that nothing of them acts on
// the terminal.
std::string printable(std::string_view text);
// A byte for messages: "6c 'l'" or "0d".
std::string describe_byte(std::uint8_t byte);
// Microseconds as seconds for messages: "1.234567 s".
std::string seconds_text(std::int64_t us);

}  // namespace replay
