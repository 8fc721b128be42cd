// The report lines, byte for byte.
#include "sequence/sequence_report.h"

#include <gtest/gtest.h>

#include <string>

#include "counted_string.h"
#include "platform/testing/test_support.h"
#include "sequence/sequence_reader.h"
#include "serial/receive.h"

namespace {

// One expected report: the error and status word go in, and the complete standard output text is
// compared with `line`. `name` becomes the test's name suffix, so it must be unique and hold only
// letters, digits and underscores.
struct ReportCase {
  const char* name;
  SequenceError error;
  // Affects the output for line_error alone; the other cases pass 0.
  std::uint16_t status_word;
  const char* line;
};

// Lets GoogleTest print a failing case by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const ReportCase& c) {
  return os << c.name;
}

class ReportLine : public ::testing::TestWithParam<ReportCase> {
 protected:
  void SetUp() override {
    pc::test::reset_machine();
    // Read only by the match_failed case. It has no control character, so the terminal and file
    // forms of the text are the same.
    assign(quoted_text, "READY>");
  }
};

TEST_P(ReportLine, IsWrittenExactly) {
  const ReportCase& c = GetParam();
  // Called directly, not through fail_sequence, so a syntax error here neither echoes the sequence
  // text with "<-" nor throws SequenceEnded.
  report_sequence_error(c.error, c.status_word);
  // The whole output must match, so an open progress message would fail the case by putting CR LF
  // ahead of the prefix.
  EXPECT_EQ(pc::test::stdout_text(), c.line);
}

// Bits 15 to 12, 7 and 6: set beside status_parity, they must add no text of their own.
constexpr std::uint16_t modem_and_transmitter_bits = 0xF0C0;

// The line_error cases end in two blanks before ">>>": one closes the last error text, the other
// opens the report's end. A watched text returns before the prefix is written, hence the empty
// line.
INSTANTIATE_TEST_SUITE_P(
    Codes, ReportLine,
    ::testing::Values(
        ReportCase{"missing_character", SequenceError::missing_character, 0,
                   "<<< ROVATEL: ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION \"<-\": "
                   "Character expected >>>\r\n"},
        ReportCase{"invalid_character", SequenceError::invalid_character, 0,
                   "<<< ROVATEL: ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION \"<-\": "
                   "Invalid Character >>>\r\n"},
        ReportCase{"digit_expected", SequenceError::digit_expected, 0,
                   "<<< ROVATEL: ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION \"<-\": "
                   "Digit Expected >>>\r\n"},
        ReportCase{"number_too_large", SequenceError::number_too_large, 0,
                   "<<< ROVATEL: ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION \"<-\": "
                   "Number is greater than 255 >>>\r\n"},
        ReportCase{"quote_expected", SequenceError::quote_expected, 0,
                   "<<< ROVATEL: ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION \"<-\": "
                   "Match string should be within \" \" >>>\r\n"},
        ReportCase{"match_failed", SequenceError::match_failed, 0,
                   "<<< ROVATEL: Failed to connect/disconnect: String \"READY>\" could not be "
                   "matched >>>\r\n"},
        ReportCase{"overflow_alone", SequenceError::line_error, status_overflow,
                   "<<< ROVATEL: Communications Error: Receive Buffer Overflow  >>>\r\n"},
        ReportCase{"all_five_in_order", SequenceError::line_error, status_errors,
                   "<<< ROVATEL: Communications Error: Receive Buffer Overflow Overrun Error "
                   "Parity Error Framing Error Break Detect  >>>\r\n"},
        ReportCase{"status_bits_that_are_no_error_list_nothing", SequenceError::line_error,
                   modem_and_transmitter_bits | status_nothing_taken | status_parity,
                   "<<< ROVATEL: Communications Error: Parity Error  >>>\r\n"},
        ReportCase{"watched_text_seen_writes_nothing", SequenceError::watched_text_seen, 0, ""}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// A control character in the awaited text acts on a terminal: there it is
// shown in the sequences' escapes; a file or a pipe keeps the exact bytes.
TEST(MatchReport, EscapesControlCharactersOnATerminalOnly) {
  for (bool on_terminal : {false, true}) {
    // Clears the first pass's output, since the comparison below takes in all of it.
    pc::test::reset_machine();
    pc::test::share_terminal_with_stdout(on_terminal);
    assign(quoted_text, "\x0f\r>");
    report_sequence_error(SequenceError::match_failed, 0);
    // The escape is decimal with three digits: 0x0F is 15 and shows as \015, while the carriage
    // return shows as \r.
    EXPECT_EQ(pc::test::stdout_text(),
              std::string("<<< ROVATEL: Failed to connect/disconnect: String \"") +
                  (on_terminal ? "\\015\\r>" : "\x0f\r>") + "\" could not be matched >>>\r\n");
  }
}

}  // namespace
