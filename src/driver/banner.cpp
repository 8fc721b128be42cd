#include "driver/banner.h"

// Placeholder until the banner lands.
void show_banner() {}
void show_progress(std::uint16_t) {}
