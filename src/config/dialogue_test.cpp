/*
 * Scripted keys go in through the simulated standard input, the dialogue or a single read_field
 * call consumes them, and the captured output is compared byte for byte with a transcript built
 * from the prompt helpers. The stored result is then read from config_block, the global that the
 * dialogue edits in place. Because that block is shared by the whole process, the fixture saves it
 * before each test, empties its sequences, and puts it back afterwards. Keys must be set before
 * the call, and a script that is one Enter short runs into the end of input, which ends the
 * simulated process.
 */
#include "config/dialogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_block.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::string_literals;

const std::string crlf = "\r\n";

// The six line-setting prompts: the text before and after the value.
struct PromptText {
  // Includes the opening bracket, so the value follows it directly.
  std::string before;
  std::string after;
};

// The index is the field number used by shipped_values, field_text and SettingCase::field, and the
// order is the order in which the dialogue asks. The port prompt prints COM behind its colon, so
// only the digit is typed and stored.
const PromptText prompts[6] = {
    {"ENTER BAUD RATE (110,150,300,600,1200,2400,4800,9600) [", "] : "},
    {"ENTER PARITY N=None, O=Odd, E=Even (N,O,E) [", "] : "},
    {"ENTER NO OF DATA BITS (7,8) [", "] : "},
    {"ENTER NO OF STOP BITS (1,2) [", "] : "},
    {"ENTER COM PORT NO. (COM1,COM2) [COM", "] : COM"},
    {"ENTER FLOW CONTROL N=None X=XON/XOFF D=DTR/CTS (N,X,D) [", "] : "},
};
// These have to match what config_block holds when the test program starts, because the expected
// transcripts show them in the brackets of the prompts that are merely confirmed.
const std::string shipped_values[6] = {"9600", "N", "8", "1", "1", "X"};

// Expected once per run, between the last line setting and the connect prompt, even when a
// sequence is asked for twice.
const std::string clear_hint =
    "----ENTER \"<TAB><CR>\" TO CLEAR THE CONNECT/DISCONNECT SEQUENCES---\r\n";

// One prompt line: the prompt with `value` in its brackets, then the echo of
// what was typed, then the line end written at Enter.
std::string prompt_line(int field, const std::string& value, const std::string& echo = "") {
  // For example, field 0 with "9600" and echo "300" gives the rate prompt ending in "[9600] : 300"
  // and a line end.
  return prompts[field].before + value + prompts[field].after + echo + crlf;
}

// The sequence prompt ends its own line before the keys are read, so an empty echo leaves two line
// ends in a row: the prompt's and the one written at Enter.
std::string connect_prompt(const std::string& current, const std::string& echo = "") {
  return "ENTER CONNECT SEQUENCE (MAX 173 CHARS)\r\n[" + current + "] : \r\n" + echo + crlf;
}

std::string disconnect_prompt(const std::string& current, const std::string& echo = "") {
  return "ENTER DISCONNECT SEQUENCE (MAX 61 CHARS)\r\n[" + current + "] : \r\n" + echo + crlf;
}

std::string baud_text() {
  // The length is explicit, so the blank that pads a three-digit rate is part of the result: 300
  // reads back as "300 ".
  return std::string(reinterpret_cast<char*>(config_block.baud), 4);
}

// Brings each field into the text form used by SettingCase::stored. Field 5, the flow control, is
// the default branch.
std::string field_text(int field) {
  switch (field) {
    case 0:
      return baud_text();
    case 1:
      return std::string(1, static_cast<char>(config_block.parity));
    case 2:
      return std::string(1, static_cast<char>(config_block.data_bits));
    case 3:
      return std::string(1, static_cast<char>(config_block.stop_bits));
    case 4:
      return std::string(1, static_cast<char>(config_block.port));
    default:
      return std::string(1, static_cast<char>(config_block.flow_control));
  }
}

class DialogueTest : public ::testing::Test {
 protected:
  // The copy must be taken first, since restart() fills the block from saved_.
  void SetUp() override {
    saved_ = config_block;
    restart();
  }
  // Without this, settings stored by one test would appear in the brackets expected by the next.
  void TearDown() override { config_block = saved_; }

