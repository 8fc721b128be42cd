// The command line's options, one row each: the name, the form of its
// value, the values it takes, its lines in the usage, and where it goes.
// The command line is read through this table and the usage's option lines
// are written from it; the bash completion and the manual page are tested
// against it. An option is one row here plus the procedure it names.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "driver/option_actions.h"

struct OptionRow {
  // "-" and a letter; or a whole command line of its own ("--list").
  std::string_view name;
  // The value as the usage writes it right after the name ("RATE",
  // "N|O|E"); empty for an option without one.
  std::string_view form;
  // The values it takes, blank-separated; empty when the value is the
  // user's own (a sequence, a number) or there is none.
  std::string_view values;
  // Its lines in the usage, '\n' between them; empty: not listed there.
  std::string_view usage;
  // An option: acts on option_text. A whole command line: writes its
  // answer on standard output. The other one is null.
  OptionOutcome (*apply)();
  void (*answer)();
  // What the values are called in the line that lists them after an
  // invalid one ("rates" are 110 150 ...).
  std::string_view values_name = {};
  // Whether a text after the letter is a value the option takes, nothing
  // changed; null when any text is.
  bool (*reads_valid)(std::string_view value) = nullptr;
};

std::span<const OptionRow> option_rows();

// The option of that letter, or null.
const OptionRow* find_letter_option(std::uint8_t letter);

// True when `text` is an option of the table ("-" and a letter) with a
// value it takes: a name of the file list that reads so is an option put
// after the names.
bool reads_as_valid_option(std::string_view text);

// The row of a whole command line ("--help"), or null.
const OptionRow* find_lone_option(std::string_view argument);

inline bool is_lone(const OptionRow& row) {
  return row.answer != nullptr;
}

// The usage (--help) on standard output.
void write_usage();
