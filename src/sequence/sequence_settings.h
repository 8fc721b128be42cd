// The settings that sequence commands change. They hold for the rest of the
// program run: a value set by the connect sequence still holds in the
// disconnect sequence. Nothing in a run resets them.
#pragma once

#include <cstdint>

struct SequenceSettings {
  std::uint16_t match_timeout = 20;  // seconds, set by M, used by m
  std::uint16_t watch_timeout = 5;   // seconds, set by Q, used by q
  std::uint16_t dtr_drop_time = 5;   // tenths of a second, set by T, used by t
  std::uint16_t break_time = 2;      // tenths of a second, set by B, used by b
  bool echo_received = false;        // e on, E off; used by m, q and f
};

inline SequenceSettings sequence_settings;

// Every global of the sequence room (these settings, the running sequence,
// its quoted text and match window, the line watch, the open progress message)
// at its start value, as for a fresh program.
void reset_sequence_state();
