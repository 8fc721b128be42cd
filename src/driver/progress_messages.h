// The progress messages of option "-v" on standard output (the banner is
// config/banner.h).
#pragma once

#include <cstdint>

// Progress codes for show_progress.
inline constexpr std::uint16_t progress_connecting = 1;
inline constexpr std::uint16_t progress_connected = 2;
inline constexpr std::uint16_t progress_transmitted = 3;
inline constexpr std::uint16_t progress_standard_input = 4;
inline constexpr std::uint16_t progress_disconnecting = 5;
inline constexpr std::uint16_t progress_disconnected = 6;
inline constexpr std::uint16_t progress_file = 7;

// Writes the message of `code` (1 to 7) when verbose is set, else nothing.
void show_progress(std::uint16_t code);
