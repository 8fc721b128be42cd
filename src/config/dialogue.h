// The configuration dialogue: every setting of the settings block at a
// prompt on the console, edited with a small line editor that reads keys
// without echo and echoes only what it accepts.
#pragma once

#include <cstddef>

#include "counted_string.h"

inline constexpr std::size_t answer_capacity = 255;
using Answer = CountedString<answer_capacity>;

// Reads one line of keys into `answer` (emptied first) up to Enter, then
// ends the console line. True when the answer is not empty.
bool read_field(Answer& answer);

// Prompts for the rate, parity, data bits, stop bits, port and flow control,
// each until the stored value is valid, then for the connect and disconnect
// sequences. Changes the settings block in memory only.
void configure_interactively();
