// The text form of the sequence language as the reader takes it: commands
// and their arguments, every escape, and every syntax error with its echo
// and report, on the simulated line.
#include "sequence/sequence_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequence/sequence_line_fixture.h"

namespace sequence_test {
namespace {

struct TextCase {
  const char* name;
  std::string text;
  std::string sent;    // what the remote receives
  std::string output;  // standard output
  bool failed;
};

std::ostream& operator<<(std::ostream& os, const TextCase& c) {
  return os << c.name;
}

class SequenceText : public SequenceOnLine, public ::testing::WithParamInterface<TextCase> {};

TEST_P(SequenceText, SendsWritesAndFailsAsTheTextSays) {
  const TextCase& c = GetParam();
  EXPECT_EQ(run(c.text), c.failed);
  EXPECT_EQ(sent(), c.sent);
  EXPECT_EQ(out(), c.output);
}

const std::string invalid = "Invalid Character";
const std::string missing = "Character expected";
const std::string digit = "Digit Expected";
const std::string too_large = "Number is greater than 255";
const std::string quote = "Match string should be within \" \"";

INSTANTIATE_TEST_SUITE_P(
    Reader, SequenceText,
    ::testing::Values(
        TextCase{"empty_text_does_nothing", "", "", "", false},
        TextCase{"send_and_line_ends", "\"AB\"rnR\"C\"", "AB\r\n\r\nC", "", false},
        TextCase{"empty_string_sends_nothing_and_goes_on", "\"\"\"X\"", "X", "", false},
        TextCase{"every_letter_escape", R"("\r\n\f\s\b\e\\\"")", "\r\n\f \b\x1b\\\"", "", false},
        TextCase{"numeric_escapes", R"("\065\0651\255\000\127")",
                 std::string("AA1\xff", 4) + std::string(1, '\0') + "\x7f", "", false},
        TextCase{"blanks_and_controls_inside_a_string_stand_for_themselves", "\"a b\tc\"", "a b\tc",
                 "", false},
        TextCase{"escaped_quote_does_not_end_the_string", R"("say \"hi\"")", "say \"hi\"", "",
                 false},
        TextCase{"display_writes_no_line_end", R"(d"one"d"two\r\n")", "", "onetwo\r\n", false},
        TextCase{"numbers_up_to_999_are_valid_settings", "T999B999M999Q999T000", "", "", false},
        // Syntax errors: the commands before the error have already acted.
        TextCase{"blank_between_commands", "\"A\" \"B\"", "A", syntax_report("\"A\" ", invalid),
                 true},
        TextCase{"error_at_the_first_character_echoes_it", "x\"A\"", "",
                 syntax_report("x", invalid), true},
        TextCase{"digit_where_a_command_is_expected", "r5", "\r", syntax_report("r5", invalid),
                 true},
        TextCase{"lower_case_letter_outside_the_set", "\"A\"x", "A",
                 syntax_report("\"A\"x", invalid), true},
        TextCase{"short_number_at_the_end", "D5", "", syntax_report("D5", missing), true},
        TextCase{"short_number_before_a_command", "D5p", "", syntax_report("D5p", digit), true},
        TextCase{"non_digit_first", "TX00", "", syntax_report("TX", digit), true},
        TextCase{"string_without_closing_quote_sends_nothing", "\"AB", "",
                 syntax_report("\"AB", missing), true},
        TextCase{"text_ends_after_a_backslash", "\"AB\\", "", syntax_report("\"AB\\", missing),
                 true},
        TextCase{"command_without_its_string", "d", "", syntax_report("d", missing), true},
        TextCase{"escape_above_255_at_its_third_digit", R"("A\256")", "",
                 syntax_report(R"("A\256)", too_large), true},
        TextCase{"short_numeric_escape_at_the_quote", R"("\25")", "",
                 syntax_report(R"("\25")", digit), true},
        TextCase{"upper_case_escape_letter", R"("\R")", "", syntax_report(R"("\R)", invalid), true},
        TextCase{"backslash_blank", "\"\\ \"", "", syntax_report("\"\\ ", invalid), true},
        TextCase{"match_without_quote", "mX", "", syntax_report("mX", quote), true},
        TextCase{"display_without_quote_speaks_of_a_match_string", "\"A\"d'x'", "A",
                 syntax_report("\"A\"d'", quote), true},
        TextCase{"error_in_a_display_string_displays_nothing", R"(d"ok\q")", "",
                 syntax_report(R"(d"ok\q)", invalid), true},
        TextCase{"nothing_runs_after_an_error", "\"A\"D1x9\"B\"", "A",
                 syntax_report("\"A\"D1x", digit), true},
        // The second string of "q" is read only after the watch.
        TextCase{"error_in_the_message_of_q_after_the_watch", "Q000q\"A\"X\"B\"", "",
                 syntax_report("Q000q\"A\"X", quote), true}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// An error report continues the line that a displayed string left open.
TEST_F(SequenceOnLine, SyntaxEchoContinuesAnOpenLine) {
  EXPECT_TRUE(run("d\"abc\"x"));
  EXPECT_EQ(out(),
            "abcd\"abc\"x<-\r\n<<< ROVATEL: ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION "
            "\"<-\": Invalid Character >>>\r\n");
}

// A text that fills its whole capacity and ends inside a command echoes all
// of it and reads nothing beyond.
TEST_F(SequenceOnLine, TextFillingItsCapacityEndingInsideAStringEchoesItWhole) {
  std::string text = "\"" + std::string(60, 'A');
  ASSERT_EQ(text.size(), disconnect_capacity);
  EXPECT_TRUE(run_disconnect(text));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(out(), syntax_report(text, "Character expected"));
}

// A length byte above the capacity (a damaged settings block) is held to
// the capacity: the characters behind the capacity are never read.
TEST_F(SequenceOnLine, LengthByteAboveTheCapacityIsHeldToTheCapacity) {
  std::uint8_t raw[1 + 80] = {};
  raw[0] = 200;
  std::string valid = "\"" + std::string(59, 'A') + "\"";  // 61 characters: a whole send
  std::string behind = "x\"NEVER\"";
  std::copy(valid.begin(), valid.end(), raw + 1);
  std::copy(behind.begin(), behind.end(), raw + 1 + valid.size());
  bool failed = true;
  run_sequence(disconnect_capacity, raw, failed);
  let_last_byte_leave();
  EXPECT_FALSE(failed);
  EXPECT_EQ(sent(), std::string(59, 'A'));
  EXPECT_EQ(out(), "");
}

// The position of the reader and quoted_text after each kind of read.
TEST_F(SequenceOnLine, QuotedTextHoldsTheLastStringWithEscapesReplaced) {
  EXPECT_FALSE(run(R"(d"first"Q000q"\101\066""\r")"));
  EXPECT_EQ(as_view(quoted_text), "\r");
  EXPECT_EQ(running_sequence.position, 27);
  EXPECT_EQ(out(), "first");
}

}  // namespace
}  // namespace sequence_test

namespace sequence_test {
namespace {

// Every prefix of a valid sequence, each in a block of exactly its own size
// (so that a read past the text would be caught by the address checker),
// either runs, fails its wait, or ends early with the whole prefix echoed.
TEST_F(SequenceOnLine, EveryPrefixOfAValidTextRunsOrEndsCleanly) {
  const std::string text =
      R"(T010tPfM001e"HE\"LLO\065"RQ001q"ERR""Remote\srefused\r\n"d"x"B001bm"READY>""X"E)";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE("prefix of " + std::to_string(n));
    pc::test::clear_captures();
    std::vector<std::uint8_t> block(n + 1);
    block[0] = static_cast<std::uint8_t>(n);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), block.begin() + 1);
    bool failed = false;
    run_sequence(static_cast<std::uint16_t>(n), block.data(), failed);
    std::string output = out();
    bool reported = output.find("<<< ROVATEL: ") != std::string::npos;
    EXPECT_EQ(failed, reported) << output;
    if (output.find("Character expected") != std::string::npos) {
      EXPECT_NE(output.find(text.substr(0, n) + "<-\r\n"), std::string::npos) << output;
    } else if (failed) {
      EXPECT_NE(output.find(match_report("READY>")), std::string::npos) << output;
    }
  }
}

// Reading a text through without running it: nothing reaches the line and
// no time passes, even for the commands that wait; a syntax error anywhere
// (also in the message of a "q", which running finds only after the watch)
// is reported as running into it reports it.
struct CheckCase {
  const char* name;
  std::string text;
  std::string output;  // empty: valid
};

std::ostream& operator<<(std::ostream& os, const CheckCase& c) {
  return os << c.name;
}

class SequenceCheck : public SequenceOnLine, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SequenceCheck, ReadsTheWholeTextWithoutCarryingItOut) {
  const CheckCase& c = GetParam();
  CountedString<253> text;
  assign(text, c.text);
  EXPECT_EQ(sequence_is_valid(text), c.output.empty());
  EXPECT_EQ(out(), c.output);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(pc::test::now_ns(), start_ns);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, SequenceCheck,
    ::testing::Values(
        CheckCase{"empty", "", ""},
        CheckCase{"every_command", R"("a\065"rnRpPD999tT010bB002m"#"M020q"!""no\r\n"Q005feEd"x")",
                  ""},
        CheckCase{"blank", "m\"#\" D003", syntax_report("m\"#\" ", invalid)},
        CheckCase{"short_number", "D03", syntax_report("D03", missing)},
        CheckCase{"letter_in_number", "M0x0", syntax_report("M0x", digit)},
        CheckCase{"escape_above_255", R"("\256")", syntax_report(R"("\256)", too_large)},
        CheckCase{"match_without_quote", "m#", syntax_report("m#", quote)},
        CheckCase{"watch_message_unclosed", R"(q"!""no)", syntax_report(R"(q"!""no)", missing)},
        CheckCase{"unknown_command", "px", syntax_report("px", invalid)}));

