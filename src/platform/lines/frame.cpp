/*
 * Decodes a divisor and LCR into LineSettings and works out from those how long a frame lasts.
 * Timing goes by the divisor, since the rate in bit/s is rounded.
 */
#include "platform/lines/frame.h"

namespace pc {

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;

char parity_of(std::uint8_t lcr) {
  if ((lcr & lcr_parity_enable) == 0) return 'N';
  bool even = (lcr & lcr_even_parity) != 0;
  // With stick parity on, the even bit picks the constant level: set gives space, clear gives
  // mark.
  if ((lcr & lcr_stick_parity) != 0) return even ? 'S' : 'M';
  return even ? 'E' : 'O';
}

}  // namespace

LineSettings settings_from_registers(std::uint16_t divisor, std::uint8_t lcr) {
  LineSettings settings;
  settings.divisor = divisor;
  // Adding half the divisor rounds to nearest: 11 gives 115205 / 11 = 10473.
  settings.rate_bps = divisor == 0 ? 0 : (uart_clock_bps + divisor / 2) / divisor;
  settings.data_bits = static_cast<std::uint8_t>(5 + (lcr & lcr_word_length_mask));
  settings.parity = parity_of(lcr);
  settings.stop_bits = (lcr & lcr_two_stop_bits) != 0 ? 2 : 1;
  return settings;
}

std::int64_t frame_ns(const LineSettings& settings) {
  // Counted in half bits so that 1.5 stop bits stay whole: 8N1 makes 18 + 2 = 20, at divisor 12
  // 1,041,666 ns.
  std::int64_t half_bits = 2 * (1 + settings.data_bits + (settings.parity == 'N' ? 0 : 1));
  if (settings.stop_bits == 1) {
    half_bits += 2;
  } else {
    half_bits += settings.data_bits == 5 ? 3 : 4;
  }
  std::int64_t divisor = settings.divisor == 0 ? 65536 : settings.divisor;
  return half_bits * divisor * ns_per_s / (2 * std::int64_t{uart_clock_bps});
}

std::int64_t device_frame_ns(const LineSettings& settings) {
  constexpr std::uint16_t kept_rate_divisor = uart_clock_bps / 9600;
  if (settings.divisor != 0) return frame_ns(settings);
  LineSettings at_kept_rate = settings;
  at_kept_rate.divisor = kept_rate_divisor;
  return frame_ns(at_kept_rate);
}

bool same_settings(const LineSettings& a, const LineSettings& b) {
  // Large divisors can share a rounded rate (40000 and 40001 both give 3), so both fields are
  // compared.
  return a.rate_bps == b.rate_bps && a.divisor == b.divisor && a.data_bits == b.data_bits &&
         a.parity == b.parity && a.stop_bits == b.stop_bits;
}

}  // namespace pc
