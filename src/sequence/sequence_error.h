// The codes with which a running sequence ends early. The range of a code
// selects its report: below 10 a syntax error in the sequence text, 10 to 19
// a failed wait, 20 to 29 a communications error, above 50 no report at all.
#pragma once

#include <cstdint>

enum class SequenceError : std::uint16_t {
  missing_character = 1,
  invalid_character = 2,
  digit_expected = 3,
  number_too_large = 4,
  quote_expected = 5,
  match_failed = 11,
  error_text_seen = 12,  // a line sequence's error text (-e) came
  line_error = 21,
  watched_text_seen = 51,
};

inline constexpr std::uint16_t code_of(SequenceError error) {
  return static_cast<std::uint16_t>(error);
}

inline constexpr bool is_syntax_error(SequenceError error) {
  return code_of(error) < 10;
}
inline constexpr bool is_reported(SequenceError error) {
  return code_of(error) <= 50;
}
