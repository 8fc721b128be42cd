// A settings block whose sequence lengths exceed their capacities, as a
// damaged program file carries it: what the program shows or runs stays
// within each sequence's own characters.
#include <gtest/gtest.h>

#include <string>

#include "config/config_block.h"
#include "config/dialogue.h"
#include "platform/testing/test_support.h"
#include "reliability/fuzz/fuzz_support.h"

namespace {

class DamagedSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = config_block;
    fuzz::fresh_program_state();
  }
  void TearDown() override { config_block = saved_; }

 private:
  ConfigBlock saved_{};
};

TEST_F(DamagedSettings, DialogueShowsNoMoreThanEachSequencesCapacity) {
  for (auto& c : config_block.connect_sequence.chars) c = 'c';
  for (auto& c : config_block.disconnect_sequence.chars) c = 'd';
  config_block.connect_sequence.length = 255;
  config_block.disconnect_sequence.length = 255;
  pc::test::set_stdin("\r\r\r\r\r\r\r\r");
  configure_interactively();
  std::string out = pc::test::stdout_text();
  EXPECT_NE(out.find("(MAX 173 CHARS)\r\n[" + std::string(173, 'c') + "] : \r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("(MAX 61 CHARS)\r\n[" + std::string(61, 'd') + "] : \r\n"), std::string::npos)
      << out;
}

}  // namespace
