// Bit names of the 8250/16450 UART's registers and of the 8259 interrupt
// controller, as the serial module uses them.
#pragma once

#include <cstdint>

// Interrupt enable register.
inline constexpr std::uint8_t ier_received_data = 0x01;
inline constexpr std::uint8_t ier_transmitter_empty = 0x02;
inline constexpr std::uint8_t ier_line_status = 0x04;
inline constexpr std::uint8_t ier_modem_status = 0x08;

// Interrupt identification register values (8250 priorities).
inline constexpr std::uint8_t iir_modem_status = 0x00;
inline constexpr std::uint8_t iir_no_interrupt = 0x01;
inline constexpr std::uint8_t iir_transmitter_empty = 0x02;
inline constexpr std::uint8_t iir_received_data = 0x04;
inline constexpr std::uint8_t iir_line_status = 0x06;

// Line control register.
inline constexpr std::uint8_t lcr_break = 0x40;
inline constexpr std::uint8_t lcr_dlab = 0x80;

// Modem control register.
inline constexpr std::uint8_t mcr_dtr = 0x01;
inline constexpr std::uint8_t mcr_rts = 0x02;
inline constexpr std::uint8_t mcr_out1 = 0x04;
inline constexpr std::uint8_t mcr_out2 = 0x08;
inline constexpr std::uint8_t mcr_loopback = 0x10;

// Line status register.
inline constexpr std::uint8_t lsr_data_ready = 0x01;
inline constexpr std::uint8_t lsr_overrun = 0x02;
inline constexpr std::uint8_t lsr_parity = 0x04;
inline constexpr std::uint8_t lsr_framing = 0x08;
inline constexpr std::uint8_t lsr_break = 0x10;
inline constexpr std::uint8_t lsr_thre = 0x20;
inline constexpr std::uint8_t lsr_temt = 0x40;
// The receive errors: overrun, parity, framing, break.
inline constexpr std::uint8_t lsr_errors = lsr_overrun | lsr_parity | lsr_framing | lsr_break;
// Holding and shift register both empty: the last byte has left the line.
inline constexpr std::uint8_t lsr_transmitter_idle = lsr_thre | lsr_temt;

// Modem status register.
inline constexpr std::uint8_t msr_delta_cts = 0x01;
inline constexpr std::uint8_t msr_delta_dsr = 0x02;
inline constexpr std::uint8_t msr_trailing_ri = 0x04;
inline constexpr std::uint8_t msr_delta_dcd = 0x08;
inline constexpr std::uint8_t msr_cts = 0x10;
inline constexpr std::uint8_t msr_dsr = 0x20;
inline constexpr std::uint8_t msr_ri = 0x40;
inline constexpr std::uint8_t msr_dcd = 0x80;

// The 8259 interrupt controller.
inline constexpr std::uint16_t pic_command_port = 0x20;
inline constexpr std::uint16_t pic_mask_port = 0x21;
inline constexpr std::uint8_t pic_eoi = 0x20;  // non-specific end of interrupt

// Flow-control characters and modes.
inline constexpr std::uint8_t xon = 0x11;
inline constexpr std::uint8_t xoff = 0x13;
inline constexpr std::uint8_t flow_none = 'N';
inline constexpr std::uint8_t flow_xon_xoff = 'X';
inline constexpr std::uint8_t flow_dtr_cts = 'D';
