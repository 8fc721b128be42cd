// The command line: options change the settings for the run, invalid ones
// are reported as typed, and the file list is every argument from the first
// name on, one name each.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "config/run_options.h"
#include "driver/driver_fixture.h"

namespace driver_test {
namespace {

// Hands over arguments, parses them, then looks at the settings block, run_state and standard
// output. A second parse within one test starts from the settings the first one left, because
// parse_command_line itself renews only the stop flag and the file list.
class CommandLine : public DriverTest {
 protected:
  // Parses `tail`, its words separated by blanks taken as the arguments.
  bool parse(std::string_view tail) {
    pc::test::set_command_tail(tail);
    return parse_arguments();
  }
  bool parse_arguments() {
    bool stop = false;
    parse_command_line(stop);
    return stop;
  }
  // The field has no terminator, so the length is given; shorter rates are filled with blanks, as
  // in "300 ".
  std::string baud() const { return std::string(reinterpret_cast<char*>(config_block.baud), 4); }
  // The names of the file list, each followed by "|".
  std::string files() const {
    // An empty argument between two names keeps its place in the index range and shows up here as
    // a lone "|".
    std::string names;
    for (std::size_t i = run_state.file_list.next; i < run_state.file_list.end; ++i) {
      names += std::string(pc::dos::argument(i)) + "|";
    }
    return names;
  }
};

TEST_F(CommandLine, NoArgumentsLeavesEverythingAsItWas) {
  EXPECT_FALSE(parse(""));
  EXPECT_EQ(files(), "");
  EXPECT_EQ(out(), "");
  EXPECT_EQ(std::memcmp(&config_block, &saved_block, sizeof config_block), 0);
}

TEST_F(CommandLine, OptionsEndAtTheFirstNameAndALaterDashIsAName) {
  EXPECT_FALSE(parse("   -v    -b2400  A.TXT   -x  B.TXT "));
  EXPECT_TRUE(run_options.verbose);
  EXPECT_EQ(baud(), "2400");
  EXPECT_EQ(files(), "A.TXT|-x|B.TXT|");
  EXPECT_EQ(out(), "");
}

TEST_F(CommandLine, EachArgumentIsOneOptionOrOneNameBlanksAndTabsIncluded) {
  pc::test::set_arguments({"", "-c\"AT Z\"r", "-v\tx", "", "job one.nc", "", "a\tb.nc", "", ""});
  EXPECT_FALSE(parse_arguments());
  EXPECT_EQ(as_view(config_block.connect_sequence), "\"AT Z\"r");
  EXPECT_TRUE(run_options.verbose);
  // Empty arguments name nothing; those at the end are not in the list.
  EXPECT_EQ(files(), "job one.nc||a\tb.nc|");
  EXPECT_EQ(out(), "");
}

// A test name made of an option as typed: its letters and digits kept, a
// character without a value ("-b" alone) shown as "Alone".
std::string option_name(const char* option) {
  std::string name;
  for (const char* c = option; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
  }
  return name.size() > 1 ? name : name + "Alone";
}

struct BaudCase {
  const char* option;
  const char* stored;
  bool valid;
};

class BaudOption : public CommandLine, public ::testing::WithParamInterface<BaudCase> {};

// The rate is written into the block before it is tested, so a refused rate stays there and only
// the stop result keeps the run from using it.
TEST_P(BaudOption, StoresFourCharactersThenTestsThem) {
  const BaudCase& c = GetParam();
  bool stop = parse(std::string(" ") + c.option);
  EXPECT_EQ(baud(), c.stored);
  EXPECT_EQ(stop, !c.valid);
  EXPECT_EQ(out(), c.valid ? "" : std::string(c.option) + ": Invalid Option\r\n");
}

// Only the four characters after the letter count: -b19200 becomes "1920" and is refused, while
// -b96001 becomes "9600" and passes.
INSTANTIATE_TEST_SUITE_P(
    Rates, BaudOption,
    ::testing::Values(BaudCase{"-b300", "300 ", true}, BaudCase{"-b30", "30  ", false},
                      BaudCase{"-b19200", "1920", false}, BaudCase{"-b96001", "9600", true},
                      BaudCase{"-b", "    ", false}, BaudCase{"-b110", "110 ", true}),
    [](const auto& info) { return option_name(info.param.option); });

struct FieldCase {
  const char* option;
  std::size_t offset;  // of the field in the settings block
  char stored;
  bool valid;
};

class FieldOption : public CommandLine, public ::testing::WithParamInterface<FieldCase> {};

// Reading the field by its byte offset also pins the block layout, from parity at 12 to flow
// control at 16; moving a field breaks these cases.
TEST_P(FieldOption, StoresTheValueCharacterThenTestsIt) {
  const FieldCase& c = GetParam();
  bool stop = parse(std::string(" ") + c.option);
  EXPECT_EQ(reinterpret_cast<const char*>(&config_block)[c.offset], c.stored);
  EXPECT_EQ(stop, !c.valid);
  EXPECT_EQ(out(), c.valid ? "" : std::string(c.option) + ": Invalid Option\r\n");
}

// One value character is read and its case matters: -pEven counts as -pE, but -pe is refused.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldOption,
    ::testing::Values(FieldCase{"-pE", 12, 'E', true}, FieldCase{"-pEven", 12, 'E', true},
                      FieldCase{"-pe", 12, 'e', false}, FieldCase{"-n7", 13, '7', true},
                      FieldCase{"-n9", 13, '9', false}, FieldCase{"-s2", 14, '2', true},
                      FieldCase{"-m2", 15, '2', true}, FieldCase{"-m3", 15, '3', false},
                      FieldCase{"-fD", 16, 'D', true}, FieldCase{"-fN", 16, 'N', true},
                      FieldCase{"-fx", 16, 'x', false},
                      // No value character: invalid whatever the field holds.
                      FieldCase{"-p", 12, '\0', false}, FieldCase{"-f", 16, '\0', false}),
    [](const auto& info) { return option_name(info.param.option); });

struct GapCase {
  const char* option;
  int gap_ms;  // -1: invalid
};

class GapOption : public CommandLine, public ::testing::WithParamInterface<GapCase> {};

TEST_P(GapOption, TakesOneToFourDigits) {
  const GapCase& c = GetParam();
  run_options.gap_ms = 77;
  bool stop = parse(std::string(" ") + c.option);
  EXPECT_EQ(stop, c.gap_ms < 0);
  EXPECT_EQ(run_options.gap_ms, c.gap_ms < 0 ? 77 : c.gap_ms);
  EXPECT_EQ(out(), c.gap_ms >= 0 ? "" : std::string(c.option) + ": Invalid Option\r\n");
}

INSTANTIATE_TEST_SUITE_P(Gaps, GapOption,
                         ::testing::Values(GapCase{"-g5", 5}, GapCase{"-g0", 0},
                                           GapCase{"-g9999", 9999}, GapCase{"-g0020", 20},
                                           GapCase{"-g", -1}, GapCase{"-g-5", -1},
                                           GapCase{"-gx", -1}, GapCase{"-g5x", -1},
                                           GapCase{"-g99999", -1}, GapCase{"-g+5", -1}),
                         [](const auto& info) {
                           std::string name = option_name(info.param.option);
                           return info.param.gap_ms < 0
                                      ? "Invalid" + std::to_string(info.index) + name
                                      : name;
                         });

// -e: plain characters as typed, the escapes of a string for the rest; an
// empty one, a blank or a bad escape is an invalid option.
struct ErrorTextCase {
  const char* option;
  const char* text;  // nullptr: invalid
};

class ErrorTextOption : public CommandLine, public ::testing::WithParamInterface<ErrorTextCase> {};

TEST_P(ErrorTextOption, TakesPlainTextAndEscapes) {
  const ErrorTextCase& c = GetParam();
  bool stop = parse(std::string(" ") + c.option);
  EXPECT_EQ(stop, c.text == nullptr);
  if (c.text != nullptr) {
    EXPECT_EQ(as_view(run_options.error_text), c.text);
  }
  EXPECT_EQ(out(), c.text != nullptr ? "" : std::string(c.option) + ": Invalid Option\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    ErrorTexts, ErrorTextOption,
    ::testing::Values(ErrorTextCase{"-eerror:", "error:"}, ErrorTextCase{"-eALARM", "ALARM"},
                      ErrorTextCase{"-e%\"!#", "%\"!#"},
                      ErrorTextCase{"-eno\\scarrier\\r", "no carrier\r"},
                      ErrorTextCase{"-e\\027[31m", "\x1b[31m"}, ErrorTextCase{"-e", nullptr},
                      ErrorTextCase{"-eno\tcarrier", nullptr}, ErrorTextCase{"-ex\\q", nullptr},
                      ErrorTextCase{"-e\\256", nullptr}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The line sequence is read through when the option is: a syntax error has
// the report of a sequence that runs into it, and stops the run.
TEST_F(CommandLine, ALineSequenceIsCheckedWhenItsOptionIsRead) {
  EXPECT_FALSE(parse(" -lM020m\"#\"D003q\"%\"\"no\" A.CFG"));
  EXPECT_EQ(as_view(run_options.line_sequence), "M020m\"#\"D003q\"%\"\"no\"");
  EXPECT_EQ(out(), "");
  EXPECT_FALSE(parse(" -l"));
  EXPECT_EQ(run_options.line_sequence.length, 0);
  EXPECT_TRUE(parse(" -lm\"#\"D03 -v"));
  EXPECT_TRUE(run_options.verbose);  // parsing goes on
  EXPECT_EQ(out(),
            "m\"#\"D03<-\r\n<<< ROVATEL: ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION "
            "\"<-\": Character expected >>>\r\n");
}

// A line sequence runs after every line of the data: one cut short at its
// 253 characters would send the whole file with another sequence than the
// one written, so a longer one is an invalid option, nothing sent.
TEST_F(CommandLine, ALineSequenceLongerThanItsFieldIsInvalid) {
  std::string fills(253, 'p');
  EXPECT_FALSE(parse(" -l" + fills + " A.CFG"));
  EXPECT_EQ(as_view(run_options.line_sequence), fills);
  EXPECT_EQ(out(), "");
  EXPECT_TRUE(parse(" -l" + fills + "p A.CFG"));
  EXPECT_EQ(out(), "-l" + fills + ": Invalid Option\r\n");
}

TEST_F(CommandLine, SequencesAreCutAtTheirCapacityAndAnEmptyOneIsValid) {
  std::string long_disconnect(70, 'r');
  EXPECT_FALSE(parse(" -c\"AT\"R -d" + long_disconnect));
  EXPECT_EQ(as_view(config_block.connect_sequence), "\"AT\"R");
  EXPECT_EQ(as_view(config_block.disconnect_sequence), std::string(61, 'r'));
  // The whole option is 202 characters and fits option_text uncut. Removing the dash and the
  // letter leaves 200, of which copy_limited keeps 173.
  std::string long_connect(200, 'p');
  EXPECT_FALSE(parse(" -c" + long_connect + " -d"));
  EXPECT_EQ(config_block.connect_sequence.length, 173);
  EXPECT_EQ(config_block.disconnect_sequence.length, 0);
  // A bare -c is a valid way to clear the sequence: the 173 characters from the parse before are
  // gone.
  EXPECT_FALSE(parse(" -c"));
  EXPECT_EQ(config_block.connect_sequence.length, 0);
}

TEST_F(CommandLine, EveryInvalidOptionIsReportedAndParsingGoesOn) {
  EXPECT_TRUE(parse(" - -B2400 -V -v -x A.TXT"));
  EXPECT_EQ(out(),
            "-: Invalid Option\r\n-B2400: Invalid Option\r\n-V: Invalid Option\r\n"
            "-x: Invalid Option\r\n");
  EXPECT_TRUE(run_options.verbose);
  EXPECT_EQ(files(), "A.TXT|");
}

TEST_F(CommandLine, ATabBelongsToTheOptionAndIsNotSkippedBeforeTheList) {
  EXPECT_FALSE(parse(" -v\tname"));
  EXPECT_TRUE(run_options.verbose);
  EXPECT_EQ(files(), "");
  EXPECT_FALSE(parse(" \tA.TXT"));
  EXPECT_EQ(files(), "\tA.TXT|");
}

TEST_F(CommandLine, ConfigurationModeRunsAfterAnInvalidOptionAndStopsTheRun) {
  // No program file in the scratch directory: the mode reports that and ends.
  EXPECT_TRUE(parse(" -x -C"));
  EXPECT_TRUE(configuration_mode_ran);
  EXPECT_EQ(out().rfind("-x: Invalid Option\r\n", 0), 0u) << out();
}

TEST_F(CommandLine, ALaterOptionOverridesAnEarlierOneAndFlagsIgnoreWhatFollowsTheirLetter) {
  EXPECT_FALSE(parse(" -b300 -pO -m2 -vjunk -b2400 -pE -m1 -c\"A\" -c\"B\""));
  EXPECT_EQ(baud(), "2400");
  EXPECT_EQ(config_block.parity, 'E');
  EXPECT_EQ(config_block.port, '1');
  EXPECT_EQ(as_view(config_block.connect_sequence), "\"B\"");
  EXPECT_TRUE(run_options.verbose);
  EXPECT_EQ(out(), "");
}

TEST_F(CommandLine, ConfigurationModeIgnoresWhatFollowsItsLetterAndOptionsAfterItStillApply) {
  EXPECT_TRUE(parse(" -Cjunk -b1200 -x"));
  EXPECT_TRUE(configuration_mode_ran);
  EXPECT_EQ(baud(), "1200");
  EXPECT_EQ(out(), "ERROR: rovatel PROGRAM FILE NOT FOUND\r\n-x: Invalid Option\r\n");
}

TEST_F(CommandLine, AnyNumberOfNamesOfAnyLengthIsTakenWhole) {
  std::vector<std::string> arguments = {"-v"};
  for (int i = 0; i < 10'000; ++i) arguments.push_back("PROGRAM" + std::to_string(i) + ".NC");
  arguments.push_back(std::string(4000, 'L'));
  pc::test::set_arguments(arguments);
  EXPECT_FALSE(parse_arguments());
  EXPECT_TRUE(run_options.verbose);
  EXPECT_EQ(run_state.file_list.next, 1u);
  EXPECT_EQ(run_state.file_list.end, arguments.size());
  EXPECT_EQ(out(), "");
}

// An invalid option keeps its line on standard output; stderr then says
// what is valid: the values of a set, or that a value goes right after the
// letter (with the argument that followed when that is the value).
struct HintCase {
  const char* name;
  const char* tail;
  std::string out;
  std::string err;
};

class InvalidOptionHints : public CommandLine, public ::testing::WithParamInterface<HintCase> {};

TEST_P(InvalidOptionHints, FollowTheLineOnStderr) {
  const HintCase& c = GetParam();
  EXPECT_TRUE(parse(c.tail));
  EXPECT_EQ(out(), c.out);
  EXPECT_EQ(pc::test::stderr_text(), c.err);
}

const std::string rates = "rovatel: rates are 110 150 300 600 1200 2400 4800 9600\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidOptionHints,
    ::testing::Values(
        HintCase{"RateOutsideTheSet", " -b115200 A.NC", "-b115200: Invalid Option\r\n", rates},
        HintCase{"Parity", " -pe", "-pe: Invalid Option\r\n", "rovatel: parities are N O E\n"},
        HintCase{"DataBits", " -n9", "-n9: Invalid Option\r\n", "rovatel: data bits are 7 8\n"},
        HintCase{"StopBits", " -s3", "-s3: Invalid Option\r\n", "rovatel: stop bits are 1 2\n"},
        HintCase{"Port", " -m3", "-m3: Invalid Option\r\n", "rovatel: ports are 1 2\n"},
        HintCase{"FlowControl", " -fY", "-fY: Invalid Option\r\n",
                 "rovatel: flow controls are N X D\n"},
        HintCase{"ValueInAnArgumentOfItsOwn", " -b 9600 A.NC", "-b: Invalid Option\r\n",
                 "rovatel: write the value right after the letter: -b9600\n"},
        HintCase{"GapInAnArgumentOfItsOwn", " -g 50", "-g: Invalid Option\r\n",
                 "rovatel: write the value right after the letter: -g50\n"},
        HintCase{"NoValueAndNoneFollows", " -p", "-p: Invalid Option\r\n",
                 "rovatel: write the value right after the letter: -pN|O|E\n"
                 "rovatel: parities are N O E\n"},
        HintCase{"WhatFollowsIsNoValue", " -b fast", "-b: Invalid Option\r\n",
                 "rovatel: write the value right after the letter: -bRATE\n" + rates},
        HintCase{"GapOutOfRange", " -g99999", "-g99999: Invalid Option\r\n", ""},
        HintCase{"UnknownLetter", " -x", "-x: Invalid Option\r\n", ""},
        HintCase{"DashAlone", " -", "-: Invalid Option\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace driver_test
