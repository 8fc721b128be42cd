#include "serial/port.h"

#include "platform/uart_registers.h"
#include "serial/ctrl_break.h"
#include "serial/receive.h"

// IRQ 4 (COM1) and IRQ 3 (COM2): the AND masks that clear each one's bit in
// the 8259 mask register.
inline constexpr std::uint16_t pic_unmask_irq4 = 0xEF;
inline constexpr std::uint16_t pic_unmask_irq3 = 0xF7;

// The UARTs at their fixed PC addresses; the BIOS's table is not consulted.
const PortEntry port_table[2] = {
    {pc::vector_irq4, pic_unmask_irq4, 0x3F8, 0x3F9, 0x3FA, 0x3FB, 0x3FC, 0x3FD, 0x3FE, 0x3FF},
    {pc::vector_irq3, pic_unmask_irq3, 0x2F8, 0x2F9, 0x2FA, 0x2FB, 0x2FC, 0x2FD, 0x2FE, 0x2FF},
};

SerialState serial_state;

void reset_serial_state() {
  serial_state = SerialState{};
  saved_break_vector = nullptr;
}

namespace {

inline constexpr std::uint8_t mcr_while_open = pc::mcr_dtr | pc::mcr_rts | pc::mcr_out2;
inline constexpr std::uint8_t ier_while_open =
    pc::ier_received_data | pc::ier_line_status | pc::ier_modem_status;

const PortEntry& port_for_digit(std::uint16_t port_digit) {
  return pc::low_byte(port_digit) == '2' ? port_table[1] : port_table[0];
}

// Points the port's vector at the receive interrupt, keeping the old one.
void take_vector(const PortEntry& port) {
  std::uint8_t vector = pc::low_byte(port.vector);
  serial_state.saved_vector = pc::get_vector(vector);
  pc::set_vector(vector, receive_interrupt);
}

// Unmasks the port's IRQ and leaves every other level as found.
void unmask_irq(const PortEntry& port) {
  pc::disable_interrupts();
  serial_state.saved_pic_mask = pc::in_byte(pc::pic_mask_port);
  pc::out_byte(pc::pic_mask_port, serial_state.saved_pic_mask & pc::low_byte(port.pic_mask));
  pc::enable_interrupts();
}

// Clears the divisor latch access bit so that base + 0 and base + 1 reach the
// data and interrupt enable registers; the frame settings stay.
void select_data_registers(const PortEntry& port) {
  serial_state.saved_lcr = pc::in_byte(port.lcr_reg);
  pc::out_byte(port.lcr_reg, serial_state.saved_lcr & static_cast<std::uint8_t>(~pc::lcr_dlab));
}

// DTR and RTS on, OUT2 on to connect the UART's interrupt to the 8259.
void raise_modem_control(const PortEntry& port) {
  serial_state.saved_mcr = pc::in_byte(port.mcr_reg);
  pc::out_byte(port.mcr_reg, mcr_while_open);
}

// Received data, line status and modem status; the transmitter raises none.
void enable_uart_interrupts(const PortEntry& port) {
  serial_state.saved_ier = pc::in_byte(port.ier_reg);
  pc::out_byte(port.ier_reg, ier_while_open);
}

// LCR, MCR and IER as found. The LCR goes back without its divisor latch
// bit until IER is written, so that a divisor latch found selected neither
// takes the IER value (changing the rate) nor leaves the UART's interrupts
// enabled; then the bit comes back as found.
void restore_uart_registers(const PortEntry& port) {
  std::uint8_t lcr_data_registers =
      serial_state.saved_lcr & static_cast<std::uint8_t>(~pc::lcr_dlab);
  pc::out_byte(port.lcr_reg, lcr_data_registers);
  pc::out_byte(port.mcr_reg, serial_state.saved_mcr);
  pc::out_byte(port.ier_reg, serial_state.saved_ier);
  if (serial_state.saved_lcr != lcr_data_registers) {
    pc::out_byte(port.lcr_reg, serial_state.saved_lcr);
  }
}

void restore_pic_mask() {
  pc::disable_interrupts();
  pc::out_byte(pc::pic_mask_port, serial_state.saved_pic_mask);
  pc::enable_interrupts();
}

}  // namespace

void open_port(std::uint16_t port_digit, ReceiveBuffer* buffer, std::uint16_t capacity,
               std::uint16_t flow_mode) {
  const PortEntry& port = port_for_digit(port_digit);
  serial_state.current_port = &port;
  serial_state.buffer = buffer;
  serial_state.capacity = capacity;
  serial_state.flow_mode = pc::low_byte(flow_mode);
  clear_receive_header(*buffer);
  take_vector(port);
  unmask_irq(port);
  select_data_registers(port);
  raise_modem_control(port);
  enable_uart_interrupts(port);
}

void close_port() {
  // Nothing was taken over yet (a stop before the port was opened).
  if (serial_state.current_port == nullptr) return;
  const PortEntry& port = *serial_state.current_port;
  restore_pic_mask();
  pc::set_vector(pc::low_byte(port.vector), serial_state.saved_vector);
  restore_uart_registers(port);
}
