// The console's key events as the PC's key codes of DOS 08h: Enter 13,
// Backspace 8, Tab 9, Escape 27 (by its virtual key: some consoles give it
// no character), characters as their code, cursor, function, Home, End,
// Insert and Delete keys as 0 and the PC scan code; a key held down gives
// its codes once for each repeat.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>

namespace pc::internal {

// Appends the codes of one input event to `pending`; false for an event that
// gives none (a key released, Shift alone, the mouse, a resize).
bool pc_codes_of(const INPUT_RECORD& record, std::deque<std::uint8_t>& pending);

}  // namespace pc::internal
