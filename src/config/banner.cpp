#include "config/banner.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "dos/interrupt_gateway.h"

namespace {

constexpr std::size_t banner_length = 79;

// Each banner code is kept doubled, so the banner never stands in the program
// file as plain text; the text below exists only while compiling.
consteval std::array<std::uint8_t, banner_length> doubled_codes(std::string_view text) {
  std::array<std::uint8_t, banner_length> codes{};
  for (std::size_t k = 0; k < banner_length; ++k) {
    codes[k] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[k]) << 1);
  }
  return codes;
}

constinit std::array<std::uint8_t, banner_length> banner_text = doubled_codes(
    "ROVATEL - sends files and text out of a serial port, with scripted sequences.\r\n");

constexpr std::uint16_t video_get_mode = 0x0F00;
constexpr std::uint16_t video_teletype = 0x0E00;
constexpr std::uint16_t page_byte = 0xFF00;

}  // namespace

void show_banner() {
  interrupt_registers.ax = video_get_mode;
  call_interrupt(interrupt_video_bios);
  interrupt_registers.cx = 0;
  interrupt_registers.dx = 0;
  interrupt_registers.bx &= page_byte;
  for (std::uint8_t code : banner_text) {
    interrupt_registers.ax = static_cast<std::uint16_t>(video_teletype + (code >> 1));
    call_interrupt(interrupt_video_bios);
  }
}
