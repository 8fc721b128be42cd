// platform/lines: the line backends, what is on the other side of an
// emulated UART's connector.
//
// This header is the room's face: the interface the UART model asks of a
// line, and open_line, which opens the backend a COM device's name chooses.
// The machine sees the backends through this header alone. Behind it: a
// POSIX tty (lines/tty), network lines to a serial device server
// (lines/net: tcp and rfc2217 with telnet_codec), and the frame timing they
// share (frame); the simulated remote end that only tests link is in
// platform/testing.
//
// The files here include the C++ and POSIX libraries, each other and the
// register names of uart_registers.h, never the machine, the host side or
// ROVATEL's code (scripts/check_layout.sh holds the rules, README.md draws
// the map).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/uart_registers.h"

namespace pc {

// Frame settings derived from the UART's divisor latch and LCR.
struct LineSettings {
  std::uint32_t rate_bps = 9600;  // 115200 / divisor (rounded); 0 when the divisor is 0
  std::uint16_t divisor = 12;
  std::uint8_t data_bits = 8;  // 5 to 8
  char parity = 'N';           // 'N', 'O', 'E', 'M' (mark), 'S' (space)
  std::uint8_t stop_bits = 1;  // 1 or 2 (1.5 for 5 data bits is reported as 2)
};

// Modem input lines as the remote end (or the device) drives them.
struct ModemInputs {
  bool cts = true;
  bool dsr = true;
  bool ri = false;
  bool dcd = true;
};

// Modem control outputs as the line shows them.
struct ModemOutputs {
  bool dtr = true;
  bool rts = true;
};

struct ReceivedByte {
  std::uint8_t value = 0;
  std::uint8_t errors = 0;  // the LSR bits of its line errors: lsr_overrun, lsr_parity_error,
                            // lsr_framing_error, lsr_break
};

// What a backend reports when it can no longer be used (device lost, EIO,
// hang-up, connection closed): the system's reason, for the stderr line.
struct LineFailure {
  bool failed = false;
  std::string reason;
};

class LineBackend {
 public:
  virtual ~LineBackend() = default;
  virtual void configure(const LineSettings& settings) = 0;
  // Output modem control and break, as the MCR and LCR bit 6 say.
  virtual void set_dtr(bool on) = 0;
  virtual void set_rts(bool on) = 0;
  virtual void set_break(bool on) = 0;
  // Hands one byte to the line (the end of the UART's shift register).
  virtual void transmit(std::uint8_t byte) = 0;
  // True once the line has taken every byte handed to it (a tty's output
  // queue is empty).
  virtual bool output_drained() = 0;
  // What holds the output back on the line's own side, as the held line
  // names it ("the server": a device server that asked us to stop or takes
  // no data); empty while nothing does.
  virtual std::string_view hold() { return {}; }
  // Takes one received byte if one is waiting.
  virtual bool receive(ReceivedByte& byte) = 0;
  virtual ModemInputs modem_inputs() = 0;
  // DTR and RTS as the line showed them when it was attached, so that the
  // UART's MCR starts from them; a line that shows none reads both on.
  virtual ModemOutputs modem_outputs_found() { return ModemOutputs{}; }
  // How many of the received bytes waiting in the line, counted from the one
  // receive() gives next, lead up to and include the last XON (11h) or XOFF
  // (13h) among them, compared on the frame's data bits (`data_mask`); 0 when
  // none waits. The UART takes those bytes at once instead of one a frame.
  virtual std::size_t bytes_through_last_flow_char(std::uint8_t /*data_mask*/) { return 0; }
  // A file descriptor that becomes readable when input (or a hang-up)
  // arrives, for resting in poll(); -1 when the backend has none.
  virtual int wait_fd() = 0;
  // On Windows, in place of wait_fd(): an event handle (a HANDLE) that is
  // signalled when input (or a failure) arrives; null when the backend has
  // none.
  virtual void* wait_handle() { return nullptr; }
  // Told when a rest found wait_fd() readable: the next receive() looks for
  // input. A look that found no more waits for the next such word (or for a
  // read that filled its chunk); a backend never reads on a timer.
  virtual void input_waiting() {}
  // On the real clock: the monotonic time (ns) of the line's own next look
  // at what wakes no descriptor (the modem inputs of a device that has
  // them), or -1 for none. `modem_lines_watched`: the run waits on the
  // modem inputs now (CTS and DSR), so they are looked at at their fast
  // period; otherwise slowly.
  virtual std::int64_t next_look_ns(bool /*modem_lines_watched*/) { return -1; }
  // For a backend driven by the virtual clock: the virtual time (ns) of its
  // next scripted event, or -1 when none is scheduled. Resting on the virtual
  // clock jumps to the earliest such time.
  virtual std::int64_t next_event_ns() { return -1; }
  // After the process was stopped and continued: puts back the modes the
  // program set (another program may have changed them meanwhile).
  virtual void put_modes_back() {}
  // Set when the line can no longer be used.
  virtual const LineFailure& failure() const = 0;
  // Gives everything found at attach back (termios, DTR, RTS, break), after
  // letting what was already written leave, within a bound.
  virtual void detach() = 0;
};

// How a line waits for a descriptor while it is being opened (the name
// look-up, the connect, a server's first answer): the machine's wait, which
// lets the signals through and acts on them (true when ready, false at the
// monotonic deadline). Until one is given, a plain poll().
using DescriptorWait = bool (*)(int fd, short events, std::int64_t deadline_ns);
void wait_for_descriptors_with(DescriptorWait wait);

// Where a line's remarks go that do not stop it (a stale lock file
// removed): the text without the "rovatel: COMn (path): " head, which the
// machine puts before it on stderr. Until one is given, stderr after
// "rovatel: ".
using LineNotice = void (*)(const std::string& text);
void tell_line_notices_to(LineNotice notice);

// Removes the lock files that this process's tty lines hold, with
// async-signal-safe calls only (paths prepared when the locks were taken):
// for a handler of a fatal signal, after the ports' settings are put back.
// Giving a line back removes its lock anyway; this is for the ways out that
// give nothing back.
void remove_line_locks();

// The device COMn is when its ROVATEL_COMn is unset: the machine's first
// and second serial ports as the host system names them (/dev/ttyS0 and
// /dev/ttyS1 on POSIX, \\.\COM1 and \\.\COM2 on Windows).
std::string default_device_name(int com);

// Opens the line a COM device's name chooses by its beginning (the table of
// line kinds in open_line.cpp): "tcp://HOST:PORT" and "rfc2217://HOST:PORT"
// a network line, anything else the tty at that path.
// On failure returns null and sets `reason` to the system's reason.
std::unique_ptr<LineBackend> open_line(const std::string& device, std::string& reason);

// From a crash's signal handler: every tty still held gets the termios found
// at attach back, its break off, the driver's low latency off again where
// the run asked for it, and its exclusive mode off, with
// async-signal-safe calls only (what a detach does beyond that needs the
// process's ordinary flow). Network lines end with the process.
void give_lines_back_at_crash();

}  // namespace pc

namespace pc::internal {

// A backend's remark, to where tell_line_notices_to says.
void line_notice(const std::string& text);

}  // namespace pc::internal
