// src/config: the settings, the banner and the configuration mode; it sees
// dos.
// (scripts/check_layout.sh holds the include rules, README.md the map.)
//
// The settings block: every persistent setting, held as characters, inside
// the program's own initialised data so that the program file carries it.
// Its memory image is its image in the program file (254 packed bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "counted_string.h"

inline constexpr std::uint16_t connect_capacity = 173;
inline constexpr std::uint16_t disconnect_capacity = 61;

// A rate text: four characters, digits from the left, blanks on the right.
inline constexpr std::size_t rate_text_size = 4;
inline constexpr std::size_t rate_text_count = 8;

struct ConfigBlock {
  std::uint8_t marker[8];
  std::uint8_t baud[rate_text_size];
  std::uint8_t parity;
  std::uint8_t data_bits;
  std::uint8_t stop_bits;
  std::uint8_t port;
  std::uint8_t flow_control;
  std::uint8_t filler;
  CountedString<connect_capacity> connect_sequence;
  CountedString<disconnect_capacity> disconnect_sequence;
};

static_assert(sizeof(ConfigBlock) == 254);
static_assert(offsetof(ConfigBlock, baud) == 8);
static_assert(offsetof(ConfigBlock, parity) == 12);
static_assert(offsetof(ConfigBlock, flow_control) == 16);
static_assert(offsetof(ConfigBlock, filler) == 17);
static_assert(offsetof(ConfigBlock, connect_sequence) == 18);
static_assert(offsetof(ConfigBlock, disconnect_sequence) == 192);

// The saved part: from the first byte of `baud` to the last byte of
// `disconnect_sequence`.
inline constexpr std::size_t saved_part_offset = 8;
inline constexpr std::size_t saved_part_size = 246;
inline constexpr std::size_t marker_size = 8;

// The one settings block of the program.
extern ConfigBlock config_block;

// The eight rate texts in one table of 32 characters.
inline constexpr char rate_texts[] = "110 150 300 600 1200240048009600";
static_assert(sizeof rate_texts - 1 == rate_text_count * rate_text_size);

// True when the four characters at `text` are one of the eight rate texts.
bool valid_rate_text(const std::uint8_t* text);
// True when `baud` equals one of the eight rate texts in all four characters.
bool valid_baud();

// Exact membership of a one-character setting in its allowed set.
bool valid_parity(std::uint8_t c);        // E N O
bool valid_data_bits(std::uint8_t c);     // 7 8
bool valid_stop_bits(std::uint8_t c);     // 1 2
bool valid_port(std::uint8_t c);          // 1 2
bool valid_flow_control(std::uint8_t c);  // D N X

// True when every line setting of the block holds an allowed value and both
// sequences' lengths are within their capacities: a block that can be
// taken over as it is (the package's upgrade carries a saved one).
bool valid_settings();
