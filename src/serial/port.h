// src/serial: the port and its UART; it sees config and dos.
// (scripts/check_layout.sh holds the include rules, README.md the map.)
//
// The port table and the serial module's state; taking the port over for a
// transfer run and giving it back.
#pragma once

#include <cstdint>

#include "platform/pc.h"
#include "platform/uart_registers.h"
#include "serial/flow_control.h"
#include "serial/receive_buffer.h"

// One row of the port table.
struct PortEntry {
  std::uint16_t vector;
  std::uint16_t pic_mask;
  std::uint16_t data_reg;
  std::uint16_t ier_reg;
  std::uint16_t iir_reg;
  std::uint16_t lcr_reg;
  std::uint16_t mcr_reg;
  std::uint16_t lsr_reg;
  std::uint16_t msr_reg;
  std::uint16_t scratch_reg;
};

extern const PortEntry port_table[2];

struct SerialState {
  const PortEntry* current_port = nullptr;
  ReceiveBuffer* buffer = nullptr;
  std::uint16_t capacity = 0;
  std::uint8_t flow_mode = flow_none;
  std::uint8_t last_flow_char = xon;  // sending is allowed until an XOFF arrives
  pc::InterruptHandler saved_vector = nullptr;
  std::uint8_t saved_pic_mask = 0;
  std::uint8_t saved_lcr = 0;
  std::uint8_t saved_mcr = 0;
  std::uint8_t saved_ier = 0;
};

extern SerialState serial_state;

// Every global of the serial room (the port's state, the break vector saved
// by install_break_handler) at its start value, as for a fresh program.
void reset_serial_state();

// Takes over the port: port digit ("2" is COM2, anything else COM1), the
// receive buffer, the bound of its fill index (above 5), the flow mode
// ("N", "X" or "D"), each character in the low byte of its word.
void open_port(std::uint16_t port_digit, ReceiveBuffer* buffer, std::uint16_t capacity,
               std::uint16_t flow_mode);

// Gives back the mask register, the vector and LCR, MCR and IER as found,
// whatever the run did to DTR and break in between. Called again, it repeats
// the same writes; before any open_port it does nothing.
void close_port();
