// The console messages of a run: the banner, written straight to the screen
// through the video BIOS (never to standard output), and the progress
// messages of option "-v" on standard output.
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

// Writes the 79 banner characters at the cursor of the active display page.
void show_banner();

// Writes the message of `code` (1 to 7) when verbose is set, else nothing.
void show_progress(std::uint16_t code);
