// What happens on a COM device's line, as the machine tells it to whoever
// observes the lines (the run trace, the run display): one record of the
// event and one call. A UART gets its observer when it is attached, as it
// gets its interrupt controller at reset; the board sends the events that
// are its own (a line opened, a hold the line names) through the same call.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/lines/line.h"

namespace pc {

enum class LineEventKind {
  opened,         // com, text (the path): the COM device's line is open
  settings,       // settings: rate and frame as they reached the line
  byte_sent,      // byte: handed to the line
  byte_received,  // byte, errors (LSR error bits): taken into RBR
  modem_output,   // name ("DTR", "RTS", "BREAK"), level: as it reached the line
  modem_inputs,   // inputs: the line's CTS, DSR, RI and DCD changed
  hold,           // text: the line itself holds the output, saying why; "" when it is over
  stalled,        // since_ns: no byte taken since then, the line naming no hold of its own
  taking_again,   // the line takes bytes again after a stall
};

// One event; only the fields its kind names are set.
struct LineEvent {
  LineEventKind kind = LineEventKind::opened;
  int com = 0;              // opened only
  std::string_view text{};  // the path (opened), the output's name, the hold's reason
  LineSettings settings{};
  ModemInputs inputs{};
  std::uint8_t byte = 0;
  std::uint8_t errors = 0;
  bool level = false;
  std::int64_t since_ns = 0;
};

using LineObserver = void (*)(const LineEvent& event);
// An observer that hears nothing (a UART tested on its own).
inline void ignore_line_event(const LineEvent&) {}

}  // namespace pc
