// The program's banner, written straight to the screen through the video
// BIOS (never to standard output): by a transfer run once it holds the port,
// and by the configuration mode before its dialogue.
#pragma once

// Writes the 79 banner characters at the cursor of the active display page.
void show_banner();
