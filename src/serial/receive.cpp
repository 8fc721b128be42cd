#include "serial/receive.h"

#include "platform/uart_registers.h"
#include "serial/port.h"

namespace {

// Line status bits 1 to 6 (the errors and the transmitter) move to bits 2 to
// 7 of the status word.
inline constexpr std::uint8_t lsr_reported = 0x7E;

bool is_flow_char(std::uint8_t byte) {
  return byte == xon || byte == xoff;
}

// Appends a received byte; a full buffer is emptied first and the overflow
// recorded for the next take.
void store_byte(ReceiveBuffer& buffer, std::uint8_t byte) {
  std::uint16_t index = fill_index(buffer);
  if (index >= serial_state.capacity) {
    buffer.bytes[offset_pending] = pending_overflow;
    index = receive_data_offset;
  }
  buffer.bytes[index] = byte;
  set_fill_index(buffer, static_cast<std::uint16_t>(index + 1));
}

void receive_data(const PortEntry& port, ReceiveBuffer& buffer) {
  std::uint8_t byte = pc::in_byte(port.data_reg);
  if (serial_state.flow_mode == flow_xon_xoff && is_flow_char(byte)) {
    serial_state.last_flow_char = byte;
    return;
  }
  store_byte(buffer, byte);
}

// A line error that comes while an event of the modem lines alone (no
// error) waits to be taken is added to it, so that it does not pass
// unreported; once a line error is captured, later ones are not recorded.
void add_line_errors(ReceiveBuffer& buffer, std::uint8_t line_status) {
  std::uint8_t& captured = buffer.bytes[offset_line_status];
  if ((captured & pc::lsr_errors) == 0) captured |= line_status & pc::lsr_errors;
}

// Reads both status registers (clearing the UART's condition) and keeps the
// first event until it is taken. An overflow not yet taken stays beside it:
// an event of the modem lines alone is no error, and the bytes the overflow
// threw away would otherwise go unreported.
void capture_event(const PortEntry& port, ReceiveBuffer& buffer, std::uint8_t identification) {
  std::uint8_t line_status = pc::in_byte(port.lsr_reg);
  std::uint8_t modem_status = pc::in_byte(port.msr_reg);
  if (identification == pc::iir_no_interrupt) return;
  if ((buffer.bytes[offset_pending] & pending_event) != 0) {
    add_line_errors(buffer, line_status);
    return;
  }
  buffer.bytes[offset_pending] |= pending_event;
  buffer.bytes[offset_line_status] = line_status;
  buffer.bytes[offset_modem_status] = modem_status;
}

// Removes the byte at the front and moves the rest down by one.
std::uint8_t remove_oldest(ReceiveBuffer& buffer, std::uint16_t index) {
  std::uint8_t oldest = buffer.bytes[receive_data_offset];
  for (std::uint16_t at = receive_data_offset + 1; at < index; ++at) {
    buffer.bytes[at - 1] = buffer.bytes[at];
  }
  set_fill_index(buffer, static_cast<std::uint16_t>(index - 1));
  return oldest;
}

// The captured line status bits 1 to 6 in bits 2 to 7, the captured modem
// status in bits 8 to 15.
std::uint16_t captured_event_bits(const ReceiveBuffer& buffer) {
  std::uint16_t line_bits = (buffer.bytes[offset_line_status] & lsr_reported) << 1;
  std::uint16_t modem_bits = buffer.bytes[offset_modem_status] << status_modem_shift;
  return static_cast<std::uint16_t>(line_bits | modem_bits);
}

// What the header holds to report, cleared once reported.
std::uint16_t take_pending(ReceiveBuffer& buffer) {
  std::uint8_t pending = buffer.bytes[offset_pending];
  buffer.bytes[offset_pending] = pending_nothing;
  std::uint16_t status = 0;
  if ((pending & pending_overflow) != 0) status |= status_overflow;
  if ((pending & pending_event) != 0) status |= captured_event_bits(buffer);
  return status;
}

}  // namespace

void receive_interrupt() {
  const PortEntry& port = *serial_state.current_port;
  ReceiveBuffer& buffer = *serial_state.buffer;
  std::uint8_t identification = pc::in_byte(port.iir_reg);
  if (identification == pc::iir_received_data) {
    receive_data(port, buffer);
  } else {
    capture_event(port, buffer, identification);
  }
  pc::out_byte(pc::pic_command_port, pc::pic_eoi);
}

void take_received(std::uint16_t& character, std::uint16_t& status_word) {
  ReceiveBuffer& buffer = *serial_state.buffer;
  std::uint16_t taken = 0;
  std::uint16_t status = 0;
  pc::disable_interrupts();
  std::uint16_t index = fill_index(buffer);
  if (index <= receive_data_offset) {
    status = status_nothing_taken;
  } else {
    taken = remove_oldest(buffer, index);
  }
  status |= take_pending(buffer);
  pc::enable_interrupts();
  character = taken;
  status_word = status;
}
