#include "config/dialogue.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_block.h"
#include "dos/interrupt_gateway.h"
#include "platform/dos_services.h"
#include "platform/pc.h"

namespace {

// DOS function 08h in AH: one key from standard input, without echo.
constexpr std::uint16_t dos_key_without_echo = 0x0800;

constexpr std::uint8_t key_extended = 0;  // a second code follows
constexpr std::uint8_t key_backspace = 8;
constexpr std::uint8_t key_tab = 9;
constexpr std::uint8_t key_enter = 13;
constexpr std::uint8_t first_printable = 32;
constexpr std::uint8_t last_printable = 126;
constexpr std::uint8_t blank = ' ';

constexpr std::string_view line_end = "\r\n";
constexpr std::string_view erase_echo = "\b \b";

// The text before and after the current value of a line-setting prompt.
struct Prompt {
  std::string_view before;
  std::string_view after;
};

constexpr Prompt baud_prompt = {"ENTER BAUD RATE (110,150,300,600,1200,2400,4800,9600) [", "] : "};
constexpr Prompt parity_prompt = {"ENTER PARITY N=None, O=Odd, E=Even (N,O,E) [", "] : "};
constexpr Prompt data_bits_prompt = {"ENTER NO OF DATA BITS (7,8) [", "] : "};
constexpr Prompt stop_bits_prompt = {"ENTER NO OF STOP BITS (1,2) [", "] : "};
constexpr Prompt port_prompt = {"ENTER COM PORT NO. (COM1,COM2) [COM", "] : COM"};
constexpr Prompt flow_control_prompt = {"ENTER FLOW CONTROL N=None X=XON/XOFF D=DTR/CTS (N,X,D) [",
                                        "] : "};

constexpr std::string_view clear_hint =
    "----ENTER \"<TAB><CR>\" TO CLEAR THE CONNECT/DISCONNECT SEQUENCES---";
constexpr std::string_view connect_heading = "ENTER CONNECT SEQUENCE (MAX ";
constexpr std::string_view disconnect_heading = "ENTER DISCONNECT SEQUENCE (MAX ";
constexpr std::string_view heading_end = " CHARS)";

void write(std::string_view text) {
  pc::dos::write_stdout(text);
}

std::uint8_t read_key() {
  interrupt_registers.ax = dos_key_without_echo;
  interrupt_registers.bx = 0;
  interrupt_registers.cx = 0;
  interrupt_registers.dx = 0;
  call_interrupt(interrupt_dos);
  return pc::low_byte(interrupt_registers.ax);
}

bool is_answer_character(std::uint8_t key) {
  return key == key_tab || (key >= first_printable && key <= last_printable);
}

void erase_last(Answer& answer) {
  if (answer.length == 0) return;
  --answer.length;
  write(erase_echo);
}

void append_echoed(Answer& answer, std::uint8_t key) {
  if (append_char(answer, key)) pc::dos::write_stdout_byte(key);
}

void write_prompt(const Prompt& prompt, std::string_view value) {
  write(prompt.before);
  write(value);
  write(prompt.after);
}

std::string_view value_of(const std::uint8_t* field, std::size_t size) {
  return {reinterpret_cast<const char*>(field), size};
}

// Character k of the rate becomes character k of the answer, or a blank
// where the answer is shorter; the rest of the answer is dropped.
void store_baud(const Answer& answer) {
  for (std::size_t k = 0; k < rate_text_size; ++k) {
    config_block.baud[k] = k < answer.length ? answer.chars[k] : blank;
  }
}

// The prompt repeats until the stored rate is one of the rate texts.
void ask_baud(Answer& answer) {
  do {
    write_prompt(baud_prompt, value_of(config_block.baud, rate_text_size));
    if (read_field(answer)) store_baud(answer);
  } while (!valid_baud());
}

// A one-character setting takes the first character of a non-empty answer;
// the prompt repeats until the stored character is in the setting's set.
void ask_character(const Prompt& prompt, std::uint8_t& field, bool (*valid)(std::uint8_t),
                   Answer& answer) {
  do {
    write_prompt(prompt, value_of(&field, 1));
    if (read_field(answer)) field = answer.chars[0];
  } while (!valid(field));
}

bool is_lone_tab(const Answer& answer) {
  return answer.length == 1 && answer.chars[0] == key_tab;
}

void write_sequence_prompt(std::string_view heading, std::uint16_t capacity,
                           std::string_view current) {
  write(heading);
  write(std::to_string(capacity));
  write(heading_end);
  write(line_end);
  write("[");
  write(current);
  write("] : ");
  write(line_end);
}

// The sequence as stored, held to its capacity: a length byte beyond it (a
// damaged settings block) must not lead past its characters.
template <std::size_t N>
std::string_view stored_sequence(const CountedString<N>& sequence) {
  std::size_t length = sequence.length < N ? sequence.length : N;
  return {reinterpret_cast<const char*>(sequence.chars), length};
}

// A lone TAB empties the sequence and asks again; any other non-empty answer
// replaces it, cut at its capacity.
template <std::size_t N>
void ask_sequence(std::string_view heading, CountedString<N>& sequence, Answer& answer) {
  do {
    write_sequence_prompt(heading, N, stored_sequence(sequence));
    if (!read_field(answer)) return;
    if (is_lone_tab(answer)) {
      make_empty(sequence);
    } else {
      copy_limited(N, sequence, answer);
    }
  } while (is_lone_tab(answer));
}

void ask_line_settings(Answer& answer) {
  // Each answer is stored before it is tested, so an invalid one is shown
  // in the brackets of the repeated prompt.
  ask_baud(answer);
  ask_character(parity_prompt, config_block.parity, valid_parity, answer);
  ask_character(data_bits_prompt, config_block.data_bits, valid_data_bits, answer);
  ask_character(stop_bits_prompt, config_block.stop_bits, valid_stop_bits, answer);
  ask_character(port_prompt, config_block.port, valid_port, answer);
  ask_character(flow_control_prompt, config_block.flow_control, valid_flow_control, answer);
}

}  // namespace

bool read_field(Answer& answer) {
  make_empty(answer);
  for (std::uint8_t key = read_key(); key != key_enter; key = read_key()) {
    if (key == key_extended) {
      read_key();
    } else if (key == key_backspace) {
      erase_last(answer);
    } else if (is_answer_character(key)) {
      append_echoed(answer, key);
    }
  }
  write(line_end);
  return answer.length != 0;
}

void configure_interactively() {
  Answer answer;
  ask_line_settings(answer);
  write(clear_hint);
  write(line_end);
  ask_sequence(connect_heading, config_block.connect_sequence, answer);
  ask_sequence(disconnect_heading, config_block.disconnect_sequence, answer);
}
