#include "config/config_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// The save finds the block in the program file by its marker: plain text
// bytes, none of them a blank or a control character.
TEST(ConfigBlockTest, MarkerIsPlainText) {
  for (std::uint8_t c : config_block.marker) {
    EXPECT_TRUE(c > ' ' && c < 0x7F) << "marker byte " << int(c);
  }
}

TEST(ConfigBlockTest, RateTestComparesAllFourCharacters) {
  ConfigBlock saved = config_block;
  struct Case {
    const char* baud;
    bool valid;
  };
  // " 300" does occur in the rate table, at offset 7 across two entries, but is refused because
  // the comparison moves in steps of four. "300\0" fails on its last byte, which must be a blank.
  for (Case c : {Case{"110 ", true}, Case{"150 ", true}, Case{"300 ", true}, Case{"600 ", true},
                 Case{"1200", true}, Case{"2400", true}, Case{"4800", true}, Case{"9600", true},
                 Case{" 300", false}, Case{"0300", false}, Case{"300\0", false},
                 Case{"9601", false}, Case{"1920", false}, Case{"    ", false}}) {
    std::memcpy(config_block.baud, c.baud, 4);
    EXPECT_EQ(valid_baud(), c.valid) << '"' << std::string_view(c.baud, 4) << '"';
  }
  config_block = saved;
}

TEST(ConfigBlockTest, OneCharacterSettingsAreExactUpperCaseMembers) {
  // An int counter, since a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int c = 0; c < 256; ++c) {
    auto u = static_cast<std::uint8_t>(c);
    EXPECT_EQ(valid_parity(u), c == 'E' || c == 'N' || c == 'O') << c;
    EXPECT_EQ(valid_data_bits(u), c == '7' || c == '8') << c;
    EXPECT_EQ(valid_stop_bits(u), c == '1' || c == '2') << c;
    EXPECT_EQ(valid_port(u), c == '1' || c == '2') << c;
    EXPECT_EQ(valid_flow_control(u), c == 'D' || c == 'N' || c == 'X') << c;
  }
}

// The save finds the block by the first occurrence of the marker in the
// program file, so the marker must stand there exactly once, followed by the
// shipped saved part.
TEST(ConfigBlockTest, ProgramFileHoldsTheMarkerExactlyOnce) {
  std::ifstream in(ROVATEL_BINARY_DIR "/rovatel", std::ios::binary);
  if (!in) in.open(ROVATEL_BINARY_DIR "/rovatel.exe", std::ios::binary);  // the Windows build
  ASSERT_TRUE(in) << "build the rovatel target first";
  std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string_view marker(reinterpret_cast<const char*>(config_block.marker), marker_size);
  std::size_t first = program.find(marker);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(program.find(marker, first + 1), std::string::npos);
  ASSERT_GE(program.size(), first + sizeof(ConfigBlock));
  EXPECT_EQ(program.substr(first + saved_part_offset, 4), "9600");
  EXPECT_EQ(program.substr(first + 12, 6), "N811X ");
}

// The whole block's check: the shipped block passes; one bad field, or a
// sequence longer than its room, fails it.
TEST(ConfigBlockTest, ValidSettingsNeedsEveryFieldInItsSet) {
  const ConfigBlock shipped = config_block;
  EXPECT_TRUE(valid_settings());
  void (*const spoil[])(ConfigBlock&) = {
      [](ConfigBlock& b) { b.baud[3] = '1'; },
      [](ConfigBlock& b) { b.parity = 'n'; },
      [](ConfigBlock& b) { b.data_bits = '9'; },
      [](ConfigBlock& b) { b.stop_bits = '0'; },
      [](ConfigBlock& b) { b.port = '3'; },
      [](ConfigBlock& b) { b.flow_control = 'x'; },
      [](ConfigBlock& b) { b.connect_sequence.length = connect_capacity + 1; },
      [](ConfigBlock& b) { b.disconnect_sequence.length = disconnect_capacity + 1; },
  };
  for (std::size_t i = 0; i < std::size(spoil); ++i) {
    config_block = shipped;
    spoil[i](config_block);
    EXPECT_FALSE(valid_settings()) << "field " << i;
  }
  config_block = shipped;
}

}  // namespace
