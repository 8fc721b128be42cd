// src/sequence: the sequence language; it sees serial, config and dos.
// (scripts/check_layout.sh holds the include rules, README.md the map.)
//
// Carrying out a connect or disconnect sequence on the open serial port.
#pragma once

#include <cstdint>

#include "counted_string.h"

// Runs the sequence whose text is the CountedString at `text` (its length
// byte, followed by `capacity` character bytes); the text is not changed and
// nothing beyond its length, nor beyond its capacity, is read. `failed` is
// false when every command was carried out, true when the sequence ended
// early (a syntax error, a wait that failed, a receive error, or a "q" that
// saw its text); the report has then been written.
void run_sequence(std::uint16_t capacity, const std::uint8_t* text, bool& failed);

template <std::size_t N>
inline void run_sequence(const CountedString<N>& text, bool& failed) {
  run_sequence(static_cast<std::uint16_t>(N), &text.length, failed);
}
