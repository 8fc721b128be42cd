// Whole runs on the simulated line and the virtual clock: the exit status of
// each outcome, what reaches the line from files and from standard input,
// and the progress messages of "-v".
#include "driver/run_transfer.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "driver/driver_fixture.h"
#include "platform/testing/test_process.h"

namespace driver_test {
namespace {

using pc::test::ns_per_ms;

// Holds the remote end that the tests read back. `remote` stays null until run() or the test
// itself attaches a line, and sent() dereferences it, so tests that use run_without_line alone
// check just the exit status and the output.
class Run : public DriverTest {
 protected:
  // Attaches a simulated remote to COM1, runs with `tail` and lets the last
  // byte's frame end.
  void run(std::string_view tail) {
    remote = &pc::test::simulated_line(1);
    run_without_line(tail);
    pc::test::advance_ns(20 * ns_per_ms);
  }
  // Without a line: touching the port would end the process with status 7.
  void run_without_line(std::string_view tail) {
    pc::test::set_command_tail(tail);
    run_transfer();
  }
  std::string sent() const { return remote->received_text(); }

  pc::test::SimulatedRemote* remote = nullptr;
};

// The settings the program ships with: a first run of a file against a
// device that says nothing sends it out of COM1 at 9600 bit/s 8N1, paced
// by XON/XOFF.
TEST_F(Run, TheShippedSettingsSendOutOfCom1At9600N81UnderXonXoff) {
  write_file("A.TXT", "abcdef");
  remote = &pc::test::simulated_line(1);
  const std::int64_t start_ns = pc::test::now_ns();
  remote->reply_when("a", "\x13");  // XOFF once the first byte is in
  remote->send_at(start_ns + 500 * ns_per_ms, "\x11");
  run_without_line(" A.TXT");
  pc::test::advance_ns(20 * ns_per_ms);
  EXPECT_EQ(exit_status, status_success);
  ASSERT_EQ(sent(), "abcdef");
  const pc::LineSettings line = remote->settings();
  EXPECT_EQ(line.rate_bps, 9600u);
  EXPECT_EQ(line.data_bits, 8);
  EXPECT_EQ(line.parity, 'N');
  EXPECT_EQ(line.stop_bits, 1);
  // The XOFF stops the line within one byte; the rest waits for the XON.
  EXPECT_LT(remote->received().at(0).time_ns, start_ns + 100 * ns_per_ms);
  EXPECT_GE(remote->received().at(2).time_ns, start_ns + 500 * ns_per_ms);
}

// A file's bytes go out unchanged: 1Ah, which ends standard input, is plain data here, and the
// empty file adds nothing to the line but still gets its progress line. Naming ALL.BIN twice shows
// that a repeated name is not dropped.
TEST_F(Run, FilesAreSentRawAndBackToBackAndTheSameFileTwice) {
  std::string all_bytes;
  for (int value = 0; value < 256; ++value) all_bytes.push_back(static_cast<char>(value));
  write_file("ALL.BIN", all_bytes);
  write_file("CRLF.TXT", "a\r\nb\x1A\x00z");
  write_file("EMPTY", "");
  run(" -v ALL.BIN EMPTY CRLF.TXT ALL.BIN");
  EXPECT_EQ(exit_status, status_success);
  EXPECT_EQ(sent(), all_bytes + std::string("a\r\nb\x1A") + all_bytes);
  EXPECT_EQ(out(),
            "<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
            "<ROVATEL: ALL.BIN - transmitted>\r\n<ROVATEL: EMPTY - transmitted>\r\n"
            "<ROVATEL: CRLF.TXT - transmitted>\r\n<ROVATEL: ALL.BIN - transmitted>\r\n"
            "<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n");
  EXPECT_EQ(pc::test::console_text().size(), 79u);
}

TEST_F(Run, ByteZeroInsideAFileIsSentToo) {
  // The length 3 is given because a string made from the bare literal would stop at the zero and
  // hold only "a".
  write_file("Z.BIN", std::string("a\0b", 3));
  run(" Z.BIN");
  EXPECT_EQ(sent(), std::string("a\0b", 3));
}

// `name` becomes the suffix of the test's name. The two texts are std::string rather than
// character pointers so that a case can carry a zero byte.
struct StdinCase {
  const char* name;
  std::string input;
  std::string sent;
};

class StandardInput : public Run, public ::testing::WithParamInterface<StdinCase> {};

// No file name follows "-v", so the file list is empty and send_data takes standard input. The
// progress lines are the same for every case, the empty input included.
TEST_P(StandardInput, IsSentAsText) {
  pc::test::set_stdin(GetParam().input);
  run(" -v");
  EXPECT_EQ(exit_status, status_success);
  EXPECT_EQ(sent(), GetParam().sent);
  EXPECT_EQ(out(),
            "<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
            "<ROVATEL: Standard input - transmitted>\r\n"
            "<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n");
}

// The literals are split after \x1A because "c", "d" and "b" are hex digits and would otherwise
// join the escape. In "\r\r\n" the second CR releases the first, which is sent, and is then held
// itself until the LF turns it into a blank, giving "\r ". In "ATZ\n\n" each LF is read as CR LF,
// hence two blanks. After "a\n" the 1Ah adds no second blank, since nothing was taken since the
// line end.
INSTANTIATE_TEST_SUITE_P(
    Conversions, StandardInput,
    ::testing::Values(StdinCase{"LineEndsBecomeBlanks", "ab\r\ncd\r\n", "ab cd "},
                      StdinCase{"EndOfTextEndsTheInput",
                                "ab\x1A"
                                "cd",
                                "ab "},
                      StdinCase{"LastLineGetsItsBlank", "ab", "ab "},
                      StdinCase{"LoneReturnIsACharacter", "a\rb", "a\rb "},
                      StdinCase{"LoneLineFeedIsALineEnd", "a\nb\r\n", "a b "},
                      StdinCase{"LinuxBlankLines", "ATZ\n\n", "ATZ  "},
                      StdinCase{"LineFeedBeforeEndOfText",
                                "a\n\x1A"
                                "b",
                                "a "},
                      StdinCase{"ReturnBeforeEndOfText", "a\r\x1A", "a\r "},
                      StdinCase{"ReturnAtTheEnd", "a\r", "a\r "},
                      StdinCase{"ReturnReturnLineFeed", "\r\r\n", "\r "},
                      StdinCase{"EndOfTextAfterALineEnd", "ab\r\n\x1A", "ab "},
                      StdinCase{"Empty", "", ""},
                      StdinCase{"OtherBytesUnchanged", std::string("\0\xFF\x11", 3),
                                std::string("\0\xFF\x11 ", 4)}),
    [](const ::testing::TestParamInfo<StdinCase>& info) { return std::string(info.param.name); });

// Both bad options are reported, so parsing goes on past the first one. A.TXT exists, which rules
// out a missing file as the cause of the stop.
TEST_F(Run, AnInvalidOptionStopsBeforeThePortIsTouched) {
  write_file("A.TXT", "a");
  run_without_line(" -x -b1234 A.TXT");
  EXPECT_EQ(exit_status, status_stopped);
  EXPECT_EQ(out(), "-x: Invalid Option\r\n-b1234: Invalid Option\r\n");
  EXPECT_EQ(pc::test::console_text(), "");
}

// Each name without a match gets its line even without "-v", and the final status is 3 rather than
// the 2 of a partly matched list.
TEST_F(Run, NoMatchAtAllEndsWithStatusThreeBeforeThePortIsTouched) {
  run_without_line(" NONE.TXT *.NC");
  EXPECT_EQ(exit_status, status_nothing_matched);
  EXPECT_EQ(out(), "NONE.TXT - no matching files\r\n*.NC - no matching files\r\n");
  EXPECT_EQ(pc::test::console_text(), "");
}

// A name after the first that matches no file but reads as a valid option
// is an option put in the wrong place: the run stops before the port is
// opened (nothing sent, no banner), status 1, each such name said on stderr.
// A name that matches a file, or reads as no valid option, stays a name.
struct LateOptionCase {
  const char* name;
  const char* tail;
  int status;
  std::string sent;
  std::string err;
};

class LateOptions : public Run, public ::testing::WithParamInterface<LateOptionCase> {};

TEST_P(LateOptions, StopTheRunOrStayNames) {
  const LateOptionCase& c = GetParam();
  write_file("SMALL.NC", "G0");
  write_file("-fX", "fx");
  write_file("-cAT", "at");
  run(c.tail);
  EXPECT_EQ(exit_status, c.status);
  EXPECT_EQ(sent(), c.sent);
  EXPECT_EQ(pc::test::stderr_text(), c.err);
  if (c.status == status_stopped) {
    EXPECT_EQ(out(), "");
    EXPECT_EQ(pc::test::console_text(), "");
  }
}

const std::string after_names = " comes after the file names; options go before them\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, LateOptions,
    ::testing::Values(
        LateOptionCase{"RateAndFlowControl", " -c -d SMALL.NC -b4800 -fD", status_stopped, "",
                       "rovatel: -b4800" + after_names + "rovatel: -fD" + after_names},
        LateOptionCase{"AnyValidLetter", " -c -d SMALL.NC -v -g20 -lD003 -Cx", status_stopped, "",
                       "rovatel: -v" + after_names + "rovatel: -g20" + after_names +
                           "rovatel: -lD003" + after_names + "rovatel: -Cx" + after_names},
        LateOptionCase{"NamesThatMatchFilesAreFiles", " -c -d SMALL.NC -fX -c*", status_success,
                       "G0fxat", ""},
        LateOptionCase{"InvalidOptionsAreNames", " -c -d SMALL.NC -b19200 -x -",
                       status_name_unmatched, "G0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The search passes over B.TXT after A.TXT has been sent, and its status 2 stays because the later
// sends and the disconnect succeed without resetting it.
TEST_F(Run, UnmatchedNamesInTheMiddleGiveStatusTwoAndTheRestIsSent) {
  write_file("A.TXT", "aa");
  write_file("C.TXT", "cc");
  run(" A.TXT B.TXT C.TXT");
  EXPECT_EQ(exit_status, status_name_unmatched);
  EXPECT_EQ(sent(), "aacc");
  EXPECT_EQ(out(), "B.TXT - no matching files\r\n");
}

// A user id that no account holds: what a run as another user than root
// can do, with nothing to make or remove.
uid_t unused_user_id() {
  uid_t uid = 60999;
  while (::getpwuid(uid) != nullptr) --uid;
  return uid;
}

// What a run as a user without root's rights gives: as root, in a child
// process that has dropped them (root reads any file); otherwise here.
struct RunResult {
  int status = -1;
  std::string sent;
  std::string out;
};

class RunUnprivileged : public Run {
 protected:
  RunResult run_unprivileged(std::string_view tail) {
    if (::geteuid() != 0) {
      run(tail);
      return {exit_status, sent(), out()};
    }
    std::filesystem::permissions(directory, std::filesystem::perms(0755));
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    uid_t uid = unused_user_id();
    pc::test::ChildProcess child;
    EXPECT_TRUE(child.start([&] {
      ::close(pipe_fds[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
      run(tail);
      std::string report = std::to_string(exit_status) + '\0' + sent() + '\0' + out();
      if (::write(pipe_fds[1], report.data(), report.size()) < 0) ::_exit(3);
      ::close(pipe_fds[1]);
    }));
    ::close(pipe_fds[1]);
    std::string report;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) report.append(chunk, n);
    ::close(pipe_fds[0]);
    EXPECT_EQ(child.finish(60'000).status, 0);
    std::size_t first = report.find('\0');
    std::size_t second = report.find('\0', first + 1);
    if (second == std::string::npos) return {};
    return {std::stoi(report.substr(0, first)), report.substr(first + 1, second - first - 1),
            report.substr(second + 1)};
  }
};

TEST_F(RunUnprivileged, AFileThatCannotBeOpenedIsMissingAndTheOthersAreSent) {
  write_file("A.TXT", "aa");
  write_file("LOCKED.TXT", "xx");
  write_file("C.TXT", "cc");
  std::filesystem::permissions(directory / "LOCKED.TXT", std::filesystem::perms::none);
  RunResult r = run_unprivileged(" -v LOCKED.TXT A.TXT C.TXT");
  EXPECT_EQ(r.status, status_name_unmatched);
  EXPECT_EQ(r.sent, "aacc");
  EXPECT_NE(r.out.find("<ROVATEL: Connected>\r\nLOCKED.TXT missing\r\n<ROVATEL: A.TXT - "),
            std::string::npos)
      << r.out;
}

TEST_F(Run, AFoundNameThatOpensNoFileIsMissingToo) {
  // A Linux name may hold a backslash, which opening takes as a directory
  // separator: the search finds the file, the open fails.
  write_file("ODD\\NAME.TXT", "xx");
  write_file("OK.TXT", "ok");
  run(" -v ODD* OK.TXT");
  EXPECT_EQ(exit_status, status_name_unmatched);
  EXPECT_EQ(sent(), "ok");
  EXPECT_EQ(out(),
            "<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
            "ODD\\NAME.TXT missing\r\n<ROVATEL: OK.TXT - transmitted>\r\n"
            "<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n");
}

// A read error ends the file's data there; the file's line says so, whatever
// "-v" says, the run goes on with the next name and ends with status 2.
TEST_F(Run, AReadErrorEndsThatFilesDataIsReportedAndTheRunGoesOn) {
  // The process's own memory reads with an error from its first byte on.
  if (!std::ifstream("/proc/self/mem").is_open()) GTEST_SKIP() << "no /proc/self/mem here";
  write_file("OK.TXT", "ok");
  run(" -v /proc/self/mem OK.TXT");
  EXPECT_EQ(exit_status, status_name_unmatched);
  EXPECT_EQ(sent(), "ok");
  // The "transmitted" line comes before the error line because send_file closes its progress first
  // and then reports the failure. The name is shown with backslashes though it was given with
  // slashes.
  EXPECT_EQ(out(),
            "<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
            "<ROVATEL: \\proc\\self\\mem - transmitted>\r\n"
            "\\proc\\self\\mem read error, sent in part\r\n"
            "<ROVATEL: OK.TXT - transmitted>\r\n"
            "<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n");
}

// Without "-v" the failure line is the whole output, so the user still learns that the file was
// cut short.
TEST_F(Run, AReadErrorIsReportedWithoutVerboseToo) {
  if (!std::ifstream("/proc/self/mem").is_open()) GTEST_SKIP() << "no /proc/self/mem here";
  run(" /proc/self/mem");
  EXPECT_EQ(exit_status, status_name_unmatched);
  EXPECT_EQ(out(), "\\proc\\self\\mem read error, sent in part\r\n");
}

// The two sequences are pasted directly behind "-c" and "-d". Of `data_sent` only the first
// character counts: "y" when the file's bytes must be on the line, anything else when they must
// not.
struct SequenceCase {
  const char* name;
  const char* connect;
  const char* disconnect;
  std::uint16_t status;
  const char* data_sent;
};

class Sequences : public Run, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(Sequences, SetTheExitStatus) {
  const SequenceCase& c = GetParam();
  write_file("DATA", "data");
  // NOTHERE stands behind DATA, so the data has gone out before the search reaches it. After a
  // failed connect the search never gets that far.
  run(std::string(" -c") + c.connect + " -d" + c.disconnect + " DATA NOTHERE");
  EXPECT_EQ(exit_status, c.status);
  std::string line = sent();
  EXPECT_EQ(line.find("data") != std::string::npos, *c.data_sent == 'y') << line;
  // The disconnect sequence runs after a failed connect too.
  EXPECT_NE(line.find("BYE"), std::string::npos);
}

// The statuses follow the order of the steps: in DisconnectFails the 2 from NOTHERE is replaced by
// 5, and in BothFail the connect's 4 turns into 6. "BYE" stands ahead of the match that fails, so
// it reaches the line even when the disconnect sequence does not succeed.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Sequences,
    ::testing::Values(
        // NOTHERE makes 2 of a run that sends and disconnects well.
        SequenceCase{"BothSucceed", "\"HI\"", "\"BYE\"", status_name_unmatched, "y"},
        SequenceCase{"ConnectFails", "M001m\"NEVER\"", "\"BYE\"", status_connect_failed, "n"},
        SequenceCase{"DisconnectFails", "\"HI\"", "\"BYE\"M001m\"NEVER\"", status_disconnect_failed,
                     "y"},
        SequenceCase{"BothFail", "M001m\"NEVER\"", "\"BYE\"M001m\"NEVER\"", status_both_failed,
                     "n"}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(Run, AFailedConnectWritesNoConnectedAndNoFileLines) {
  write_file("DATA", "data");
  run(" -v -cM001m\"NEVER\" DATA");
  EXPECT_EQ(exit_status, status_connect_failed);
  std::string text = out();
  EXPECT_EQ(text.rfind("<ROVATEL: Trying to connect>\r\n", 0), 0u);
  // The capital C matters: "Disconnected>" holds "connected>" in small letters and is expected
  // further down, so a search ignoring case would find it.
  EXPECT_EQ(text.find("Connected>"), std::string::npos);
  EXPECT_EQ(text.find("DATA"), std::string::npos);
  EXPECT_NE(text.find("<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n"),
            std::string::npos);
}

// The remote's answers must be in place before the run starts, so the test attaches the line
// itself and repeats the closing 20 ms of run(). What the remote received includes the bytes of
// the connect sequence, hence "demo\r" ahead of the file, whose CR LF stays as it is.
TEST_F(Run, TheConnectSequenceTalksToTheRemoteBeforeTheData) {
  write_file("DATA", "G01\r\n");
  remote = &pc::test::simulated_line(1);
  remote->send_at(pc::test::now_ns() + 10 * ns_per_ms, "login: ");
  remote->reply_when("demo\r", "READY>");
  run_without_line(" -cm\"login:\\s\"\"demo\"rm\"READY>\" DATA");
  pc::test::advance_ns(20 * ns_per_ms);
  EXPECT_EQ(exit_status, status_success);
  EXPECT_EQ(sent(), "demo\rG01\r\n");
}

// The signal is set for 100 ms of virtual time, while the 2000 bytes are still going out; the two
// size checks confirm that it fell in the middle, after the first byte and before the last. Under
// test the end of the process arrives as a ProcessEnded exception, so a normal return from
// run_transfer is the failure.
TEST_F(Run, CtrlCWhileSendingGivesThePortBackAndEndsBySignal) {
  write_file("BIG", std::string(2000, 'x'));
  remote = &pc::test::simulated_line(1);
  pc::test::signal_at(pc::test::now_ns() + 100 * ns_per_ms, SIGINT);
  pc::test::set_command_tail(" BIG");
  try {
    run_transfer();
    FAIL() << "the run went on after Ctrl-C";
  } catch (const pc::test::ProcessEnded& ended) {
    EXPECT_EQ(ended.signal, SIGINT);
  }
  EXPECT_LT(sent().size(), 2000u);
  EXPECT_GT(sent().size(), 0u);
  // DTR and RTS as the device showed them, and never moved by the run.
  EXPECT_TRUE(remote->dtr());
  EXPECT_TRUE(remote->rts());
  EXPECT_TRUE(remote->signal_changes().empty());
}

}  // namespace
}  // namespace driver_test
