/*
 * Turns the text of a run trace into a Plan in one pass. Each line is split into time, kind and
 * fields, then handed to one PlanReader, which appends to the plan and remembers whether a file or
 * a hold is in progress. Line order therefore matters: an answer is tied to the bytes and actions
 * read before it. Malformed numbers may throw in the helpers; read_plan turns that into a failure
 * naming the line.
 */
#include "replay_plan.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace replay {

namespace {

constexpr std::uint8_t xon = 0x11;
constexpr std::uint8_t xoff = 0x13;

// Fails when the first word isn't a number or no kind follows. A |text| column with spaces in it
// becomes several fields, which does no harm since run_bytes stops after its counted bytes.
bool split_line(const std::string& text, TraceLine& line) {
  std::istringstream words(text);
  if (!(words >> line.time_us >> line.kind)) return false;
  for (std::string field; words >> field;) line.fields.push_back(field);
  return true;
}

// Exactly two hex digits are required up front because stoul alone would also accept "4x" (as 4),
// a sign or leading blanks.
bool hex_byte(const std::string& text, std::uint8_t& byte) {
  if (text.size() != 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
      !std::isxdigit(static_cast<unsigned char>(text[1]))) {
    return false;
  }
  byte = static_cast<std::uint8_t>(std::stoul(text, nullptr, 16));
  return true;
}

// Returns whether the field has this name, not its value; any value other than "1" reads as off.
bool modem_field(const std::string& field, const char* name, bool& value) {
  std::string prefix = std::string(name) + "=";
  if (field.rfind(prefix, 0) != 0) return false;
  value = field.substr(prefix.size()) == "1";
  return true;
}

ModemState modem_state(const TraceLine& line) {
  ModemState state;
  for (const std::string& field : line.fields) {
    // The || chain stops at the first name that matches. Unknown fields are ignored, and a line
    // the trace doesn't name stays off.
    modem_field(field, "CTS", state.cts) || modem_field(field, "DSR", state.dsr) ||
        modem_field(field, "RI", state.ri) || modem_field(field, "DCD", state.dcd);
  }
  return state;
}

// The names may be joined in one field: "framing,break" gives 0x08 | 0x10 = 0x18.
std::uint8_t error_bits(const std::string& names) {
  std::uint8_t bits = 0;
  if (names.find("overrun") != std::string::npos) bits |= 0x02;
  if (names.find("parity") != std::string::npos) bits |= 0x04;
  if (names.find("framing") != std::string::npos) bits |= 0x08;
  if (names.find("break") != std::string::npos) bits |= 0x10;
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
  // Only the last flow character counts: bytes 13 11 end with the sender released, 11 13 with it
  // stopped.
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
  int last_stop_ = -1;   // the latest action that asked ROVATEL to stop
  int hold_cause_ = -1;  // while ROVATEL is held: the action that held it
  // Copied from the holding action; read only while hold_cause_ is set.
  std::size_t hold_anchor_ = 0;
};

// A TX line records only its start and span, so the bytes' times are spread evenly between: 3
// bytes from 2000 over 2000 us get 2000, 3000 and 4000. A single byte takes the start time, which
// also avoids dividing by zero.
void PlanReader::add_expected(const std::string& bytes, std::int64_t first_us,
                              std::int64_t span_us) {
  std::size_t count = bytes.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t offset =
        count > 1 ? span_us * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(count - 1)
                  : 0;
    plan_.expected.push_back(
        ExpectedByte{static_cast<std::uint8_t>(bytes[i]), first_us + offset, in_body_});
  }
}

// Anchors the action to the last byte ROVATEL sent before it, or, while
// ROVATEL was held, to the action that held it.
void PlanReader::add_action(Action action) {
  if (hold_cause_ >= 0) {
    action.anchor = hold_anchor_;
    action.after_action = hold_cause_;
    action.delay_us = action.time_us - plan_.actions[static_cast<std::size_t>(hold_cause_)].time_us;
  } else {
    action.anchor = plan_.expected.size();
    std::int64_t since = plan_.expected.empty() ? plan_.open_us : plan_.expected.back().time_us;
    action.delay_us = action.time_us - since;
  }
  // An answer recorded inside a TX run precedes the interpolated time of the run's last byte: with
  // 2 bytes from 1000 over 1000 us, an RX at 1500 would get -500. It is played at once instead.
  if (action.delay_us < 0) action.delay_us = 0;
  bool stops = stops_the_sender(action);
  plan_.actions.push_back(action);
  // An index, not a pointer, since the vector may reallocate as actions are added.
  if (stops) last_stop_ = static_cast<int>(plan_.actions.size() - 1);
}