// The escapes both ways: a device's bytes written as a string of the
// language would hold them (for reports), and the -e text read from the
// command line, where nothing is quoted.
struct EscapeCase {
  const char* name;
  std::string bytes;
  std::string written;
};

class Escapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, WriteTheBytesAndReadThemBack) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(written_with_escapes(c.bytes), c.written);
  CountedString<255> read;
  if (c.bytes.find(' ') == std::string::npos) {
    ASSERT_TRUE(read_plain_text(c.written, read)) << c.written;
    EXPECT_EQ(as_view(read), c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, Escapes,
    ::testing::Values(EscapeCase{"plain", "error:20", "error:20"},
                      EscapeCase{"line_ends", "ok\r\n", R"(ok\r\n)"},
                      EscapeCase{"quote_and_backslash", "a\"b\\c", R"(a\"b\\c)"},
                      EscapeCase{"controls", std::string("\x1b\x0f\x00\x0c\x08\x7f\xff", 7),
                                 R"(\e\015\000\f\b\127\255)"},
                      EscapeCase{"blank_as_it_is", "a b", "a b"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(PlainText, TakesTheEscapesOfAStringAndRefusesWhatCannotStandInAnArgument) {
  CountedString<255> read;
  ASSERT_TRUE(read_plain_text(R"(error\s20\r)", read));
  EXPECT_EQ(as_view(read), "error 20\r");
  for (std::string bad :
       {"", "a b", "tab\there", R"(x\q)", R"(x\)", R"(\25)", R"(\256)", "\xc3\xa9"}) {
    EXPECT_FALSE(read_plain_text(bad, read)) << bad;
  }
}

}  // namespace
}  // namespace sequence_test
