/*
 * Prints the global config_block as labelled lines on standard output and changes nothing in it.
 * write_settings_list calls the line writers in a fixed order; each one starts with
 * write_line_start, adds its value and closes with write_line_end. Fixed words go out through
 * write_stdout, while bytes from the block and the program's file name go through
 * write_stdout_name, which escapes control bytes.
 */
#include "driver/settings_list.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_block.h"
#include "platform/dos_services.h"

namespace {

struct CharacterMeaning {
  std::uint8_t value;
  std::string_view meaning;
};

// Matching is by exact byte, so a lower-case 'n' finds no entry and prints bare, as "parity: n".
constexpr CharacterMeaning parity_meanings[] = {{'N', "none"}, {'O', "odd"}, {'E', "even"}};
constexpr CharacterMeaning flow_meanings[] = {{'N', "none"}, {'X', "XON/XOFF"}, {'D', "DTR/CTS"}};

void write_line_start(std::string_view label) {
  pc::dos::write_stdout(label);
  pc::dos::write_stdout(": ");
}

void write_line_end() {
  pc::dos::write_stdout("\r\n");
}

// The view borrows the bytes, so they must outlive its use. The count alone sets its end: a 00h
// byte inside is kept and shows as \x00.
std::string_view as_text(const std::uint8_t* chars, std::size_t count) {
  return {reinterpret_cast<const char*>(chars), count};
}

// "300 " as 300; a block altered by other means shows what it holds.
void write_rate() {
  // Testing length before the index keeps baud[length - 1] in range: an all-blank field stops at 0
  // and prints an empty value.
  std::size_t length = rate_text_size;
  while (length > 0 && config_block.baud[length - 1] == ' ') --length;
  write_line_start("rate");
  pc::dos::write_stdout_name(as_text(config_block.baud, length));
  write_line_end();
}

// The character as held, and what it means when it is one of `meanings`.
template <std::size_t N>
void write_character(std::string_view label, std::uint8_t value,
                     const CharacterMeaning (&meanings)[N]) {
  write_line_start(label);
  pc::dos::write_stdout_name(as_text(&value, 1));
  for (const CharacterMeaning& m : meanings) {
    if (m.value != value) continue;
    pc::dos::write_stdout(" (");
    pc::dos::write_stdout(m.meaning);
    pc::dos::write_stdout(")");
  }
  write_line_end();
}

void write_plain_character(std::string_view label, std::uint8_t value) {
  write_line_start(label);
  pc::dos::write_stdout_name(as_text(&value, 1));
  write_line_end();
}

void write_port() {
  write_line_start("port");
  pc::dos::write_stdout("COM");
  pc::dos::write_stdout_name(as_text(&config_block.port, 1));
  write_line_end();
}

// The text as a run reads it: never beyond its capacity, whatever the
// length byte of a damaged block says.
template <std::size_t N>
void write_sequence(std::string_view label, const CountedString<N>& sequence) {
  write_line_start(label);
  // With a length byte of 200 and a smaller N, N characters are shown.
  std::size_t length = sequence.length < N ? sequence.length : N;
  if (length == 0) {
    pc::dos::write_stdout("(none)");
  } else {
    pc::dos::write_stdout_name(as_text(sequence.chars, length));
  }
  write_line_end();
}

void write_program_file() {
  write_line_start("file");
  std::string name = pc::dos::running_program_file();
  if (name.empty()) {
    pc::dos::write_stdout("not found (deleted or replaced since this run started)");
  } else {
    pc::dos::write_stdout_name(name);
  }
  write_line_end();
}

}  // namespace

// The tests compare the whole output, so a changed label, order or line end must be changed there
// too.
void write_settings_list() {
  write_program_file();
  write_rate();
  write_character("parity", config_block.parity, parity_meanings);
  write_plain_character("data bits", config_block.data_bits);
  write_plain_character("stop bits", config_block.stop_bits);
  write_port();
  write_character("flow control", config_block.flow_control, flow_meanings);
  write_sequence("connect sequence", config_block.connect_sequence);
  write_sequence("disconnect sequence", config_block.disconnect_sequence);
}