// False means the line is malformed. Kinds not handled here are accepted and leave the plan
// unchanged.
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
      add_action(
          Action{ActionKind::send, bytes, 0, {}, line.time_us, 0, -1, 0, flow_description(bytes)});
    }
  } else if (kind == "RX_ERROR") {
    std::uint8_t byte = 0;
    if (line.fields.size() < 2 || !hex_byte(line.fields[0], byte)) return false;
    add_action(Action{ActionKind::line_error,
                      std::string(1, static_cast<char>(byte)),
                      error_bits(line.fields[1]),
                      {},
                      line.time_us,
                      0,
                      -1,
                      0,
                      "RX_ERROR " + line.fields[0] + " " + line.fields[1]});
  } else if (kind == "MODEM") {
    std::string text = "MODEM";
    for (const std::string& field : line.fields) text += " " + field;
    add_action(Action{ActionKind::modem, "", 0, modem_state(line), line.time_us, 0, -1, 0, text});
  } else if (kind == "FILE_START") {
    in_body_ = true;
    std::size_t begin = plan_.expected.size();
    // A file starting where the previous body ended extends that body: bytes 1-2 and then byte 3
    // become one body [1, 4). Any byte sent between the files makes a new one.
    if (plan_.bodies.empty() || plan_.bodies.back().end != begin) {
      plan_.bodies.push_back(Body{begin, begin});
    }
  } else if (kind == "FILE_END") {
    in_body_ = false;
    if (!plan_.bodies.empty()) plan_.bodies.back().end = plan_.expected.size();
  } else if (kind == "FLOW_HELD") {
    // With no stopping action so far this stays -1, and later actions keep anchoring to the bytes.
    hold_cause_ = last_stop_;
    hold_anchor_ =
        hold_cause_ >= 0 ? plan_.actions[static_cast<std::size_t>(hold_cause_)].anchor : 0;
  } else if (kind == "FLOW_RELEASED") {
    hold_cause_ = -1;
  } else if (kind == "EXIT" && !line.fields.empty()) {
    plan_.exit_status = std::stoi(line.fields[0]);
  }
  return true;
}

}  // namespace

// Unlike read_plan, drops a line that can't be split instead of failing.
std::vector<TraceLine> read_trace_lines(std::istream& trace) {
  std::vector<TraceLine> lines;
  for (std::string text; std::getline(trace, text);) {
    TraceLine line;
    if (!text.empty() && text[0] != '#' && split_line(text, line)) lines.push_back(line);
  }
  return lines;
}

// Appends to `bytes` and ignores fields past the count. A count of zero fails, as does one larger
// than the fields present; a count or span that isn't a number throws.
bool run_bytes(const TraceLine& line, std::string& bytes, std::int64_t& span_us) {
  if (line.fields.size() < 2) return false;
  std::size_t count = std::stoul(line.fields[0]);
  span_us = std::stoll(line.fields[1]);
  if (line.fields.size() < 2 + count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t byte = 0;
    if (!hex_byte(line.fields[2 + i], byte)) return false;
    bytes.push_back(static_cast<char>(byte));
  }
  return count > 0;
}

bool read_plan(std::istream& trace, Plan& plan, std::string& error) {
  plan = Plan{};
  PlanReader reader(plan);
  std::string text;
  int number = 0;
  while (std::getline(trace, text)) {
    // Counted before headings and blank lines are skipped, so the error gives the line's place in
    // the trace.
    ++number;
    if (text.empty() || text[0] == '#') continue;
    TraceLine line;
    bool ok = false;
    try {
      ok = split_line(text, line) && reader.take(line);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) {
      // The plan keeps what was read before the bad line, so it is usable only when true is
      // returned.
      error = "line " + std::to_string(number) + " can't be read: " + text;
      return false;
    }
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

// The fraction is padded to six digits: 1000005 gives "1.000005 s".
std::string seconds_text(std::int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld s", static_cast<long long>(us / 1'000'000),
                static_cast<long long>(us % 1'000'000));
  return text;
}

}  // namespace replay