  // A fresh machine and the shipped settings with empty sequences.
  void restart() {
    // Also drops output captured so far, which a test needs when it runs the dialogue twice and
    // compares the two transcripts.
    pc::test::reset_machine();
    config_block = saved_;
    assign(config_block.connect_sequence, "");
    assign(config_block.disconnect_sequence, "");
  }

  // Runs the dialogue on `keys`; returns what it wrote.
  std::string run_dialogue(std::string_view keys) {
    // The returned text is everything captured since the last reset, not just this run, so a
    // second run in one test needs restart() in between.
    pc::test::set_stdin(keys);
    configure_interactively();
    return pc::test::stdout_text();
  }

 private:
  ConfigBlock saved_{};
};

TEST_F(DialogueTest, EnterAtEveryPromptKeepsEveryFieldAndShowsTheCurrentValues) {
  assign(config_block.connect_sequence, "w5m\"OK\"");
  assign(config_block.disconnect_sequence, "s\"ATH\"");
  ConfigBlock before = config_block;

  // Eight Enters: six line settings and two sequences.
  std::string out = run_dialogue("\r\r\r\r\r\r\r\r");

  EXPECT_EQ(out,
            "ENTER BAUD RATE (110,150,300,600,1200,2400,4800,9600) [9600] : \r\n"
            "ENTER PARITY N=None, O=Odd, E=Even (N,O,E) [N] : \r\n"
            "ENTER NO OF DATA BITS (7,8) [8] : \r\n"
            "ENTER NO OF STOP BITS (1,2) [1] : \r\n"
            "ENTER COM PORT NO. (COM1,COM2) [COM1] : COM\r\n"
            "ENTER FLOW CONTROL N=None X=XON/XOFF D=DTR/CTS (N,X,D) [X] : \r\n"
            "----ENTER \"<TAB><CR>\" TO CLEAR THE CONNECT/DISCONNECT SEQUENCES---\r\n"
            "ENTER CONNECT SEQUENCE (MAX 173 CHARS)\r\n"
            "[w5m\"OK\"] : \r\n"
            "\r\n"
            "ENTER DISCONNECT SEQUENCE (MAX 61 CHARS)\r\n"
            "[s\"ATH\"] : \r\n"
            "\r\n");
  // Compares the whole block, including bytes behind the current length of each sequence, so a
  // rewrite that merely looks the same would show up.
  EXPECT_EQ(std::memcmp(&before, &config_block, sizeof before), 0);
  // The prompts belong to standard output; nothing may reach the separately captured console.
  EXPECT_EQ(pc::test::console_text(), "");
}

// One line setting answered (possibly several times, as the prompt repeats);
// every other prompt answered with Enter.
struct SettingCase {
  const char* name;
  int field;
  // Runs parallel to `shown`: shown[i] is what the brackets hold while answers[i] is being typed.
  // The last answer has to be valid, or the prompt would repeat and take the Enter meant for the
  // next field.
  std::vector<std::string> answers;  // each ended by CR
  std::string stored;                // the field's value afterwards
  std::vector<std::string> shown;    // the value in the brackets of each prompt
};

// The fixture supplies the saved block and run_dialogue, the interface supplies the case.
class SettingAnswerTest : public DialogueTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SettingAnswerTest, StoresThenTestsAndRepeatsThePromptWithTheStoredValue) {
  const SettingCase& c = GetParam();
  // The loop below indexes both lists with one counter, so unequal lengths must stop the test
  // here.
  ASSERT_EQ(c.answers.size(), c.shown.size());
  std::string keys;
  std::string expected;
  // Keys and expected text grow together, field by field, so both stay in the order of the
  // prompts.
  for (int field = 0; field < 6; ++field) {
    if (field != c.field) {
      keys += "\r";
      expected += prompt_line(field, shipped_values[field]);
      continue;
    }
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      keys += c.answers[i] + "\r";
      expected += prompt_line(field, c.shown[i], c.answers[i]);
    }
  }
  // One Enter for each sequence; both are empty after restart(), hence the empty brackets expected
  // below.
  keys += "\r\r";
  expected += clear_hint + connect_prompt("") + disconnect_prompt("");

  EXPECT_EQ(run_dialogue(keys), expected);
  EXPECT_EQ(field_text(c.field), c.stored);
}

