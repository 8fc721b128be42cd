// "--settings" alone: the settings block of the program that runs, one
// setting a line, with the program file's name, and no device touched (no
// simulated line is attached: a run that reached the port would end with
// status 7).
#include "driver/settings_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/driver_fixture.h"

namespace driver_test {
namespace {

void set_sequence(CountedString<connect_capacity>& sequence, std::string_view text) {
  sequence.length = static_cast<std::uint8_t>(text.size());
  std::memcpy(sequence.chars, text.data(), text.size());
}

void set_sequence(CountedString<disconnect_capacity>& sequence, std::string_view text) {
  sequence.length = static_cast<std::uint8_t>(text.size());
  std::memcpy(sequence.chars, text.data(), text.size());
}

struct SettingsCase {
  const char* name;
  void (*configure)();
  std::string out;
};

const std::string shipped_lines =
    "rate: 9600\r\n"
    "parity: N (none)\r\n"
    "data bits: 8\r\n"
    "stop bits: 1\r\n"
    "port: COM1\r\n"
    "flow control: X (XON/XOFF)\r\n"
    "connect sequence: (none)\r\n"
    "disconnect sequence: (none)\r\n";

const SettingsCase settings_cases[] = {
    {"Shipped", [] {}, shipped_lines},
    {"Saved",
     [] {
       std::memcpy(config_block.baud, "300 ", 4);
       config_block.parity = 'E';
       config_block.data_bits = '7';
       config_block.stop_bits = '2';
       config_block.port = '2';
       config_block.flow_control = 'D';
       set_sequence(config_block.connect_sequence, "M010m\"login:\\s\"\"demo\"r");
       set_sequence(config_block.disconnect_sequence, "\"\\004\"m\"BYE\"");
     },
     "rate: 300\r\n"
     "parity: E (even)\r\n"
     "data bits: 7\r\n"
     "stop bits: 2\r\n"
     "port: COM2\r\n"
     "flow control: D (DTR/CTS)\r\n"
     "connect sequence: M010m\"login:\\s\"\"demo\"r\r\n"
     "disconnect sequence: \"\\004\"m\"BYE\"\r\n"},
    // Control bytes saved in a sequence (typed in the dialogue) never act
    // on the terminal; a backslash before an x is shown as \x5C, so the
    // form reads back to the bytes.
    {"ControlBytesEscaped",
     [] {
       set_sequence(config_block.connect_sequence, "\"\x1b]0;PWN\a\"r");
       set_sequence(config_block.disconnect_sequence, "\"\\x41\"\r\n");
     },
     "rate: 9600\r\n"
     "parity: N (none)\r\n"
     "data bits: 8\r\n"
     "stop bits: 1\r\n"
     "port: COM1\r\n"
     "flow control: X (XON/XOFF)\r\n"
     "connect sequence: \"\\x1B]0;PWN\\x07\"r\r\n"
     "disconnect sequence: \"\\x5Cx41\"\\x0D\\x0A\r\n"},
    // A block altered by other means: what it holds, the length byte held
    // to the sequence's room as a run holds it.
    {"DamagedBlock",
     [] {
       std::memcpy(config_block.baud, "19\x01 ", 4);
       config_block.parity = 'n';
       config_block.flow_control = 0;
       config_block.disconnect_sequence.length = 200;
       std::memset(config_block.disconnect_sequence.chars, 'r', disconnect_capacity);
     },
     "rate: 19\\x01\r\n"
     "parity: n\r\n"
     "data bits: 8\r\n"
     "stop bits: 1\r\n"
     "port: COM1\r\n"
     "flow control: \\x00\r\n"
     "connect sequence: (none)\r\n"
     "disconnect sequence: " +
         std::string(disconnect_capacity, 'r') + "\r\n"},
};

class SettingsList : public DriverTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsList, ShowsTheBlockOfTheProgramThatRuns) {
  config_block.connect_sequence.length = 0;
  config_block.disconnect_sequence.length = 0;
  GetParam().configure();
  pc::test::set_running_program_file("/opt/tools/rovatel");
  pc::test::set_command_tail(" --settings");
  run_transfer();
  EXPECT_EQ(exit_status, 0);
  EXPECT_EQ(out(), "file: /opt/tools/rovatel\r\n" + GetParam().out);
  EXPECT_EQ(pc::test::console_text(), "");  // no banner
}

INSTANTIATE_TEST_SUITE_P(Blocks, SettingsList, ::testing::ValuesIn(settings_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverTest, SettingsOfAProgramFileGoneSinceItStarted) {
  config_block.connect_sequence.length = 0;
  config_block.disconnect_sequence.length = 0;
  pc::test::set_command_tail(" --settings");
  run_transfer();
  EXPECT_EQ(exit_status, 0);
  EXPECT_EQ(out(),
            "file: not found (deleted or replaced since this run started)\r\n" + shipped_lines);
}

}  // namespace
}  // namespace driver_test
