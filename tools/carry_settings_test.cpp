// The upgrade's carrying of the saved settings between two program files:
// a valid block is carried whole and nothing else changes; a block that
// fails the program's checks, a file without a block, or settings that are
// already there leave the new file as it is.
#include "carry_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "config/config_block.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes marker() {
  return Bytes(config_block.marker, config_block.marker + marker_size);
}

// Goes through a byte copy of the whole struct, since the offset and size count from its start.
// The marker is left out; program() puts it in front again.
Bytes saved_part_of(const ConfigBlock& block) {
  Bytes whole(sizeof block);
  std::memcpy(whole.data(), &block, sizeof block);
  return Bytes(whole.begin() + saved_part_offset,
               whole.begin() + saved_part_offset + saved_part_size);
}

// Settings as a user saves them: 2400 E 7 2 COM2 DTR/CTS, a connect sequence.
ConfigBlock saved_by_user() {
  // Fields not set here keep their shipped values. The result passes the checks, so each builder
  // below starts from a valid block and changes only what its case is about.
  ConfigBlock block = config_block;
  std::memcpy(block.baud, "2400", 4);
  block.parity = 'E';
  block.data_bits = '7';
  block.stop_bits = '2';
  block.port = '2';
  block.flow_control = 'D';
  block.connect_sequence.length = 6;
  std::memcpy(block.connect_sequence.chars, "\"ATZ\"r", 6);
  return block;
}

ConfigBlock with_rate(const char* rate) {
  ConfigBlock block = saved_by_user();
  // Copies exactly four bytes, so the text must have at least four characters. With "19 2" the
  // refusal is expected to show "19 2E722D": the rate, then parity E, 7 data bits, 2 stop bits,
  // port 2 and flow control D.
  std::memcpy(block.baud, rate, 4);
  return block;
}

ConfigBlock with_connect_length(std::uint8_t length) {
  ConfigBlock block = saved_by_user();
  block.connect_sequence.length = length;
  return block;
}

// Both texts must fit their chars arrays, as strlen() alone bounds the copies. A shorter text
// leaves earlier characters behind it: "X" sets the length to 1 with the rest of the old sequence
// still following, and the refusal must quote only the "X".
ConfigBlock with_sequences(const char* connect, const char* disconnect) {
  ConfigBlock block = saved_by_user();
  block.connect_sequence.length = static_cast<std::uint8_t>(std::strlen(connect));
  std::memcpy(block.connect_sequence.chars, connect, block.connect_sequence.length);
  block.disconnect_sequence.length = static_cast<std::uint8_t>(std::strlen(disconnect));
  std::memcpy(block.disconnect_sequence.chars, disconnect, block.disconnect_sequence.length);
  return block;
}

// 1000 bytes, the block when there is one, 2000 bytes.
Bytes program(const std::optional<Bytes>& saved, std::uint8_t seed) {
  // The old file is filled with 0x33 and the new one with 0x90, so padding copied along with the
  // block would show in the comparison. Without a block the result is 3000 bytes of the seed.
  Bytes bytes(1000, seed);
  if (saved) {
    for (std::uint8_t b : marker()) bytes.push_back(b);
    for (std::uint8_t b : *saved) bytes.push_back(b);
  }
  bytes.resize(bytes.size() + 2000, seed);
  return bytes;
}

struct CarryCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* what;
  std::optional<Bytes> old_saved;  // nullopt: no block in the old file
  CarryOutcome outcome;
  // False for the outcome `same` too, as nothing is written then. When true, old_saved must be
  // set, because the expected file is built from it.
  bool carried;      // the new file holds the old settings afterwards
  const char* said;  // a part of the message, "" for none
};

