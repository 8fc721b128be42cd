/*
 * Puts the banner on the screen character by character through the video BIOS, and progress
 * messages on standard output through DOS. The banner appears whatever run_state.verbose holds,
 * while progress messages need it set. Showing the banner leaves the shared interrupt_registers
 * changed.
 */
#include "driver/banner.h"

#include <array>
#include <string_view>

#include "dos/interrupt_gateway.h"
#include "driver/run_state.h"
#include "platform/dos_services.h"

namespace {

constexpr std::size_t banner_length = 79;

// Each banner code is kept doubled, so the banner never stands in the program
// file as plain text; the text below exists only while compiling.
consteval std::array<std::uint8_t, banner_length> doubled_codes(std::string_view text) {
  std::array<std::uint8_t, banner_length> codes{};
  for (std::size_t k = 0; k < banner_length; ++k) {
    // Doubling fits a byte only for codes below 0x80: 'R', 0x52, is kept as 0xA4 and show_banner
    // shifts it back.
    codes[k] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[k]) << 1);
  }
  return codes;
}

constinit std::array<std::uint8_t, banner_length> banner_text = doubled_codes(
    "ROVATEL - sends files and text out of a serial port, with scripted sequences.\r\n");

constexpr std::uint16_t video_get_mode = 0x0F00;
constexpr std::uint16_t video_teletype = 0x0E00;
constexpr std::uint16_t page_byte = 0xFF00;

const char* progress_text(std::uint16_t code) {
  switch (code) {
    case progress_connecting:
      return "Trying to connect>\r\n";
    case progress_connected:
      return "Connected>\r\n";
    case progress_transmitted:
      return "transmitted>\r\n";
    case progress_standard_input:
      return "Standard input - ";
    case progress_disconnecting:
      return "Trying to disconnect>\r\n";
    case progress_disconnected:
      return "Disconnected>\r\n";
    default:
      return nullptr;
  }
}

}  // namespace

void show_banner() {
  interrupt_registers.ax = video_get_mode;
  call_interrupt(interrupt_video_bios);
  interrupt_registers.cx = 0;
  interrupt_registers.dx = 0;
  // Keeps the active page that the mode call returned in BH, where teletype output expects it, and
  // clears BL.
  interrupt_registers.bx &= page_byte;
  for (std::uint8_t code : banner_text) {
    interrupt_registers.ax = static_cast<std::uint16_t>(video_teletype + (code >> 1));
    call_interrupt(interrupt_video_bios);
  }
}

void show_progress(std::uint16_t code) {
  if (!run_state.verbose) return;
  if (code < progress_connecting || code > progress_file) return;
  // The transmitted text closes a line that code 4 or 7 left open, so it takes no prefix:
  // "<ROVATEL: A.TXT - transmitted>".
  if (code != progress_transmitted) pc::dos::write_stdout("<ROVATEL: ");
  if (code == progress_file) {
    pc::dos::write_stdout(as_view(run_state.current_name));
    pc::dos::write_stdout(" - ");
    return;
  }
  const char* text = progress_text(code);
  if (text != nullptr) pc::dos::write_stdout(text);
}
