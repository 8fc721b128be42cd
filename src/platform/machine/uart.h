// The 8250/16450 UART model: registers as the datasheet describes them, the
// line side behind a LineBackend. Knows nothing of termios.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/lines/frame.h"
#include "platform/lines/line.h"
#include "platform/machine/line_events.h"
#include "platform/machine/pic.h"
#include "platform/uart_registers.h"

namespace pc {

// Every piece of UART state; two equal snapshots mean nothing happened.
struct UartRegisters {
  std::uint8_t rbr = 0;
  std::uint8_t thr = 0;
  std::uint8_t tsr = 0;
  std::uint8_t ier = 0;
  std::uint8_t lcr = 0;
  std::uint8_t mcr = 0;
  std::uint8_t lsr = lsr_thre | lsr_temt;
  std::uint8_t msr = 0;
  std::uint8_t scratch = 0;
  std::uint16_t divisor = 12;
  bool shifting = false;          // a byte is in the shift register / on the line
  bool thre_interrupt = false;    // the transmitter-empty source is pending
  std::int64_t frame_end_ns = 0;  // when the byte in the shift register has left
  bool operator==(const UartRegisters&) const = default;
};

class Uart {
 public:
  // Power-on state; the IRQ output goes to `irq` of `pic`.
  void reset(Pic* pic, int irq);
  // Connects the line side without pushing anything to it: MCR's DTR and
  // RTS start as the line shows them, MSR takes the line's modem inputs with
  // no deltas. Settings, DTR, RTS and break reach the line only when
  // register writes change them. What happens on the line from then on
  // (bytes, settings, modem lines, a stall) goes to `observer`.
  void attach(LineBackend* line, LineObserver observer);
  void detach();
  bool attached() const { return line_ != nullptr; }
  LineBackend* line() const { return line_; }

  // Register access by offset, with every side effect of the chip.
  std::uint8_t read(std::uint8_t offset);
  void write(std::uint8_t offset, std::uint8_t value);
  // A register's value as the next read would give it, without side effects.
  std::uint8_t peek(std::uint8_t offset) const;
  // Takes the received byte whatever DLAB says (the BIOS receive service).
  std::uint8_t take_received_byte();

  // Brings the model up to `now_ns`: finishes a frame, takes a byte from the
  // line when RBR is free and its frame time has come, reads the modem
  // inputs.
  void poll(std::int64_t now_ns);
  // When the transmitter next needs a look: the end of the current frame,
  // or -1 when idle. Past times mean "waiting for the line to drain".
  std::int64_t transmitter_event_ns() const;
  // When the receiver takes the next byte waiting in the line, seen at
  // `now_ns`: one frame after the previous byte during a backlog, `now_ns`
  // while bytes up to an XON or XOFF are due or the frame has passed, -1
  // while RBR is busy or when the line had no more at the last take. Until
  // then the line's input is left waiting.
  std::int64_t receiver_event_ns(std::int64_t now_ns) const;

  const UartRegisters& registers() const { return regs_; }
  LineSettings settings() const;

 private:
  std::uint8_t interrupt_identification() const;
  void update_interrupt();
  void write_thr(std::uint8_t byte);
  void start_frame(std::uint8_t byte);
  void finish_frame();
  void receive_into_rbr(std::uint8_t value, std::uint8_t errors);
  void receive_from_line(std::int64_t now_ns);
  bool receive_slot_open(std::int64_t now_ns) const;
  void start_modem_outputs_as_found();
  std::uint8_t data_mask() const;
  void write_ier(std::uint8_t value);
  void write_lcr(std::uint8_t value);
  void write_mcr(std::uint8_t value);
  void write_divisor(std::uint16_t divisor);
  std::int64_t frame_start_ns(std::int64_t now_ns, std::int64_t frame) const;
  void push_settings();
  static std::uint8_t driven_outputs(std::uint8_t mcr);
  void push_modem_outputs(std::uint8_t old_mcr);
  void tell_modem_outputs(std::uint8_t before, std::uint8_t now);
  void tell(const LineEvent& event) const { observer_(event); }
  void apply_modem_inputs(const ModemInputs& inputs);
  ModemInputs loopback_inputs() const;
  bool loopback() const { return (regs_.mcr & mcr_loopback) != 0; }
  bool line_drained();
  void note_line_taking(bool taking, std::int64_t now_ns);

  UartRegisters regs_;
  Pic* pic_ = nullptr;
  int irq_ = 0;
  LineBackend* line_ = nullptr;
  LineObserver observer_ = ignore_line_event;
  LineSettings pushed_settings_;
  bool settings_pushed_ = false;
  // A divisor or frame bits were written and have not reached the line yet.
  bool settings_written_ = false;
  // The receiver's pace: the line's bytes are taken one frame apart.
  std::int64_t receive_due_ns_ = 0;  // when the next byte of a backlog is due
  bool line_had_more_ = false;       // the last look at the line found a byte
  // Bytes to take at once, up to the last XON or XOFF waiting in the line.
  std::size_t flow_bytes_due_ = 0;
  // The line has not taken the byte in the shift register for
  // line_stall_ns past its frame.
  bool line_stalled_ = false;
  static constexpr std::int64_t line_stall_ns = 1'000'000'000;
};

}  // namespace pc
