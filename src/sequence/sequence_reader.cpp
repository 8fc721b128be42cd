/*
 * Reads commands, numbers and quoted strings character by character out of a length-prefixed text,
 * and converts bytes to and from backslash escapes. start_reading must come first: it sets the
 * shared running_sequence, whose position next_sequence_char advances for the other readers.
 * Strings land in the shared quoted_text, so a later string replaces an earlier one. Syntax errors
 * leave through fail_sequence and unwind to a catch; sequence_is_valid has its own. The two
 * converters at the end touch none of this state, and read_plain_text signals a bad text by its
 * result.
 */
#include "sequence/sequence_reader.h"

#include "sequence/sequence_report.h"

namespace {

constexpr std::uint8_t quote = '"';
constexpr std::uint8_t backslash = '\\';
constexpr std::uint16_t largest_character_code = 255;

bool is_digit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

// The character an escape letter stands for; 0 with `known` false for a
// character that is no escape.
std::uint8_t escaped_character(std::uint8_t letter, bool& known) {
  known = true;
  switch (letter) {
    case 'r':
      return 13;
    case 'n':
      return 10;
    case 'f':
      return 12;
    case 's':
      return 32;
    case 'b':
      return 8;
    case 'e':
      return 27;
    case backslash:
      return backslash;
    case quote:
      return quote;
    default:
      known = false;
      return 0;
  }
}

// A backslash has been read: the escape behind it, as the character it puts
// into the string. A three-digit escape leaves the position on its third
// digit, where a value above 255 is reported.
std::uint8_t read_escape() {
  std::uint8_t letter = next_sequence_char();
  if (is_digit(letter)) {
    // Steps back so that read_number takes the first digit again with the other two: \065 gives
    // 65, and in \0651 the final 1 stays an ordinary character.
    --running_sequence.position;
    std::uint16_t code = read_number();
    // Must come before the cast, which would turn 256 into 0.
    if (code > largest_character_code) fail_sequence(SequenceError::number_too_large);
    return static_cast<std::uint8_t>(code);
  }
  bool known = false;
  std::uint8_t c = escaped_character(letter, known);
  if (!known) fail_sequence(SequenceError::invalid_character);
  return c;
}

}  // namespace

std::uint8_t next_sequence_char() {
  // Moves before checking, so when the text runs out the position is one past the last character.
  ++running_sequence.position;
  if (running_sequence.position > running_sequence.length) {
    fail_sequence(SequenceError::missing_character);
  }
  return running_sequence.chars[running_sequence.position - 1];
}

std::uint16_t read_number() {
  std::uint16_t value = 0;
  for (int digit = 0; digit < 3; ++digit) {
    std::uint8_t c = next_sequence_char();
    if (!is_digit(c)) fail_sequence(SequenceError::digit_expected);
    value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
  }
  return value;
}

void read_quoted() {
  make_empty(quoted_text);
  if (next_sequence_char() != quote) fail_sequence(SequenceError::quote_expected);
  for (;;) {
    std::uint8_t c = next_sequence_char();
    if (c == quote) return;
    // read_escape consumes an escaped quote, so the test above never takes it for the end of the
    // string.
    if (c == backslash) c = read_escape();
    append_char(quoted_text, c);
  }
}

void start_reading(std::uint16_t capacity, const std::uint8_t* text) {
  // The characters are not copied: the text must stay alive and unchanged while it is being read.
  running_sequence.chars = text + 1;
  // The cast loses nothing, since this branch needs a capacity below the length byte: capacity 61
  // with length byte 200 gives 61.
  running_sequence.length = text[0] <= capacity ? text[0] : static_cast<std::uint8_t>(capacity);
  running_sequence.position = 0;
  running_sequence.last_status = 0;
}

