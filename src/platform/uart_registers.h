// The 8250/16450 UART's registers and bits, in the datasheet's names: the one
// vocabulary of the chip, for ROVATEL's serial code that programs it and for
// the emulated UART that plays it. A bit has this one name everywhere.
//
// A face of the platform (see pc.h for the faces and README.md for the
// include rules): it holds constants only.
#pragma once

#include <cstdint>

namespace pc {

// The chip's input clock over 16: the rate at divisor 1.
inline constexpr std::uint32_t uart_clock_bps = 115200;

// The base port of each COM device's eight registers.
inline constexpr std::uint16_t com1_base = 0x3F8;
inline constexpr std::uint16_t com2_base = 0x2F8;
inline constexpr std::uint16_t uart_port_count = 8;

// Register offsets from the base.
inline constexpr std::uint8_t reg_data = 0;  // RBR / THR, DLL with DLAB
inline constexpr std::uint8_t reg_ier = 1;   // DLM with DLAB
inline constexpr std::uint8_t reg_iir = 2;
inline constexpr std::uint8_t reg_lcr = 3;
inline constexpr std::uint8_t reg_mcr = 4;
inline constexpr std::uint8_t reg_lsr = 5;
inline constexpr std::uint8_t reg_msr = 6;
inline constexpr std::uint8_t reg_scratch = 7;

// Interrupt enable register.
inline constexpr std::uint8_t ier_received_data = 0x01;
inline constexpr std::uint8_t ier_transmitter_empty = 0x02;
inline constexpr std::uint8_t ier_line_status = 0x04;
inline constexpr std::uint8_t ier_modem_status = 0x08;
inline constexpr std::uint8_t ier_mask = 0x0F;  // the bits the chip keeps

// Interrupt identification register values, in the 8250's priorities.
inline constexpr std::uint8_t iir_modem_status = 0x00;
inline constexpr std::uint8_t iir_no_interrupt = 0x01;
inline constexpr std::uint8_t iir_transmitter_empty = 0x02;
inline constexpr std::uint8_t iir_received_data = 0x04;
inline constexpr std::uint8_t iir_line_status = 0x06;

// Line control register.
inline constexpr std::uint8_t lcr_word_length_mask = 0x03;  // 00 = 5 bits ... 11 = 8 bits
inline constexpr std::uint8_t lcr_two_stop_bits = 0x04;
inline constexpr std::uint8_t lcr_parity_enable = 0x08;
inline constexpr std::uint8_t lcr_even_parity = 0x10;
inline constexpr std::uint8_t lcr_stick_parity = 0x20;
inline constexpr std::uint8_t lcr_frame_bits = 0x3F;  // word length, stop bits, parity
inline constexpr std::uint8_t lcr_break = 0x40;
inline constexpr std::uint8_t lcr_dlab = 0x80;

// Modem control register.
inline constexpr std::uint8_t mcr_dtr = 0x01;
inline constexpr std::uint8_t mcr_rts = 0x02;
inline constexpr std::uint8_t mcr_out1 = 0x04;
inline constexpr std::uint8_t mcr_out2 = 0x08;  // gates the IRQ output
inline constexpr std::uint8_t mcr_loopback = 0x10;
inline constexpr std::uint8_t mcr_mask = 0x1F;  // the bits the chip keeps

// Line status register.
inline constexpr std::uint8_t lsr_data_ready = 0x01;
inline constexpr std::uint8_t lsr_overrun = 0x02;
inline constexpr std::uint8_t lsr_parity_error = 0x04;
inline constexpr std::uint8_t lsr_framing_error = 0x08;
inline constexpr std::uint8_t lsr_break = 0x10;
inline constexpr std::uint8_t lsr_thre = 0x20;
inline constexpr std::uint8_t lsr_temt = 0x40;
// The receive errors: overrun, parity, framing, break.
inline constexpr std::uint8_t lsr_errors =
    lsr_overrun | lsr_parity_error | lsr_framing_error | lsr_break;
// Holding and shift register both empty: the last byte has left the line.
inline constexpr std::uint8_t lsr_transmitter_idle = lsr_thre | lsr_temt;

// Modem status register.
inline constexpr std::uint8_t msr_delta_cts = 0x01;
inline constexpr std::uint8_t msr_delta_dsr = 0x02;
inline constexpr std::uint8_t msr_trailing_ri = 0x04;
inline constexpr std::uint8_t msr_delta_dcd = 0x08;
inline constexpr std::uint8_t msr_deltas = 0x0F;
inline constexpr std::uint8_t msr_cts = 0x10;
inline constexpr std::uint8_t msr_dsr = 0x20;
inline constexpr std::uint8_t msr_ri = 0x40;
inline constexpr std::uint8_t msr_dcd = 0x80;

}  // namespace pc
