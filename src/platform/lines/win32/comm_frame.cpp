/*
 * Writes a UART frame into a Win32 DCB and compares a block read back with what was asked.
 * apply_frame and refused_frame share the same conversion helpers, so a substituted value, such as
 * the rate used for a divisor of 0, is not mistaken for a refusal. apply_frame and
 * apply_own_flow_control set different fields and may run in either order.
 */
#include "platform/lines/win32/comm_frame.h"

namespace pc::internal {

namespace {

constexpr std::uint32_t rate_when_no_divisor = 9600;

BYTE parity_of(char parity) {
  switch (parity) {
    case 'O':
      return ODDPARITY;
    case 'E':
      return EVENPARITY;
    case 'M':
      return MARKPARITY;
    case 'S':
      return SPACEPARITY;
    default:
      return NOPARITY;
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

// Two stop bits with five data bits are one and a half, as on the chip.
BYTE stop_bits_of(const LineSettings& settings) {
  if (settings.stop_bits < 2) return ONESTOPBIT;
  return settings.data_bits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
}

DWORD rate_of(const LineSettings& settings) {
  // Other rates pass through unrounded, so the driver decides whether it can run them.
  return settings.rate_bps == 0 ? rate_when_no_divisor : settings.rate_bps;
}

std::string refused(const std::string& setting) {
  return "the device refused " + setting;
}

}  // namespace

void apply_frame(DCB& dcb, const LineSettings& settings) {
  // Win32 expects the structure's size here before the block is handed to it.
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = rate_of(settings);
  dcb.ByteSize = settings.data_bits;
  dcb.Parity = parity_of(settings.parity);
  dcb.StopBits = stop_bits_of(settings);
  dcb.fBinary = TRUE;
  dcb.fParity = settings.parity == 'N' ? FALSE : TRUE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  // If set, an error would stop all reads and writes until ClearCommError is called.
  dcb.fAbortOnError = FALSE;
}

void apply_own_flow_control(DCB& dcb, bool dtr, bool rts) {
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  // Sending is not to pause because of an XOFF from the driver's side.
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
}

std::string refused_frame(const DCB& set, const LineSettings& asked) {
  // The checks stop at the first mismatch: 110 bit/s with 7 data bits asked and 300 with 8 held
  // names only the rate.
  if (set.BaudRate != rate_of(asked)) {
    return refused("the rate of " + std::to_string(rate_of(asked)) + " bit/s");
  }
  if (set.ByteSize != asked.data_bits) {
    return refused(std::to_string(asked.data_bits) + " data bits");
  }
  if (set.Parity != parity_of(asked.parity)) return refused(parity_name(asked.parity));
  if (set.StopBits != stop_bits_of(asked)) {
    // Worded by the count asked for, so one and a half stop bits, asked for as 2 with 5 data bits,
    // are reported as 2.
    return refused(asked.stop_bits >= 2 ? "2 stop bits" : "1 stop bit");
  }
  return "";
}

ModemOutputs outputs_of(const DCB& dcb) {
  // Testing against DISABLE rather than for ENABLE makes the handshake and toggle modes count as
  // on.
  return ModemOutputs{dcb.fDtrControl != DTR_CONTROL_DISABLE,
                      dcb.fRtsControl != RTS_CONTROL_DISABLE};
}

}  // namespace pc::internal