// Case matters: m and d take a string, M and D a number.
CommandArguments arguments_of(std::uint8_t command) {
  switch (command) {
    case '"':
      return CommandArguments::send_string;
    case 'r':
    case 'n':
    case 'R':
    case 'p':
    case 'P':
    case 't':
    case 'b':
    case 'f':
    case 'e':
    case 'E':
      return CommandArguments::none;
    case 'D':
    case 'T':
    case 'B':
    case 'M':
    case 'Q':
      return CommandArguments::number;
    case 'm':
    case 'd':
      return CommandArguments::string;
    case 'q':
      return CommandArguments::two_strings;
    default:
      return CommandArguments::not_a_command;
  }
}

namespace {

void read_arguments(CommandArguments arguments) {
  switch (arguments) {
    case CommandArguments::none:
      break;
    case CommandArguments::number:
      read_number();
      break;
    case CommandArguments::send_string:
      // The command character is itself the opening quote, which read_quoted expects to read;
      // without the step back, "AB" would fail at A.
      --running_sequence.position;
      read_quoted();
      break;
    case CommandArguments::string:
      read_quoted();
      break;
    case CommandArguments::two_strings:
      read_quoted();
      read_quoted();
      break;
    case CommandArguments::not_a_command:
      fail_sequence(SequenceError::invalid_character);
  }
}

}  // namespace

// Overwrites running_sequence and quoted_text, so it must not be called in the middle of running a
// sequence.
bool sequence_is_valid(std::uint16_t capacity, const std::uint8_t* text) {
  start_reading(capacity, text);
  try {
    while (running_sequence.position < running_sequence.length) {
      read_arguments(arguments_of(next_sequence_char()));
    }
  } catch (const SequenceEnded&) {
    return false;
  }
  return true;
}

std::string written_with_escapes(std::string_view bytes) {
  std::string written;
  for (char c : bytes) {
    auto byte = static_cast<std::uint8_t>(c);
    const char* letter = nullptr;
    switch (byte) {
      case 13:
        letter = "\\r";
        break;
      case 10:
        letter = "\\n";
        break;
      case 12:
        letter = "\\f";
        break;
      case 8:
        letter = "\\b";
        break;
      case 27:
        letter = "\\e";
        break;
      case backslash:
        letter = "\\\\";
        break;
      case quote:
        letter = "\\\"";
        break;
      default:
        break;
    }
    if (letter != nullptr) {
      written += letter;
    } else if (byte >= ' ' && byte <= '~') {
      written.push_back(c);
    } else {
      written += '\\';
      // Leading zeros are kept because a numeric escape needs exactly three digits: byte 15
      // becomes \015.
      written += static_cast<char>('0' + byte / 100);
      written += static_cast<char>('0' + byte / 10 % 10);
      written += static_cast<char>('0' + byte % 10);
    }
  }
  return written;
}

bool read_plain_text(std::string_view written, CountedString<255>& text) {
  make_empty(text);
  for (std::size_t i = 0; i < written.size(); ++i) {
    auto c = static_cast<std::uint8_t>(written[i]);
    if (c <= ' ' || c > '~') return false;
    if (c == backslash) {
      if (++i == written.size()) return false;
      auto letter = static_cast<std::uint8_t>(written[i]);
      if (is_digit(letter)) {
        // Here i is at the first digit, so \25 leaves two characters and is refused.
        if (written.size() - i < 3) return false;
        std::uint16_t code = 0;
        for (std::size_t k = 0; k < 3; ++k) {
          auto d = static_cast<std::uint8_t>(written[i + k]);
          if (!is_digit(d)) return false;
          code = static_cast<std::uint16_t>(code * 10 + (d - '0'));
        }
        if (code > largest_character_code) return false;
        c = static_cast<std::uint8_t>(code);
        // Stops on the third digit; the loop's own increment then moves past it.
        i += 2;
      } else {
        bool known = false;
        c = escaped_character(letter, known);
        if (!known) return false;
      }
    }
    // A text too long for the buffer is refused rather than cut short.
    if (!append_char(text, c)) return false;
  }
  return text.length > 0;
}
