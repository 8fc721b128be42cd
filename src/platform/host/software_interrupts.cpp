// BIOS 10h and 14h and DOS 21h as far as they travel in four register
// words: the dispatcher of pc::software_interrupt, on the host side (the
// serial BIOS programs the machine's UARTs through its face).
#include "platform/host/software_interrupts.h"

#include <array>

#include "platform/host/keys.h"
#include "platform/host/standard_streams.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "platform/program.h"

namespace pc {

namespace {

constexpr std::uint8_t int_video = 0x10;
constexpr std::uint8_t int_serial = 0x14;
constexpr std::uint8_t int_dos = 0x21;

constexpr std::uint8_t video_teletype = 0x0E;
constexpr std::uint8_t video_get_mode = 0x0F;
constexpr std::uint8_t video_mode_text80 = 0x03;
constexpr std::uint8_t video_columns = 80;

constexpr std::uint8_t serial_initialise = 0x00;
constexpr std::uint8_t serial_receive = 0x02;
constexpr std::uint8_t serial_timed_out = 0x80;
constexpr std::uint8_t serial_frame_bits = 0x1F;  // parity, stop and word bits, as in LCR
constexpr int serial_rate_shift = 5;
constexpr std::int64_t serial_receive_timeout_ns = 50'000'000;
// Divisors for the parameter byte's rates 110, 150, 300, 600, 1200, 2400, 4800, 9600.
constexpr std::array<std::uint16_t, 8> serial_divisors = {1047, 768, 384, 192, 96, 48, 24, 12};

constexpr std::uint8_t dos_key_without_echo = 0x08;
constexpr std::uint8_t dos_get_time = 0x2C;
constexpr std::uint8_t dos_end_process = 0x4C;
constexpr int end_of_input_status = 1;

void video_service(RegisterWords& words) {
  if (high_byte(words.ax) == video_get_mode) {
    words.ax = word_of(video_columns, video_mode_text80);
    words.bx = low_byte(words.bx);  // BH: page 0
  } else if (high_byte(words.ax) == video_teletype) {
    internal::console_write(low_byte(words.ax));
  }
}

void serial_initialise_port(Uart& uart, RegisterWords& words) {
  std::uint8_t parameters = low_byte(words.ax);
  std::uint16_t divisor = serial_divisors[parameters >> serial_rate_shift];
  uart.write(reg_lcr, lcr_dlab);
  uart.write(reg_data, low_byte(divisor));
  uart.write(reg_ier, high_byte(divisor));
  uart.write(reg_lcr, parameters & serial_frame_bits);
  std::uint8_t line_status = uart.read(reg_lsr);
  std::uint8_t modem_status = uart.read(reg_msr);
  words.ax = word_of(line_status, modem_status);
}

// Waits a short time for a byte; AL the byte, AH the line status, with bit
// 7 set when none came.
void serial_receive_character(Uart& uart, RegisterWords& words) {
  std::int64_t deadline = clock::now_ns() + serial_receive_timeout_ns;
  while ((uart.registers().lsr & lsr_data_ready) == 0 && clock::now_ns() < deadline) {
    machine::rest_until(deadline);
  }
  std::uint8_t line_status = uart.read(reg_lsr);
  if ((line_status & lsr_data_ready) == 0) {
    words.ax = word_of(line_status | serial_timed_out, low_byte(words.ax));
    return;
  }
  std::uint8_t byte = uart.take_received_byte();
  words.ax = word_of(line_status, byte);
}

void serial_service(RegisterWords& words) {
  if (words.dx > 1) return;
  int com = words.dx + 1;
  machine::ensure_attached(com);
  Uart& uart = machine::uart(com);
  uart.poll(clock::now_ns());
  if (high_byte(words.ax) == serial_initialise) {
    serial_initialise_port(uart, words);
  } else if (high_byte(words.ax) == serial_receive) {
    serial_receive_character(uart, words);
  }
}

void read_key_without_echo(RegisterWords& words) {
  std::uint8_t code = 0;
  if (!internal::read_key(code)) {
    internal::restore_terminal();
    internal::stderr_line("rovatel: end of input");
    end_process(end_of_input_status);
  }
  words.ax = word_of(high_byte(words.ax), code);
}

// DOS time; a reading that would repeat the previous one a second time
// waits for the clock's next hundredth first, so a loop on the clock does
// not spin, while a wait that begins right where the last one ended (a
// pause after a pause) starts at once.
bool have_last_reading = false;
std::int64_t last_reading_hundredths = 0;
bool last_reading_repeated = false;
unsigned long long readings = 0;

void get_time(RegisterWords& words) {
  ++readings;
  std::int64_t hundredths = clock::now_ns() / clock::ns_per_hundredth;
  bool repeats = have_last_reading && hundredths == last_reading_hundredths;
  if (repeats && last_reading_repeated && !machine::in_handler()) {
    machine::rest_until((hundredths + 1) * clock::ns_per_hundredth);
    hundredths = clock::now_ns() / clock::ns_per_hundredth;
    repeats = hundredths == last_reading_hundredths;
  }
  have_last_reading = true;
  last_reading_repeated = repeats;
  last_reading_hundredths = hundredths;
  std::int64_t of_day = hundredths % (clock::ns_per_day / clock::ns_per_hundredth);
  auto hundredth = static_cast<std::uint8_t>(of_day % 100);
  auto second = static_cast<std::uint8_t>(of_day / 100 % 60);
  auto minute = static_cast<std::uint8_t>(of_day / 6000 % 60);
  auto hour = static_cast<std::uint8_t>(of_day / 360000);
  words.cx = word_of(hour, minute);
  words.dx = word_of(second, hundredth);
}

void dos_service(RegisterWords& words) {
  switch (high_byte(words.ax)) {
    case dos_key_without_echo:
      read_key_without_echo(words);
      break;
    case dos_get_time:
      get_time(words);
      break;
    case dos_end_process:
      end_process(low_byte(words.ax));
    default:
      break;
  }
}

}  // namespace

namespace internal {
void reset_clock_reading() {
  have_last_reading = false;
  last_reading_repeated = false;
  readings = 0;
}

unsigned long long clock_readings() {
  return readings;
}
}  // namespace internal

void software_interrupt(std::uint8_t number, RegisterWords& words) {
  internal::call_boundary();
  if (number == int_video) {
    video_service(words);
  } else if (number == int_serial) {
    serial_service(words);
  } else if (number == int_dos) {
    dos_service(words);
  }
}

}  // namespace pc
