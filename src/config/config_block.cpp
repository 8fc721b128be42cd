#include "config/config_block.h"

#include <cstring>

// The block stands in the program's initialised data exactly once: the
// marker bytes below occur nowhere else in the program file, and the save
// finds the block by them. Shipped settings: 9600 bit/s, no parity, 8 data
// bits, 1 stop bit, COM1, XON/XOFF, and empty connect and disconnect
// sequences, so that a first run against a device that says nothing just
// sends the file.
ConfigBlock config_block = {
    {'R', 'v', 'T', 'l', '#', 'C', 'f', 'G'},
    {'9', '6', '0', '0'},
    'N',
    '8',
    '1',
    '1',
    'X',
    ' ',
    {0, {}},
    {0, {}},
};

bool valid_rate_text(const std::uint8_t* text) {
  for (std::size_t slot = 0; slot < rate_text_count; ++slot) {
    const char* rate = rate_texts + slot * rate_text_size;
    if (std::memcmp(text, rate, rate_text_size) == 0) return true;
  }
  return false;
}

bool valid_baud() {
  return valid_rate_text(config_block.baud);
}

namespace {
bool member_of(std::uint8_t c, const char* allowed) {
  for (; *allowed != '\0'; ++allowed) {
    if (c == static_cast<std::uint8_t>(*allowed)) return true;
  }
  return false;
}
}  // namespace

bool valid_parity(std::uint8_t c) {
  return member_of(c, "ENO");
}
bool valid_data_bits(std::uint8_t c) {
  return member_of(c, "78");
}
bool valid_stop_bits(std::uint8_t c) {
  return member_of(c, "12");
}
bool valid_port(std::uint8_t c) {
  return member_of(c, "12");
}
bool valid_flow_control(std::uint8_t c) {
  return member_of(c, "DNX");
}

bool valid_settings() {
  return valid_baud() && valid_parity(config_block.parity) &&
         valid_data_bits(config_block.data_bits) && valid_stop_bits(config_block.stop_bits) &&
         valid_port(config_block.port) && valid_flow_control(config_block.flow_control) &&
         config_block.connect_sequence.length <= connect_capacity &&
         config_block.disconnect_sequence.length <= disconnect_capacity;
}