// An answer is stored before it is tested, so a rejected one appears in the next prompt's
// brackets. The rate keeps four characters: "96000" becomes "9600" and passes, while "19200"
// becomes "1920" and is asked again. After " 300" a bare Enter keeps the bad value, so a third
// prompt follows. The other fields keep one character, which is why "None" passes as N but "COM2"
// leaves C and fails.
INSTANTIATE_TEST_SUITE_P(
    Answers, SettingAnswerTest,
    ::testing::Values(SettingCase{"RateOf300GetsATrailingBlank", 0, {"300"}, "300 ", {"9600"}},
                      SettingCase{"RateCutAtFourCharacters", 0, {"96000"}, "9600", {"9600"}},
                      SettingCase{"RateWithLeadingBlankFailsUntilValid",
                                  0,
                                  {" 300", "", "1200"},
                                  "1200",
                                  {"9600", " 300", " 300"}},
                      SettingCase{
                          "RateNotInTheTable", 0, {"19200", "110"}, "110 ", {"9600", "1920"}},
                      SettingCase{"ParityWordKeepsItsFirstLetter", 1, {"None"}, "N", {"N"}},
                      SettingCase{"LowerCaseParityFails", 1, {"none", "E"}, "E", {"N", "n"}},
                      SettingCase{"DataBits", 2, {"7"}, "7", {"8"}},
                      SettingCase{"DataBitsOutOfSet", 2, {"9", "8"}, "8", {"8", "9"}},
                      SettingCase{"StopBits", 3, {"2"}, "2", {"1"}},
                      SettingCase{"PortDigit", 4, {"2"}, "2", {"1"}},
                      SettingCase{"PortTypedWithItsPrefixFails", 4, {"COM2", "2"}, "2", {"1", "C"}},
                      SettingCase{"FlowControl", 5, {"D"}, "D", {"X"}},
                      SettingCase{"LowerCaseFlowControlFails", 5, {"n", "N"}, "N", {"X", "n"}}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

// Enter keeps the stored value but does not excuse it from the validity test. The rate takes one
// Enter and then 2400; the parity takes two Enters and then O; the six Enters after that confirm
// the remaining prompts.
TEST_F(DialogueTest, InvalidValueLeftByAnEarlierOptionIsShownAndNotAccepted) {
  config_block.parity = 'x';
  config_block.baud[3] = '1';  // "9601"
  std::string out = run_dialogue("\r2400\r\r\rO\r\r\r\r\r\r\r");
  // Cut at the data bits prompt, since only the two repeated prompts matter here.
  EXPECT_EQ(out.substr(0, out.find(prompts[2].before)),
            prompt_line(0, "9601") + prompt_line(0, "9601", "2400") + prompt_line(1, "x") +
                prompt_line(1, "x") + prompt_line(1, "x", "O"));
  EXPECT_EQ(baud_text(), "2400");
  EXPECT_EQ(config_block.parity, 'O');
}

// --- the line editor ---

class ReadFieldTest : public DialogueTest {
 protected:
  // Reads one field from `keys`; returns the answer and sets `echo`.
  std::string read_one(std::string_view keys, bool& non_empty) {
    // A single read_field call is made, so keys behind the Enter that ends it stay unread.
    pc::test::set_stdin(keys);
    Answer answer;
    non_empty = read_field(answer);
    echo = pc::test::stdout_text();
    return std::string(as_view(answer));
  }
  std::string echo;
};

struct EditorCase {
  const char* name;
  // Held as std::string because some scripts contain zero bytes.
  std::string keys;
  std::string answer;
  std::string echo;
};

// Works on read_field alone, without prompts, so the echo is the entire output.
class EditorKeysTest : public ReadFieldTest, public ::testing::WithParamInterface<EditorCase> {};

TEST_P(EditorKeysTest, AnswerAndEcho) {
  const EditorCase& c = GetParam();
  bool non_empty = false;
  EXPECT_EQ(read_one(c.keys, non_empty), c.answer);
  EXPECT_EQ(echo, c.echo);
  // The return value has to agree with the answer, also when backspaces have emptied it.
  EXPECT_EQ(non_empty, !c.answer.empty());
}

// An accepted backspace echoes "\b \b": back, blank over the character, back again. Scripts with a
// zero byte need the s suffix, since a plain literal would end at that byte. Literals are split
// after some hex escapes because a following a or b would be read as another hex digit. In
// "ab\nzz" the two z's stay unread.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditorKeysTest,
    ::testing::Values(EditorCase{"EnterAlone", "\r", "", "\r\n"},
                      EditorCase{"PrintableRange", " ~az\r", " ~az", " ~az\r\n"},
                      EditorCase{"TabIsKeptAndEchoed", "\tx\r", "\tx", "\tx\r\n"},
                      EditorCase{"BackspaceOnEmptyDoesNothing", "\b\bab\r", "ab", "ab\r\n"},
                      EditorCase{"BackspaceRemovesTheLastCharacter", "ab\bc\r", "ac",
                                 "ab\b \bc\r\n"},
                      EditorCase{"BackspaceToEmpty", "a\b\b\r", "", "a\b \b\r\n"},
                      // An extended key: 0 and its code, which is dropped even when it
                      // looks like a printable character (72 is the up arrow, "H").
                      EditorCase{"ExtendedKeysAreDropped", "a\0Hb\0;\0\x85\r"s, "ab", "ab\r\n"},
                      EditorCase{"ExtendedCodeThatLooksLikeEnter", "a\0\rb\r"s, "ab", "ab\r\n"},
                      EditorCase{"IgnoredControlCodes",
                                 "\x01\x07\x0b\x0c\x0e\x1b\x1f"
                                 "a\r",
                                 "a", "a\r\n"},
                      EditorCase{"DelAndHighCodesAreIgnored",
                                 "\x7f\x80\xe9\xff"
                                 "b\r",
                                 "b", "b\r\n"},
                      EditorCase{"LfAloneIsEnter", "ab\nzz", "ab", "ab\r\n"}),
    [](const ::testing::TestParamInfo<EditorCase>& info) { return std::string(info.param.name); });

TEST_F(ReadFieldTest, AFullAnswerDropsFurtherCharactersWithoutEcho) {
  // Of the 300 keys, 255 fit and the last 45, the z among them, are dropped. The backspace then
  // removes the 255th k, not a dropped key, and q takes its place: 254 k's and a q.
  std::string keys(300, 'k');
  keys[299] = 'z';
  bool non_empty = false;
  std::string answer = read_one(keys + "\b" + "q\r", non_empty);
  EXPECT_EQ(answer, std::string(254, 'k') + "q");
  EXPECT_EQ(echo, std::string(255, 'k') + "\b \bq\r\n");
}

// If the line feed counted as a second Enter, the second read would return an empty answer instead
// of "cd". The third read passes over one line feed and is ended by its own carriage return.
TEST_F(ReadFieldTest, LineFeedAfterCarriageReturnIsIgnoredByTheNextField) {
  pc::test::set_stdin("ab\r\ncd\r\n\r\n");
  Answer answer;
  EXPECT_TRUE(read_field(answer));
  EXPECT_EQ(as_view(answer), "ab");
  EXPECT_TRUE(read_field(answer));
  EXPECT_EQ(as_view(answer), "cd");
  EXPECT_FALSE(read_field(answer));
  EXPECT_EQ(pc::test::stdout_text(), "ab\r\ncd\r\n\r\n");
}

TEST_F(DialogueTest, CrLfAndLfOnlyInputGiveTheSameAnswers) {
  std::string with_crlf = run_dialogue("2400\r\nE\r\n\r\n\r\n2\r\nD\r\n\r\n\r\n");
  // Copied before restart() overwrites the block.
  std::string stored_crlf(reinterpret_cast<char*>(&config_block), sizeof config_block);
  // Both runs must begin from equal settings and an empty capture, or the brackets and transcripts
  // would differ for that reason alone.
  restart();
  std::string with_lf = run_dialogue("2400\nE\n\n\n2\nD\n\n\n");
  std::string stored_lf(reinterpret_cast<char*>(&config_block), sizeof config_block);
  EXPECT_EQ(with_crlf, with_lf);
  EXPECT_EQ(stored_crlf, stored_lf);
  EXPECT_EQ(baud_text(), "2400");
  EXPECT_EQ(config_block.parity, 'E');
  EXPECT_EQ(config_block.port, '2');
  EXPECT_EQ(config_block.flow_control, 'D');
}

// --- the sequences ---

TEST_F(DialogueTest, LoneTabClearsTheSequenceAndAsksAgain) {
  assign(config_block.connect_sequence, "w5m\"OK\"");
  assign(config_block.disconnect_sequence, "s\"ATH\"");
  // After six Enters, Tab and Enter empty the connect sequence and the prompt returns with empty
  // brackets, where a bare Enter accepts the empty value. The disconnect sequence is cleared the
  // same way and then replaced.
  std::string out = run_dialogue("\r\r\r\r\r\r\t\r\r\t\rs\"BYE\"\r");
  EXPECT_EQ(out.substr(out.find(clear_hint)),
            clear_hint + connect_prompt("w5m\"OK\"", "\t") + connect_prompt("") +
                disconnect_prompt("s\"ATH\"", "\t") + disconnect_prompt("", "s\"BYE\""));
  EXPECT_EQ(as_view(config_block.connect_sequence), "");
  EXPECT_EQ(as_view(config_block.disconnect_sequence), "s\"BYE\"");
}

TEST_F(DialogueTest, TabBeforeOtherCharactersIsStoredWithTheText) {
  // The Tab clears only when it is the entire answer.
  run_dialogue("\r\r\r\r\r\r\ts\"AT\"\r\r");
  EXPECT_EQ(as_view(config_block.connect_sequence), "\ts\"AT\"");
}

TEST_F(DialogueTest, LongSequencesAreCutAtTheirCapacity) {
  // Both lengths exceed their sequence's capacity but stay below the 255 characters of an Answer,
  // so the cut happens on storing and not in the line editor.
  std::string connect(200, 'c');
  std::string disconnect(100, 'd');
  std::string out = run_dialogue("\r\r\r\r\r\r" + connect + "\r" + disconnect + "\r");
  EXPECT_EQ(as_view(config_block.connect_sequence), std::string(173, 'c'));
  EXPECT_EQ(as_view(config_block.disconnect_sequence), std::string(61, 'd'));
  // The whole answer is echoed; only the store is cut.
  EXPECT_NE(out.find(connect + crlf), std::string::npos);
}

TEST_F(DialogueTest, ShorterTextKeepsTheOldBytesBehindTheNewLength) {
  assign(config_block.disconnect_sequence, "abcdef");
  run_dialogue("\r\r\r\r\r\r\rxy\r");
  EXPECT_EQ(as_view(config_block.disconnect_sequence), "xy");
  // "xy" replaces a and b only; the c at index 2 remains. The block is saved as raw bytes, so such
  // leftovers matter for what reaches the program file.
  EXPECT_EQ(config_block.disconnect_sequence.chars[2], 'c');
}

TEST_F(DialogueTest, ControlCharactersOfASequenceAreShownAsTheyAre) {
  // The literal is split because c is a hex digit and would otherwise join the escape before it.
  assign(config_block.connect_sequence,
         "a\tb\x01"
         "c");
  std::string out = run_dialogue("\r\r\r\r\r\r\r\r");
  EXPECT_NE(out.find("[a\tb\x01"
                     "c] : \r\n"),
            std::string::npos);
}

TEST_F(DialogueTest, EndOfInputEndsTheProcessWithStatus1) {
  // Input runs out at the data bits prompt, the third one.
  pc::test::set_stdin("2400\rE\r");
  try {
    // Under test the end of the process arrives as a ProcessEnded exception, so reaching the next
    // statement means the dialogue carried on without input.
    configure_interactively();
    FAIL() << "the dialogue returned at the end of input";
  } catch (const pc::test::ProcessEnded& ended) {
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.signal, 0);
  }
  EXPECT_NE(pc::test::stderr_text(), "");
}

}  // namespace
