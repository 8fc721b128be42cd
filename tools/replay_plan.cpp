/*
 * Turns the text of a run trace into a Plan in one pass, and holds the small formatters that
 * messages use. read_plan takes the trace line by line: read_line bounds the length, split_line
 * cuts the words, and PlanReader::take adds to the plan according to the kind. PlanReader carries
 * state from line to line (the open file body, the latest stop, the current hold), so lines have
 * to reach it in trace order. Anchors are indices into the expected bytes gathered so far. The
 * first unreadable line ends the reading with an error.
 */
#include "replay_plan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string_view>

namespace replay {

namespace {

constexpr std::uint8_t xon = 0x11;
constexpr std::uint8_t xoff = 0x13;
// What an error shows of the line it names.
constexpr std::size_t excerpt_chars = 60;

// A decimal number of 0 to `most` (no sign, no blanks, nothing after it).
bool decimal(const std::string& text, std::int64_t most, std::int64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    // Tests before multiplying, so value can't overflow however long the text is. With most 255
    // and "256", value is 25 at the last digit and (255 - 6) / 10 is 24, so it is refused; "255"
    // gives 25 against 25 and passes.
    if (c < '0' || c > '9' || value > (most - (c - '0')) / 10) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool split_line(const std::string& text, TraceLine& line) {
  std::istringstream words(text);
  std::string time;
  if (!(words >> time >> line.kind) || !decimal(time, longest_time_us, line.time_us)) {
    return false;
  }
  // Appends, so the caller has to pass a fresh TraceLine. The |text| column of a TX or RX line
  // lands here too, split at its blanks; run_bytes ignores it.
  for (std::string field; words >> field;) line.fields.push_back(field);
  return true;
}

// Reads one line of at most longest_line_chars characters (its LF not
// counted); false at the end of the trace or, with `too_long` set, at a
// longer line, of which nothing more is read.
bool read_line(std::istream& trace, std::string& text, bool& too_long) {
  static char buffer[longest_line_chars + 2];
  too_long = false;
  trace.getline(buffer, sizeof buffer);
  std::streamsize got = trace.gcount();
  // A blank line still counts its LF in gcount, so zero together with eof means the end. A last
  // line without a LF has a count above zero and is returned.
  if (trace.bad() || (got == 0 && trace.eof())) return false;
  if (trace.fail() && !trace.eof()) {  // the buffer filled before a LF
    too_long = true;
    return false;
  }
  trace.clear(trace.rdstate() & ~std::ios::failbit);
  text.assign(buffer);
  // The buffer has room for one character more than the limit, so a line of 20001 characters
  // arrives without a failure and has to be caught here.
  if (text.size() > longest_line_chars) {
    too_long = true;
    return false;
  }
  return true;
}

// The start of a line for an error message.
std::string excerpt(const std::string& text) {
  // The cut counts characters before escaping, so the printed excerpt can be longer than 60.
  std::string_view start(text.data(), std::min(text.size(), excerpt_chars));
  return printable(start) + (text.size() > excerpt_chars ? "..." : "");
}

bool hex_byte(const std::string& text, std::uint8_t& byte) {
  // Two hex digits and nothing else: this keeps out signs and blanks that stoul would take, and
  // stoul can't throw after it.
  if (text.size() != 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
      !std::isxdigit(static_cast<unsigned char>(text[1]))) {
    return false;
  }
  byte = static_cast<std::uint8_t>(std::stoul(text, nullptr, 16));
  return true;
}

bool modem_field(const std::string& field, const char* name, bool& value) {
  std::string prefix = std::string(name) + "=";
  if (field.size() != prefix.size() + 1 || field.rfind(prefix, 0) != 0) return false;
  char level = field.back();
  value = level == '1';
  return level == '0' || level == '1';
}

// "CTS=1 DSR=1 RI=0 DCD=1": false on any other field.
bool modem_state(const TraceLine& line, ModemState& state) {
  // Fields may come in any order, and a line not named stays off. "CTS=2" fails its own test and
  // matches none of the other names, so the whole line is refused.
  for (const std::string& field : line.fields) {
    if (!modem_field(field, "CTS", state.cts) && !modem_field(field, "DSR", state.dsr) &&
        !modem_field(field, "RI", state.ri) && !modem_field(field, "DCD", state.dcd)) {
      return false;
    }
  }
  return true;
}

// "framing,break": the LSR bits of the names; 0 when one is unknown.
std::uint8_t error_bits(const std::string& names) {
  struct Name {
    std::string_view name;
    std::uint8_t bit;
  };
  static constexpr Name known[] = {
      {"overrun", 0x02}, {"parity", 0x04}, {"framing", 0x08}, {"break", 0x10}};
  std::uint8_t bits = 0;
  std::istringstream list(names);
  for (std::string name; std::getline(list, name, ',');) {
    const Name* found = std::find_if(std::begin(known), std::end(known),
                                     [&](const Name& n) { return n.name == name; });
    if (found == std::end(known)) return 0;
    bits |= found->bit;
  }
  return bits;
}

std::string flow_description(const std::string& bytes) {
  if (bytes == std::string(1, static_cast<char>(xoff))) return "XOFF";
  if (bytes == std::string(1, static_cast<char>(xon))) return "XON";
  return std::to_string(bytes.size()) + " bytes";
}

// Whether the far end's action asks ROVATEL to stop sending: an XOFF as
// the last flow character it sends, CTS or DSR off.
bool stops_the_sender(const Action& action) {
  if (action.kind == ActionKind::modem) return !action.modem.cts || !action.modem.dsr;
  if (action.kind != ActionKind::send) return false;
  // Only the last flow character counts: 13 11 in one run leaves the sender free, 11 13 stops it.
  std::size_t last =
      action.bytes.find_last_of(std::string{static_cast<char>(xon), static_cast<char>(xoff)});
  return last != std::string::npos && static_cast<std::uint8_t>(action.bytes[last]) == xoff;
}

class PlanReader {
 public:
  explicit PlanReader(Plan& plan) : plan_(plan) {}
  bool take(const TraceLine& line);

 private:
  void add_expected(const std::string& bytes, std::int64_t first_us, std::int64_t span_us);
  void add_action(Action action);

  Plan& plan_;
  bool in_body_ = false;
  // Indices, not pointers, because plan_.actions may reallocate as it grows.
  int last_stop_ = -1;   // the latest action that asked ROVATEL to stop
  int hold_cause_ = -1;  // while ROVATEL is held: the action that held it
  std::size_t hold_anchor_ = 0;
};

void PlanReader::add_expected(const std::string& bytes, std::int64_t first_us,
                              std::int64_t span_us) {
  std::size_t count = bytes.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Spreads the run's bytes evenly over its span: 3 bytes at 2000 with span 2000 get 2000, 3000
    // and 4000. A single byte takes the start time, which also avoids dividing by zero.
    std::int64_t offset =
        count > 1 ? span_us * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(count - 1)
                  : 0;
    plan_.expected.push_back(
        ExpectedByte{first_us + offset, static_cast<std::uint8_t>(bytes[i]), in_body_});
  }
}

// Anchors the action to the last byte ROVATEL sent before it, or, while
// ROVATEL was held, to the action that held it.
void PlanReader::add_action(Action action) {
  // With XOFF recorded at 2100 after two bytes and XON at 9100 during the hold, the XON gets
  // anchor 2 and a delay of 7000, even if a third byte was sent in between.
  if (hold_cause_ >= 0) {
    action.anchor = hold_anchor_;
    action.after_action = hold_cause_;
    action.delay_us = action.time_us - plan_.actions[static_cast<std::size_t>(hold_cause_)].time_us;
  } else {
    action.anchor = plan_.expected.size();
    std::int64_t since = plan_.expected.empty() ? plan_.open_us : plan_.expected.back().time_us;
    action.delay_us = action.time_us - since;
  }
  // A run's spread times can pass the time of an answer recorded after it: a last byte at 4000 and
  // an answer at 3500 would give -500.
  if (action.delay_us < 0) action.delay_us = 0;
  bool stops = stops_the_sender(action);
  plan_.actions.push_back(action);
  if (stops) last_stop_ = static_cast<int>(plan_.actions.size() - 1);
}

// False only for a line of a known kind with unreadable fields; kinds not handled here are passed
// over and return true.
bool PlanReader::take(const TraceLine& line) {
  const std::string& kind = line.kind;
  if (kind == "OPEN") {
    plan_.open_us = line.time_us;
  } else if (kind == "TX" || kind == "RX") {
    std::string bytes;
    std::int64_t span_us = 0;
    if (!run_bytes(line, bytes, span_us)) return false;
    if (kind == "TX") {
      add_expected(bytes, line.time_us, span_us);
    } else {
      // The anchor, after_action and delay given here are placeholders that add_action fills in.
      add_action(
          Action{ActionKind::send, bytes, 0, {}, line.time_us, 0, -1, 0, flow_description(bytes)});
    }
  } else if (kind == "RX_ERROR") {
    std::uint8_t byte = 0;
    if (line.fields.size() < 2 || !hex_byte(line.fields[0], byte)) return false;
    std::uint8_t errors = error_bits(line.fields[1]);
    if (errors == 0) return false;
    add_action(Action{ActionKind::line_error,
                      std::string(1, static_cast<char>(byte)),
                      errors,
                      {},
                      line.time_us,
                      0,
                      -1,
                      0,
                      "RX_ERROR " + line.fields[0] + " " + line.fields[1]});
  } else if (kind == "MODEM") {
    ModemState state;
    if (!modem_state(line, state)) return false;
    std::string text = "MODEM";
    for (const std::string& field : line.fields) text += " " + field;
    add_action(Action{ActionKind::modem, "", 0, state, line.time_us, 0, -1, 0, text});
  } else if (kind == "FILE_START") {
    in_body_ = true;
    std::size_t begin = plan_.expected.size();
    // A file starting where the last body ended extends that body: [1, 3) followed by one more
    // byte becomes [1, 4).
    if (plan_.bodies.empty() || plan_.bodies.back().end != begin) {
      plan_.bodies.push_back(Body{begin, begin});
    }
  } else if (kind == "FILE_END") {
    in_body_ = false;
    if (!plan_.bodies.empty()) plan_.bodies.back().end = plan_.expected.size();
  } else if (kind == "FLOW_HELD") {
    // Stays -1 when no action has asked for a stop; later actions are then anchored to bytes as
    // usual.
    hold_cause_ = last_stop_;
    hold_anchor_ =
        hold_cause_ >= 0 ? plan_.actions[static_cast<std::size_t>(hold_cause_)].anchor : 0;
  } else if (kind == "FLOW_RELEASED") {
    hold_cause_ = -1;
  } else if (kind == "EXIT" && !line.fields.empty()) {
    std::int64_t status = 0;
    if (!decimal(line.fields[0], 255, status)) return false;
    plan_.exit_status = static_cast<int>(status);
  }
  return true;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Escaping the backslash too keeps the output unambiguous: a literal \x1B in the trace shows
    // as \x5Cx1B, not as an escaped ESC.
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

std::vector<TraceLine> read_trace_lines(std::istream& trace) {
  std::vector<TraceLine> lines;
  std::string text;
  // Unlike read_plan, this drops lines that don't split, and a line that is too long ends the list
  // just as the end of the trace does.
  for (bool too_long = false; read_line(trace, text, too_long);) {
    TraceLine line;
    if (!text.empty() && text[0] != '#' && split_line(text, line)) lines.push_back(line);
  }
  return lines;
}

bool run_bytes(const TraceLine& line, std::string& bytes, std::int64_t& span_us) {
  std::int64_t count = 0;
  // The size test comes first, so size() - 2 can't wrap, and the limit on count keeps the cast and
  // the loop small.
  if (line.fields.size() < 2 || !decimal(line.fields[0], longest_run_bytes, count) || count == 0 ||
      !decimal(line.fields[1], longest_time_us, span_us) ||
      line.fields.size() - 2 < static_cast<std::size_t>(count)) {
    return false;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    std::uint8_t byte = 0;
    // In "3 0 41 42 |AB|" three fields follow the span, so the count passes, but |AB| is no hex
    // byte and the line is refused.
    if (!hex_byte(line.fields[2 + i], byte)) return false;
    bytes.push_back(static_cast<char>(byte));
  }
  return true;
}

bool read_plan(std::istream& trace, Plan& plan, std::string& error) {
  plan = Plan{};
  PlanReader reader(plan);
  std::string text;
  std::int64_t number = 1;
  bool too_long = false;
  // The number also counts blank and heading lines, so it matches an editor's. A line that is too
  // long leaves the loop before the increment, so the number is still its own.
  for (; read_line(trace, text, too_long); ++number) {
    if (text.empty() || text[0] == '#') continue;
    TraceLine line;
    if (!split_line(text, line) || !reader.take(line)) {
      error = "line " + std::to_string(number) + " can't be read: " + excerpt(text);
      return false;
    }
  }
  if (too_long) {
    error = "line " + std::to_string(number) + " is longer than a trace's lines (" +
            std::to_string(longest_line_chars) + " characters)";
    return false;
  }
  // Empty bodies (empty files) hold nothing to tolerate.
  std::erase_if(plan.bodies, [](const Body& b) { return b.begin == b.end; });
  return true;
}

std::string describe_byte(std::uint8_t byte) {
  char text[16];
  if (byte >= 0x20 && byte < 0x7F) {
    std::snprintf(text, sizeof text, "%02x '%c'", byte, byte);
  } else {
    std::snprintf(text, sizeof text, "%02x", byte);
  }
  return text;
}

std::string seconds_text(std::int64_t us) {
  char text[32];
  // The fraction is padded to six digits: 1000050 gives "1.000050 s".
  std::snprintf(text, sizeof text, "%lld.%06lld s", static_cast<long long>(us / 1'000'000),
                static_cast<long long>(us % 1'000'000));
  return text;
}

}  // namespace replay
