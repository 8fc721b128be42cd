#include "platform/machine/uart.h"

#include <algorithm>

#include "platform/machine/clock.h"

namespace pc {

namespace {

// A frame follows the previous one on the line's own timeline when it comes
// at most one frame after that one ended, so the time it takes to notice the
// end is not added to every frame; a later one starts now.
std::int64_t timeline_start_ns(std::int64_t previous_end_ns, std::int64_t now_ns,
                               std::int64_t frame) {
  bool back_to_back = previous_end_ns <= now_ns && now_ns - previous_end_ns <= frame;
  return back_to_back ? previous_end_ns : now_ns;
}

}  // namespace

void Uart::reset(Pic* pic, int irq) {
  regs_ = UartRegisters{};
  pic_ = pic;
  irq_ = irq;
  line_ = nullptr;
  line_stalled_ = false;
  settings_pushed_ = false;
  settings_written_ = false;
  line_had_more_ = false;
  flow_bytes_due_ = 0;
  update_interrupt();
}

// Nothing is pushed to the line here: the line keeps what it has (rate,
// DTR, RTS, break) until the program's own register writes change it, so
// taking a port over never drops DTR or flashes a reset state at a device.
void Uart::attach(LineBackend* line, LineObserver observer) {
  line_ = line;
  observer_ = observer;
  settings_pushed_ = false;
  settings_written_ = false;
  line_had_more_ = false;
  flow_bytes_due_ = 0;
  start_modem_outputs_as_found();
  ModemInputs inputs = loopback() ? loopback_inputs() : line_->modem_inputs();
  apply_modem_inputs(inputs);
  regs_.msr &= static_cast<std::uint8_t>(~msr_deltas);
  update_interrupt();
}

void Uart::detach() {
  if (line_stalled_) tell({.kind = LineEventKind::taking_again});
  line_stalled_ = false;
  line_ = nullptr;
  line_had_more_ = false;
  flow_bytes_due_ = 0;
  regs_.shifting = false;
  regs_.lsr |= lsr_thre | lsr_temt;
  update_interrupt();
}

// MCR's DTR and RTS take the levels the line has, so that a program that
// gives the register back as it found it pushes nothing to the line: no DTR
// pulse that resets a board or hangs up a modem, no RTS drop that cuts the
// last byte on a converter keyed by RTS.
void Uart::start_modem_outputs_as_found() {
  ModemOutputs found = line_->modem_outputs_found();
  std::uint8_t outputs = (found.dtr ? mcr_dtr : 0) | (found.rts ? mcr_rts : 0);
  regs_.mcr = static_cast<std::uint8_t>((regs_.mcr & ~(mcr_dtr | mcr_rts)) | outputs);
}

LineSettings Uart::settings() const {
  return settings_from_registers(regs_.divisor, regs_.lcr);
}

// The IIR value by the 8250's priorities: line status, received data,
// transmitter empty, modem status.
std::uint8_t Uart::interrupt_identification() const {
  std::uint8_t ier = regs_.ier;
  if ((ier & ier_line_status) != 0 && (regs_.lsr & lsr_errors) != 0) return iir_line_status;
  if ((ier & ier_received_data) != 0 && (regs_.lsr & lsr_data_ready) != 0) {
    return iir_received_data;
  }
  if ((ier & ier_transmitter_empty) != 0 && regs_.thre_interrupt) return iir_transmitter_empty;
  if ((ier & ier_modem_status) != 0 && (regs_.msr & msr_deltas) != 0) return iir_modem_status;
  return iir_no_interrupt;
}

// Raises or lowers the IRQ line after every change; OUT2 gates the output
// onto the PC's bus.
void Uart::update_interrupt() {
  if (pic_ == nullptr) return;
  bool raised = interrupt_identification() != iir_no_interrupt && (regs_.mcr & mcr_out2) != 0;
  pic_->set_line(irq_, raised);
}

std::uint8_t Uart::peek(std::uint8_t offset) const {
  bool dlab = (regs_.lcr & lcr_dlab) != 0;
  switch (offset) {
    case reg_data:
      return dlab ? static_cast<std::uint8_t>(regs_.divisor & 0xFF) : regs_.rbr;
    case reg_ier:
      return dlab ? static_cast<std::uint8_t>(regs_.divisor >> 8) : regs_.ier;
    case reg_iir:
      return interrupt_identification();
    case reg_lcr:
      return regs_.lcr;
    case reg_mcr:
      return regs_.mcr;
    case reg_lsr:
      return regs_.lsr;
    case reg_msr:
      return regs_.msr;
    default:
      return regs_.scratch;
  }
}

std::uint8_t Uart::read(std::uint8_t offset) {
  std::uint8_t value = peek(offset);
  bool dlab = (regs_.lcr & lcr_dlab) != 0;
  if (offset == reg_data && !dlab) {
    regs_.lsr &= static_cast<std::uint8_t>(~lsr_data_ready);
  } else if (offset == reg_iir && value == iir_transmitter_empty) {
    regs_.thre_interrupt = false;
  } else if (offset == reg_lsr) {
    regs_.lsr &= static_cast<std::uint8_t>(~lsr_errors);
  } else if (offset == reg_msr) {
    regs_.msr &= static_cast<std::uint8_t>(~msr_deltas);
  }
  update_interrupt();
  return value;
}

std::uint8_t Uart::take_received_byte() {
  regs_.lsr &= static_cast<std::uint8_t>(~lsr_data_ready);
  update_interrupt();
  return regs_.rbr;
}

void Uart::write(std::uint8_t offset, std::uint8_t value) {
  bool dlab = (regs_.lcr & lcr_dlab) != 0;
  switch (offset) {
    case reg_data:
      if (dlab) {
        write_divisor(static_cast<std::uint16_t>((regs_.divisor & 0xFF00) | value));
      } else {
        write_thr(value);
      }
      break;
    case reg_ier:
      if (dlab) {
        write_divisor(static_cast<std::uint16_t>((regs_.divisor & 0x00FF) | (value << 8)));
      } else {
        write_ier(value);
      }
      break;
    case reg_lcr:
      write_lcr(value);
      break;
    case reg_mcr:
      write_mcr(value);
      break;
    case reg_scratch:
      regs_.scratch = value;
      break;
    default:  // IIR (no FIFO on a 16450), LSR and MSR are read-only
      break;
  }
  update_interrupt();
}

void Uart::write_divisor(std::uint16_t divisor) {
  regs_.divisor = divisor;
  settings_written_ = true;
}

void Uart::write_ier(std::uint8_t value) {
  std::uint8_t old = regs_.ier;
  regs_.ier = value & ier_mask;
  bool enabled_now = (old & ier_transmitter_empty) == 0 && (regs_.ier & ier_transmitter_empty) != 0;
  if (enabled_now && (regs_.lsr & lsr_thre) != 0) regs_.thre_interrupt = true;
}

void Uart::write_lcr(std::uint8_t value) {
  std::uint8_t changed = regs_.lcr ^ value;
  regs_.lcr = value;
  if ((changed & lcr_frame_bits) != 0) settings_written_ = true;
  push_settings();
  if ((changed & lcr_break) != 0 && line_ != nullptr) {
    line_->set_break((value & lcr_break) != 0);
    tell({.kind = LineEventKind::modem_output, .text = "BREAK", .level = (value & lcr_break) != 0});
  }
}

void Uart::write_mcr(std::uint8_t value) {
  std::uint8_t old = regs_.mcr;
  regs_.mcr = value & mcr_mask;
  push_modem_outputs(old);
  if (loopback()) {
    apply_modem_inputs(loopback_inputs());
  } else if ((old & mcr_loopback) != 0 && line_ != nullptr) {
    apply_modem_inputs(line_->modem_inputs());
  }
}

// The line follows a written divisor or changed frame bits once DLAB is
// clear, so a divisor written in two halves reaches the line once, whole.
void Uart::push_settings() {
  if (line_ == nullptr || !settings_written_ || (regs_.lcr & lcr_dlab) != 0) return;
  settings_written_ = false;
  LineSettings now = settings();
  if (settings_pushed_ && same_settings(now, pushed_settings_)) return;
  line_->configure(now);
  tell({.kind = LineEventKind::settings, .settings = now});
  pushed_settings_ = now;
  settings_pushed_ = true;
}

// The modem outputs the chip drives with MCR `mcr`: in loopback it forces
// them inactive.
std::uint8_t Uart::driven_outputs(std::uint8_t mcr) {
  return (mcr & mcr_loopback) != 0 ? 0 : static_cast<std::uint8_t>(mcr & (mcr_dtr | mcr_rts));
}

// Only an output whose level the MCR write changed reaches the line.
void Uart::push_modem_outputs(std::uint8_t old_mcr) {
  if (line_ == nullptr) return;
  std::uint8_t before = driven_outputs(old_mcr);
  std::uint8_t now = driven_outputs(regs_.mcr);
  if (((before ^ now) & mcr_dtr) != 0) line_->set_dtr((now & mcr_dtr) != 0);
  if (((before ^ now) & mcr_rts) != 0) line_->set_rts((now & mcr_rts) != 0);
  tell_modem_outputs(before, now);
}

// The outputs that reached the line, told to the line's observer.
void Uart::tell_modem_outputs(std::uint8_t before, std::uint8_t now) {
  if (((before ^ now) & mcr_dtr) != 0) {
    tell({.kind = LineEventKind::modem_output, .text = "DTR", .level = (now & mcr_dtr) != 0});
  }
  if (((before ^ now) & mcr_rts) != 0) {
    tell({.kind = LineEventKind::modem_output, .text = "RTS", .level = (now & mcr_rts) != 0});
  }
}

ModemInputs Uart::loopback_inputs() const {
  ModemInputs inputs;
  inputs.cts = (regs_.mcr & mcr_rts) != 0;
  inputs.dsr = (regs_.mcr & mcr_dtr) != 0;
  inputs.ri = (regs_.mcr & mcr_out1) != 0;
  inputs.dcd = (regs_.mcr & mcr_out2) != 0;
  return inputs;
}

void Uart::apply_modem_inputs(const ModemInputs& inputs) {
  std::uint8_t status = (inputs.cts ? msr_cts : 0) | (inputs.dsr ? msr_dsr : 0) |
                        (inputs.ri ? msr_ri : 0) | (inputs.dcd ? msr_dcd : 0);
  std::uint8_t old = regs_.msr;
  std::uint8_t changed = old ^ status;
  std::uint8_t deltas = old & msr_deltas;
  if ((changed & msr_cts) != 0) deltas |= msr_delta_cts;
  if ((changed & msr_dsr) != 0) deltas |= msr_delta_dsr;
  if ((changed & msr_dcd) != 0) deltas |= msr_delta_dcd;
  if ((old & msr_ri) != 0 && (status & msr_ri) == 0) deltas |= msr_trailing_ri;
  regs_.msr = static_cast<std::uint8_t>((status & ~msr_deltas) | deltas);
  if ((changed & ~msr_deltas) != 0 && !loopback()) {
    tell({.kind = LineEventKind::modem_inputs, .inputs = inputs});
  }
}

void Uart::write_thr(std::uint8_t byte) {
  if (!regs_.shifting) {
    start_frame(byte);
    return;
  }
  regs_.thr = byte;
  regs_.lsr &= static_cast<std::uint8_t>(~lsr_thre);
  regs_.thre_interrupt = false;
}

// A frame starts where the previous one ended when the next byte comes at
// most one frame after that end: the line's own timeline, so the time it
// takes to wake up and write the byte is not added to every frame. A byte
// that comes later starts its frame when it is written.
std::int64_t Uart::frame_start_ns(std::int64_t now_ns, std::int64_t frame) const {
  return timeline_start_ns(regs_.frame_end_ns, now_ns, frame);
}

// The bits of a character that its frame carries (5 to 8 data bits).
std::uint8_t Uart::data_mask() const {
  return static_cast<std::uint8_t>(0xFF >> (8 - settings().data_bits));
}

// THR -> shift register -> line; THRE comes back at once, TEMT goes. The
// byte is handed to the line now, whatever the frame's start. Only the
// frame's data bits go out: with 7 data bits C1h leaves as 41h.
void Uart::start_frame(std::uint8_t byte) {
  std::int64_t frame = frame_ns(settings());
  regs_.tsr = byte & data_mask();
  regs_.shifting = true;
  regs_.frame_end_ns = frame_start_ns(clock::now_ns(), frame) + frame;
  regs_.lsr = static_cast<std::uint8_t>((regs_.lsr | lsr_thre) & ~lsr_temt);
  regs_.thre_interrupt = true;
  if (!loopback() && line_ != nullptr) {
    line_->transmit(regs_.tsr);
    tell({.kind = LineEventKind::byte_sent, .byte = regs_.tsr});
  }
}

bool Uart::line_drained() {
  if (loopback() || line_ == nullptr) return true;
  return line_->output_drained();
}

void Uart::finish_frame() {
  regs_.shifting = false;
  if (loopback()) receive_into_rbr(regs_.tsr, 0);
  if ((regs_.lsr & lsr_thre) == 0) {
    start_frame(regs_.thr);
  } else {
    regs_.lsr |= lsr_temt;
  }
}

// RBR holds only the frame's data bits: with 7 data bits a byte that came
// with bit 7 set (a pty, the simulated line) reads without it.
void Uart::receive_into_rbr(std::uint8_t value, std::uint8_t errors) {
  if ((regs_.lsr & lsr_data_ready) != 0) errors |= lsr_overrun;
  regs_.rbr = value & data_mask();
  regs_.lsr |= static_cast<std::uint8_t>(lsr_data_ready | (errors & lsr_errors));
  if (!loopback()) {
    tell({.kind = LineEventKind::byte_received,
          .byte = regs_.rbr,
          .errors = static_cast<std::uint8_t>(errors & lsr_errors)});
  }
}

// A byte waiting in the line may be taken once the previous one's frame
// time has passed; after the line had nothing more, at once.
bool Uart::receive_slot_open(std::int64_t now_ns) const {
  return !line_had_more_ || now_ns >= receive_due_ns_;
}

// A UART receives no faster than its line: bytes that a pty or a device
// server hands over in a burst are taken one frame apart and the rest waits
// in the line (the kernel), so the program's receive buffer fills no faster
// than a real line could fill it. Flow control does not wait behind such a
// backlog: the bytes up to the last XON or XOFF waiting in the line are
// taken at once, in order, one each time RBR is free.
void Uart::receive_from_line(std::int64_t now_ns) {
  if ((regs_.lsr & lsr_data_ready) != 0) return;
  // Until the program has set the frame, what the line has waits there: a
  // byte taken with the power-on frame (five data bits) would reach the
  // program cut, as a device server's greeting would before the connect
  // sequence.
  if (!settings_pushed_) return;
  bool flow_byte = flow_bytes_due_ > 0;
  if (!flow_byte && !receive_slot_open(now_ns)) return;
  ReceivedByte byte;
  if (!line_->receive(byte)) {
    line_had_more_ = false;
    flow_bytes_due_ = 0;
    return;
  }
  receive_into_rbr(byte.value, byte.errors);
  if (flow_byte) {
    --flow_bytes_due_;
  } else {
    std::int64_t frame = frame_ns(settings());
    std::int64_t due = line_had_more_ ? receive_due_ns_ : now_ns;
    receive_due_ns_ = timeline_start_ns(due, now_ns, frame) + frame;
  }
  line_had_more_ = true;
  if (flow_bytes_due_ == 0) flow_bytes_due_ = line_->bytes_through_last_flow_char(data_mask());
}

// A line that has not taken the byte a second after its frame ended (a
// device that stopped reading, its driver's buffers full) holds the send as
// flow control would: the user is told, and the trace says so.
void Uart::note_line_taking(bool taking, std::int64_t now_ns) {
  if (taking) {
    if (!line_stalled_) return;
    line_stalled_ = false;
    tell({.kind = LineEventKind::taking_again});
    return;
  }
  if (line_stalled_ || now_ns - regs_.frame_end_ns < line_stall_ns) return;
  if (!line_->hold().empty()) return;  // the line says what holds it (a device server)
  line_stalled_ = true;
  tell({.kind = LineEventKind::stalled, .since_ns = regs_.frame_end_ns});
}

void Uart::poll(std::int64_t now_ns) {
  if (regs_.shifting && now_ns >= regs_.frame_end_ns) {
    bool taken = line_drained();
    note_line_taking(taken, now_ns);
    if (taken) finish_frame();
  }
  if (line_ != nullptr && !loopback()) {
    receive_from_line(now_ns);
    apply_modem_inputs(line_->modem_inputs());
  }
  update_interrupt();
}

std::int64_t Uart::transmitter_event_ns() const {
  return regs_.shifting ? regs_.frame_end_ns : -1;
}

std::int64_t Uart::receiver_event_ns(std::int64_t now_ns) const {
  if ((regs_.lsr & lsr_data_ready) != 0 || !line_had_more_) return -1;
  if (flow_bytes_due_ > 0) return now_ns;
  return std::max(receive_due_ns_, now_ns);
}

}  // namespace pc
