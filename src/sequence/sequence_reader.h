// The reader of the sequence language: takes command characters, three-digit
// numbers and quoted strings out of the text of the running sequence. There
// is no separate parsing pass; the interpreter reads one command, carries it
// out, then reads the next. Every error ends the whole sequence through
// fail_sequence, which never returns to the reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "counted_string.h"

// The state of the one running sequence.
struct RunningSequence {
  const std::uint8_t* chars = nullptr;  // the first character of the text
  std::uint8_t length = 0;              // never more than the text's capacity
  std::int16_t position = 0;            // 1-based index of the character read last
  std::uint16_t last_status = 0;        // status word of the latest take of m, q or f
};

inline RunningSequence running_sequence;

// Makes the CountedString at `text` (its length byte, then `capacity`
// characters) the running sequence, before its first character. A length
// byte larger than the capacity (a damaged settings block) is held to the
// capacity, so nothing past the text is ever read.
void start_reading(std::uint16_t capacity, const std::uint8_t* text);

// What follows a command character in the text.
enum class CommandArguments : std::uint8_t {
  none,
  number,         // D T B M Q
  string,         // m d
  two_strings,    // q
  send_string,    // the quote: the command character opens its own string
  not_a_command,  // anything else, the blank included
};

CommandArguments arguments_of(std::uint8_t command);

// Reads the whole text, each command with its arguments, without carrying
// any out: true when it is a valid sequence. Else the syntax error has been
// reported as running the sequence reports it when it gets there (the text
// up to the error, the marker, the report line).
bool sequence_is_valid(std::uint16_t capacity, const std::uint8_t* text);

template <std::size_t N>
inline bool sequence_is_valid(const CountedString<N>& text) {
  return sequence_is_valid(static_cast<std::uint16_t>(N), &text.length);
}

// The quoted string read last, its escapes replaced. Reading a quoted string
// first empties it. A string never outgrows it: each character it holds uses
// at least one character of a text of at most 255.
inline CountedString<255> quoted_text;

// Moves one character on and returns it; a text that ends here is
// missing_character.
std::uint8_t next_sequence_char();

// Exactly three decimal digits, 0 to 999; a non-digit is digit_expected at
// that character.
std::uint16_t read_number();

// A quote, any characters with backslash escapes, a closing quote; the
// string goes to quoted_text. The position rests on the closing quote.
void read_quoted();

// `bytes` as a quoted string of the language would write them: printable
// characters as they are, the quote and the backslash escaped, CR, LF, FF,
// BS and ESC as \r \n \f \b \e, every other byte as three digits (\017).
std::string written_with_escapes(std::string_view bytes);

// A text written as on the command line, without quotes: printable
// characters other than the blank and the backslash as they are, and the
// backslash escapes of a quoted string (\s for the blank, \r, \017, ...)
// for the rest. False for an empty text, a blank, a control character or
// a bad escape; `text` then holds what was read up to there.
bool read_plain_text(std::string_view written, CountedString<255>& text);
