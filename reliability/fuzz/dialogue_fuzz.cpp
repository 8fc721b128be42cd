// The configuration dialogue fed arbitrary keys as standard input. When the
// keys run out the process ends (caught here); when the dialogue completes,
// every line setting it kept must be valid and the sequences within their
// capacities.
//
// An input that begins with FFh first overwrites the saved part of the
// settings block with its next 246 bytes, as a damaged program file would
// carry it (sequence lengths beyond their capacities among them); the keys
// follow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "config/config_block.h"
#include "config/dialogue.h"
#include "reliability/fuzz/fuzz_support.h"
#include "platform/testing/test_support.h"

namespace {

constexpr std::size_t longest_keys = 4096;
constexpr std::uint8_t damaged_block = 0xFF;

bool line_settings_valid() {
  return valid_baud() && valid_parity(config_block.parity) &&
         valid_data_bits(config_block.data_bits) && valid_stop_bits(config_block.stop_bits) &&
         valid_port(config_block.port) && valid_flow_control(config_block.flow_control);
}

bool sequences_within_capacity() {
  return config_block.connect_sequence.length <= connect_capacity &&
         config_block.disconnect_sequence.length <= disconnect_capacity;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > longest_keys) return 0;
  fuzz::fresh_program_state();
  bool damaged = size > saved_part_size && data[0] == damaged_block;
  if (damaged) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&config_block) + saved_part_offset, data + 1,
                saved_part_size);
    data += 1 + saved_part_size;
    size -= 1 + saved_part_size;
  }
  pc::test::set_stdin(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    configure_interactively();
  } catch (const pc::test::ProcessEnded&) {
    return 0;
  }
  if (!line_settings_valid()) std::abort();
  // A damaged length kept with Enter stays as it was; any other stays within.
  if (!damaged && !sequences_within_capacity()) std::abort();
  return 0;
}
