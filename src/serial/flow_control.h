// The flow-control characters and the three flow-control modes of a port.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t xon = 0x11;
inline constexpr std::uint8_t xoff = 0x13;
inline constexpr std::uint8_t flow_none = 'N';
inline constexpr std::uint8_t flow_xon_xoff = 'X';
inline constexpr std::uint8_t flow_dtr_cts = 'D';
