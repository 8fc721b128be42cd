/*
 * Turns the rate and frame asked of a UART into termios flags, and works out afterwards which of
 * them a driver did not keep. Both jobs go through apply_frame_settings: refused_setting applies
 * the request again to a copy of the settings read back, and whatever that changes was refused.
 * The functions alter only the record they are given, so passing it to the device and reading it
 * back are left to the caller.
 */
#include "platform/lines/tty/tty_settings.h"

namespace pc::internal {
namespace {

struct StandardSpeed {
  std::uint32_t rate_bps;
  speed_t speed;
};

constexpr StandardSpeed standard_speeds[] = {
    {50, B50},         {75, B75},         {110, B110},        {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},        {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},      {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},  {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}};

// The operands are unsigned, so the smaller is taken from the larger: 110 - 134 would wrap to
// 4294967272 instead of giving 24.
std::uint32_t distance(std::uint32_t a, std::uint32_t b) {
  return a > b ? a - b : b - a;
}

const StandardSpeed& nearest_speed(std::uint32_t rate_bps) {
  const StandardSpeed* best = &standard_speeds[0];
  for (const StandardSpeed& s : standard_speeds) {
    // The strict comparison lets the earlier, slower entry win a tie: 122 lies 12 from both 110
    // and 134 and gives 110. A rate above the table gives its last entry.
    if (distance(s.rate_bps, rate_bps) < distance(best->rate_bps, rate_bps)) best = &s;
  }
  return *best;
}

tcflag_t size_flag(std::uint8_t data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

tcflag_t parity_flags(char parity) {
  switch (parity) {
    case 'O':
      return PARENB | PARODD;
    case 'E':
      return PARENB;
    case 'M':
      // CMSPAR makes the parity bit constant, and PARODD then selects 1 (mark) rather than 0
      // (space).
      return PARENB | CMSPAR | PARODD;
    case 'S':
      return PARENB | CMSPAR;
    default:
      return 0;
  }
}

std::string parity_name(char parity) {
  switch (parity) {
    case 'O':
      return "odd parity";
    case 'E':
      return "even parity";
    case 'M':
      return "mark parity";
    case 'S':
      return "space parity";
    default:
      return "a frame without parity";
  }
}

std::string refused(const std::string& setting) {
  return "the device refused " + setting;
}

}  // namespace

void make_raw(termios& t) {
  // Input: no translation, no software flow control; breaks and bytes with
  // parity or framing errors arrive marked (PARMRK), never dropped or turned
  // into signals.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | IMAXBEL | IUCLC);
  t.c_iflag |= PARMRK | INPCK;
  // With output processing on, the driver could rewrite bytes, such as LF into CR LF.
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

void apply_frame_settings(termios& t, const LineSettings& settings) {
  if (settings.rate_bps != 0) {  // a divisor of 0 keeps the rate (B0 would hang up)
    speed_t speed = nearest_speed(settings.rate_bps).speed;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
  }
  // CSIZE is a field of several bits, so it is cleared first: CS7 or-ed over CS8 would still read
  // as CS8.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  t.c_cflag |= size_flag(settings.data_bits) | parity_flags(settings.parity);
  if (settings.stop_bits >= 2) t.c_cflag |= CSTOPB;
}

std::uint32_t nearest_standard_rate_bps(std::uint32_t rate_bps) {
  return nearest_speed(rate_bps).rate_bps;
}

std::string refused_setting(const termios& set, const LineSettings& asked, bool has_frame) {
  // Settings that were kept come through this second application unchanged. With a rate of 0 the
  // speeds are not touched, so no rate can be reported as refused.
  termios wanted = set;
  apply_frame_settings(wanted, asked);
  if (::cfgetospeed(&wanted) != ::cfgetospeed(&set) ||
      ::cfgetispeed(&wanted) != ::cfgetispeed(&set)) {
    // The text names the standard speed that was tried, not the exact request: 112 is reported as
    // 110.
    return refused("the rate of " + std::to_string(nearest_standard_rate_bps(asked.rate_bps)) +
                   " bit/s");
  }
  if (!has_frame) return "";
  tcflag_t differs = wanted.c_cflag ^ set.c_cflag;
  // Without parity the sense of parity (PARODD, CMSPAR) means nothing.
  tcflag_t parity_bits = (wanted.c_cflag & PARENB) != 0 ? PARENB | PARODD | CMSPAR : PARENB;
  // Only the first difference is reported, in the order data bits, parity, stop bits.
  if ((differs & CSIZE) != 0) return refused(std::to_string(asked.data_bits) + " data bits");
  if ((differs & parity_bits) != 0) return refused(parity_name(asked.parity));
  if ((differs & CSTOPB) != 0) return refused(asked.stop_bits >= 2 ? "2 stop bits" : "1 stop bit");
  return "";
}

}  // namespace pc::internal