class Carry : public ::testing::TestWithParam<CarryCase> {
 protected:
  void SetUp() override {
    // mkdtemp() fills in the X's in place, so this has to be a writable array.
    char pattern[] = "/tmp/rovatel-carry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const fs::path& path, const Bytes& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // carry_settings() opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  Bytes read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::path dir;
};

TEST_P(Carry, CarriesOnlyAValidBlock) {
  const CarryCase& c = GetParam();
  Bytes shipped = program(saved_part_of(config_block), 0x90);
  write(dir / "old", program(c.old_saved, 0x33));
  write(dir / "new", shipped);
  ASSERT_EQ(::chmod((dir / "new").c_str(), 0755), 0);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "new").c_str(), &before), 0);

  CarryResult r = carry_settings((dir / "old").string(), (dir / "new").string());
  EXPECT_EQ(r.outcome, c.outcome) << r.message;
  EXPECT_NE(r.message.find(c.said), std::string::npos) << r.message;
  // Searching for "" succeeds at position 0 in whatever message there is, so expected silence
  // needs a check of its own.
  if (std::string(c.said).empty()) {
    EXPECT_EQ(r.message, "");
  }
  // A carried block must sit between the new file's own 0x90 padding, with no other byte changed.
  Bytes expected = c.carried ? program(c.old_saved, 0x90) : shipped;
  EXPECT_EQ(read(dir / "new"), expected);
  struct stat after {};
  ASSERT_EQ(::stat((dir / "new").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  if (!c.carried) {
    EXPECT_EQ(after.st_ino, before.st_ino);  // not even rewritten
  }
  // Just old and new: no temporary copy may stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Carry,
    ::testing::Values(
        CarryCase{"Saved", saved_part_of(saved_by_user()), CarryOutcome::carried, true,
                  "carried into"},
        CarryCase{"AsShipped", saved_part_of(config_block), CarryOutcome::same, false, ""},
        CarryCase{"NoBlock", std::nullopt, CarryOutcome::no_block, false, "no settings block"},
        CarryCase{"RateNotInTheTable", saved_part_of(with_rate("19 2")), CarryOutcome::refused,
                  false, "(\"19 2E722D\") fail this version's checks"},
        CarryCase{"SequenceLongerThanItsRoom", saved_part_of(with_connect_length(200)),
                  CarryOutcome::refused, false, "fail this version's checks"},
        CarryCase{"EverySequenceCommand",
                  saved_part_of(with_sequences("M010m\"login:\\s\"\"demo\"rpPD005tT002bB003f"
                                               "eEnRd\"hi\"Q005q\"NO\"\"busy\"",
                                               "\"\\004\"m\"BYE\"")),
                  CarryOutcome::carried, true, "carried into"},
        CarryCase{"ConnectNotACommand", saved_part_of(with_sequences("X", "")),
                  CarryOutcome::refused, false,
                  "the connect sequence saved before the upgrade (\"X\") is not one this "
                  "version reads (X<-: Invalid Character): "},
        CarryCase{"ConnectStringNotClosed", saved_part_of(with_sequences("m\"", "")),
                  CarryOutcome::refused, false, "(\"m\"\") is not one this version reads (m\"<-: "},
        CarryCase{"DisconnectNumberShort", saved_part_of(with_sequences("\"ATZ\"r", "D05")),
                  CarryOutcome::refused, false,
                  "the disconnect sequence saved before the upgrade (\"D05\")"},
        CarryCase{"ControlBytesShownEscaped", saved_part_of(with_sequences("\x1b]0;x\a", "")),
                  CarryOutcome::refused, false, "(\"\\x1B]0;x\\x07\")"}),
    [](const auto& info) { return std::string(info.param.what); });

// Uses the parameterised fixture for its directory and file helpers only; GetParam() must not be
// called here, as a TEST_F has no parameter.
TEST_F(Carry, ANewFileWithoutABlockIsAFailure) {
  Bytes old_file = program(saved_part_of(saved_by_user()), 1);
  write(dir / "old", old_file);
  write(dir / "new", Bytes(100, 2));
  EXPECT_EQ(carry_settings((dir / "old").string(), (dir / "new").string()).outcome,
            CarryOutcome::failed);
  EXPECT_EQ(read(dir / "new"), Bytes(100, 2));
  EXPECT_EQ(carry_settings((dir / "gone").string(), (dir / "new").string()).outcome,
            CarryOutcome::failed);
}

}  // namespace
