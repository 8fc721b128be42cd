// The commands of a sequence on the simulated line and the virtual clock:
// what the remote receives and when, DTR drops and breaks with their
// lengths, the flush, the echo rules, the settings kept from the connect to
// the disconnect sequence, and the worked connect sequence.
#include "sequence/run_sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/run_options.h"
#include "platform/host/run_trace.h"
#include "platform/testing/trace_file.h"
#include "sequence/sequence_line_fixture.h"

namespace sequence_test {
namespace {

using pc::test::SignalChange;

class SequenceCommands : public SequenceOnLine {
 protected:
  // The changes of one signal ('D' DTR, 'B' break) since the test started.
  std::vector<SignalChange> changes_of(char signal) const {
    std::vector<SignalChange> found;
    const std::vector<SignalChange>& all = remote->signal_changes();
    for (std::size_t k = changes_at_start; k < all.size(); ++k) {
      if (all[k].signal == signal) found.push_back(all[k]);
    }
    return found;
  }
  double ms_since_start(std::int64_t time_ns) const {
    return static_cast<double>(time_ns - start_ns) / ns_per_ms;
  }
  // Checks one drop of DTR or one break: low/on at `from_ms`, back after
  // `length_ms`. The pause between counts hundredths of the DOS clock from
  // its first reading, so it may end up to one hundredth early or late.
  void expect_one_pulse(char signal, bool first_level, double from_ms, double length_ms) {
    std::vector<SignalChange> changes = changes_of(signal);
    ASSERT_EQ(changes.size(), 2u) << "signal " << signal;
    EXPECT_EQ(changes[0].on, first_level);
    EXPECT_EQ(changes[1].on, !first_level);
    EXPECT_NEAR(ms_since_start(changes[0].time_ns), from_ms, 2.0);
    double length = ms_since_start(changes[1].time_ns) - ms_since_start(changes[0].time_ns);
    EXPECT_GE(length, length_ms - 10.0);
    EXPECT_LE(length, length_ms + 10.0);
  }
};

// Bytes leave back to back at the line's rate; the pauses lie between them.
struct PauseCase {
  const char* name;
  const char* text;  // "A", a pause, "B"
  double pause_ms;
};

class SequencePauses : public SequenceCommands, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(SequencePauses, PauseLiesBetweenTheBytesSentAroundIt) {
  const PauseCase& c = GetParam();
  EXPECT_FALSE(run(c.text));
  ASSERT_EQ(sent(), "AB");
  EXPECT_NEAR(received_ms(0), frame_ms, 0.5);
  double gap_ms = received_ms(1) - received_ms(0);
  EXPECT_GE(gap_ms, c.pause_ms - 10.0);
  EXPECT_LE(gap_ms, c.pause_ms + 10.0 + frame_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, SequencePauses,
    ::testing::Values(PauseCase{"none", "\"A\"\"B\"", 0}, PauseCase{"p", "\"A\"p\"B\"", 500},
                      PauseCase{"P", "\"A\"P\"B\"", 2000}, PauseCase{"D000", "\"A\"D000\"B\"", 0},
                      PauseCase{"D005", "\"A\"D005\"B\"", 500},
                      PauseCase{"D999", "\"A\"D999\"B\"", 99900}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

TEST_F(SequenceCommands, SendsTextAndLineEndsBackToBack) {
  EXPECT_FALSE(run("\"HELLO\"R\"X\"rn"));
  ASSERT_EQ(sent(), "HELLO\r\nX\r\n");
  for (std::size_t k = 1; k < remote->received().size(); ++k) {
    EXPECT_NEAR(received_ms(k) - received_ms(k - 1), frame_ms, 0.01) << "byte " << k;
  }
}

TEST_F(SequenceCommands, DtrDropLastsTheDropTimeAfterTheLastByteHasLeft) {
  EXPECT_FALSE(run("\"AB\"t\"C\""));
  ASSERT_EQ(sent(), "ABC");
  expect_one_pulse('D', false, received_ms(1), 500);
  EXPECT_TRUE(remote->dtr());
  EXPECT_GT(remote->received()[2].time_ns, changes_of('D')[1].time_ns);
}

TEST_F(SequenceCommands, DtrDropTimeIsSetByT) {
  EXPECT_FALSE(run("T012t"));
  expect_one_pulse('D', false, 0, 1200);
}

TEST_F(SequenceCommands, TZeroDropsAndRaisesDtrAtOnce) {
  EXPECT_FALSE(run("T000t"));
  expect_one_pulse('D', false, 0, 0);
}

TEST_F(SequenceCommands, BreakLastsTheBreakTimeAfterTheLastByteHasLeft) {
  EXPECT_FALSE(run("\"A\"b"));
  expect_one_pulse('B', true, received_ms(0), 200);
  EXPECT_FALSE(remote->in_break());
}

TEST_F(SequenceCommands, BreakTimeIsSetByBAndBZeroIsAtOnce) {
  EXPECT_FALSE(run("B015b"));
  expect_one_pulse('B', true, 0, 1500);
  changes_at_start = remote->signal_changes().size();
  start_ns = pc::test::now_ns();
  EXPECT_FALSE(run("B000b"));
  expect_one_pulse('B', true, 0, 0);
}

TEST_F(SequenceCommands, FlushOnAnEmptyBufferReturnsAtOnce) {
  EXPECT_FALSE(run("f"));
  EXPECT_LT(elapsed_ms(), 2.0);
  EXPECT_EQ(out(), "");
}

// What arrived during a pause is flushed by "f" (echoed when asked) and can
// no longer be matched; without the "f" the same text is found.
TEST_F(SequenceCommands, FlushDropsWhatArrivedAndEchoesItWhenAsked) {
  remote->send_at(at_ms(100), "junk");
  EXPECT_TRUE(run("D005efM000m\"k\""));
  EXPECT_EQ(out(), "junk" + match_report("k"));
}

TEST_F(SequenceCommands, FlushDoesNotWaitForWhatHasNotArrived) {
  remote->send_at(at_ms(600), "late");
  EXPECT_FALSE(run("D005fm\"late\""));
  EXPECT_LT(elapsed_ms(), 700);
}

TEST_F(SequenceCommands, FlushFailsOnAReceiveError) {
  remote->send_at(at_ms(100), "ok");
  remote->send_with_errors_at(at_ms(150), 'x', pc::lsr_framing_error);
  remote->send_at(at_ms(200), "more\"A\"");
  EXPECT_TRUE(run("D005f\"A\""));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(out(), line_report("Framing Error "));
}

// Received characters are echoed when echo_received or verbose is on.
struct EchoCase {
  const char* name;
  bool verbose;
  const char* text;
  const char* output;
};

class SequenceEcho : public SequenceCommands, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(SequenceEcho, EchoesReceivedCharactersWhenEitherSwitchIsOn) {
  const EchoCase& c = GetParam();
  run_options.verbose = c.verbose;
  remote->send_at(at_ms(100), "ab");
  remote->send_at(at_ms(1000), "cd");
  remote->send_at(at_ms(2000), "ef");
  EXPECT_FALSE(run(c.text));
  EXPECT_EQ(out(), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Echo, SequenceEcho,
    ::testing::Values(
        EchoCase{"off", false, "pfm\"d\"Q002q\"zz\"\"\"", ""},
        EchoCase{"e_on_for_f_m_and_q", false, "epfm\"d\"Q002q\"zz\"\"\"", "abcdef"},
        EchoCase{"E_switches_it_off_again", false, "epfEm\"d\"eQ002q\"zz\"\"\"", "abef"},
        EchoCase{"verbose_echoes_even_after_E", true, "Epfm\"d\"Q002q\"zz\"\"\"", "abcdef"}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// The settings set in the connect sequence hold in the disconnect sequence.
TEST_F(SequenceCommands, SettingsCarryOverFromConnectToDisconnect) {
  EXPECT_FALSE(run("T010B003M002Q001e"));
  remote->send_at(at_ms(2000), "abX");
  double disconnect_start_ms = now_ms();
  EXPECT_FALSE(run_disconnect("tbm\"X\""));
  expect_one_pulse('D', false, disconnect_start_ms, 1000);
  std::vector<SignalChange> breaks = changes_of('B');
  ASSERT_EQ(breaks.size(), 2u);
  EXPECT_NEAR(ms_since_start(breaks[1].time_ns) - ms_since_start(breaks[0].time_ns), 300,
              clock_step_ms);
  EXPECT_EQ(out(), "abX");

  double before_ms = now_ms();
  EXPECT_TRUE(run_disconnect("m\"Y\""));
  EXPECT_GE(elapsed_ms() - before_ms, 1000);
  EXPECT_LE(elapsed_ms() - before_ms, 2000 + wait_slack_ms);
  EXPECT_EQ(sequence_settings.watch_timeout, 1);
  EXPECT_TRUE(sequence_settings.echo_received);
}

// An error ends the sequence: nothing after it is read or carried out, what
// was done before stays done, and the settings keep what was set.
TEST_F(SequenceCommands, FailureLeavesSettingsAndSentTextAsTheyWere) {
  EXPECT_TRUE(run("\"A\"T007M001m\"Z\"T009\"B\""));
  EXPECT_EQ(sent(), "A");
  EXPECT_EQ(sequence_settings.dtr_drop_time, 7);
  EXPECT_EQ(sequence_settings.match_timeout, 1);
  EXPECT_EQ(out(), match_report("Z"));
}

// The worked connect sequence: DTR low for a second, a two-second pause, a
// flush, HELLO, wait for READY>, START, and a five-second watch for ERROR.
constexpr const char* worked_example =
    R"(T010tPfM030e"HELLO"Rm"READY>""START"rq"ERROR""Remote refused\r\n"E)";

class WorkedExample : public SequenceCommands {
 protected:
  void SetUp() override {
    SequenceCommands::SetUp();
    remote->send_at(at_ms(1500), "noise");  // during the pause, flushed unseen
  }
};

TEST_F(WorkedExample, ConnectsWhenReadyComesAndErrorDoesNot) {
  remote->reply_when("HELLO\r\n", "READY>", 200 * ns_per_ms);
  EXPECT_FALSE(run(worked_example));
  EXPECT_EQ(sent(), "HELLO\r\nSTART\r");
  expect_one_pulse('D', false, 0, 1000);
  EXPECT_GE(received_ms(0), 3000);
  EXPECT_LE(received_ms(0), 3030);
  EXPECT_EQ(out(), "READY>");
  double start_sent_ms = received_ms(7);
  EXPECT_GE(elapsed_ms() - start_sent_ms, 4000);
  EXPECT_LE(elapsed_ms() - start_sent_ms, 5000 + wait_slack_ms);
  EXPECT_FALSE(sequence_settings.echo_received);
}

TEST_F(WorkedExample, FailsAfterThirtySecondsWhenReadyDoesNotCome) {
  EXPECT_TRUE(run(worked_example));
  EXPECT_EQ(sent(), "HELLO\r\n");
  EXPECT_EQ(out(), match_report("READY>"));
  double waited_ms = elapsed_ms() - received_ms(6);
  EXPECT_GE(waited_ms, 29000);
  EXPECT_LE(waited_ms, 30000 + wait_slack_ms);
  EXPECT_TRUE(sequence_settings.echo_received);  // the final E never ran
}

TEST_F(WorkedExample, ShowsOnlyTheMessageWhenErrorComes) {
  remote->reply_when("HELLO\r\n", "READY>", 200 * ns_per_ms);
  remote->reply_when("START\r", "ERROR", 1000 * ns_per_ms);
  EXPECT_TRUE(run(worked_example));
  EXPECT_EQ(sent(), "HELLO\r\nSTART\r");
  EXPECT_EQ(out(), "READY>ERRORRemote refused\r\n");
  EXPECT_LT(elapsed_ms() - received_ms(12), 1100);
}

// The run trace names each command as it stands in the sequence, found
// without reading it: its strings to their closing quote past any escape,
// its three digits, cut where the text ends; with the wait it may take.
struct CommandTextCase {
  const char* name;
  const char* sequence;
  std::vector<std::string> starts;  // "LIMIT_MS TEXT" of each COMMAND_START
};

class CommandText : public SequenceOnLine, public ::testing::WithParamInterface<CommandTextCase> {
 protected:
  void SetUp() override {
    SequenceOnLine::SetUp();
    pc::run_trace::start(trace_path.string());
  }
  void TearDown() override {
    pc::run_trace::finish();
    std::filesystem::remove(trace_path);
    SequenceOnLine::TearDown();
  }
  std::filesystem::path trace_path = std::filesystem::temp_directory_path() /
                                     ("rovatel-command-text-" + std::to_string(::getpid()));
};

TEST_P(CommandText, IsTracedAsWrittenWithItsLimit) {
  const CommandTextCase& c = GetParam();
  run(c.sequence);
  pc::run_trace::finish();
  std::vector<std::string> starts;
  for (const pc::test::TraceLine& line : pc::test::read_trace(trace_path)) {
    if (line.kind == "COMMAND_START") starts.push_back(line.rest);
  }
  EXPECT_EQ(starts, c.starts);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CommandText,
    ::testing::Values(
        CommandTextCase{"send_and_line_end", "\"AB\"r", {"0 \"AB\"", "0 r"}},
        CommandTextCase{
            "escaped_quote_and_backslash", "\"a\\\"b\\\\\"n", {"0 \"a\\\"b\\\\\"", "0 n"}},
        CommandTextCase{
            "watch_with_its_two_strings", "q\"NO\"\"lost\"r", {"5000 q\"NO\"\"lost\"", "0 r"}},
        CommandTextCase{
            "number_then_match_with_that_limit", "M005m\"x\"", {"0 M005", "5000 m\"x\""}},
        CommandTextCase{"string_cut_off", "\"abc", {"0 \"abc"}},
        CommandTextCase{"escape_at_the_cut", "\"ab\\\"", {"0 \"ab\\\""}},
        CommandTextCase{"second_string_cut_off", "q\"a\"\"b", {"5000 q\"a\"\"b"}},
        CommandTextCase{"match_without_its_string", "m", {"20000 m"}},
        CommandTextCase{"number_cut_off", "D01", {"0 D01"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sequence_test
