// The run trace's line side through the UART's ports on the simulated line,
// and how its file is made: new, 0600, never through a link, a failure told
// once without ending the run.
#include "platform/host/run_trace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/uart.h"
#include "platform/pc.h"
#include "platform/testing/test_support.h"
#include "platform/testing/trace_file.h"

namespace pc {
namespace {

using test::ns_per_ms;

constexpr std::uint16_t base = com1_base;

class RunTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_machine();
    char pattern[] = "/tmp/rovatel-trace-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    path = (directory / "run.trace").string();
  }
  void TearDown() override {
    run_trace::finish();
    std::filesystem::remove_all(directory);
  }
  // The trace's lines without the times and the heading; the span of a run
  // of bytes (the model's pacing) as "*".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const test::TraceLine& line : test::read_trace(path)) {
      std::string event = line.rest.empty() ? line.kind : line.kind + " " + line.rest;
      if (line.kind == "TX" || line.kind == "RX") {
        std::size_t span = event.find(' ', 3) + 1;
        event.replace(span, event.find(' ', span) - span, "*");
      }
      out.push_back(event);
    }
    return out;
  }
  void wait_for_transmitter() {
    while ((in_byte(base + reg_lsr) & lsr_temt) == 0) {
    }
  }
  std::filesystem::path directory;
  std::string path;
};

// A device that takes nothing for 2.5 s: the hold shows once the byte has
// waited a second past its frame, and its end with the time held.
TEST_F(RunTrace, RecordsALineThatTakesNoData) {
  test::SimulatedRemote& remote = test::simulated_line(1);
  run_trace::start(path);
  std::int64_t t0 = test::now_ns();
  remote.take_no_data_between(t0, t0 + 2500 * ns_per_ms);
  out_byte(base + reg_lcr, lcr_dlab);
  out_byte(base + reg_data, 12);
  out_byte(base + reg_lcr, 0x03);
  out_byte(base + reg_data, 'A');
  wait_for_transmitter();
  EXPECT_GE(test::now_ns() - t0, 2500 * ns_per_ms);
  run_trace::finish();
  std::vector<std::string> found;
  for (const std::string& event : events()) {
    if (event.rfind("LINE_", 0) == 0) found.push_back(event);
  }
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "LINE_HELD device");
  ASSERT_EQ(found[1].rfind("LINE_RELEASED device ", 0), 0u) << found[1];
  long long held_us = std::stoll(found[1].substr(21));
  EXPECT_GE(held_us, 2'490'000);
  EXPECT_LE(held_us, 2'510'000);
}

TEST_F(RunTrace, RecordsTheLineSideAsTheUartSeesIt) {
  test::SimulatedRemote& remote = test::simulated_line(1);
  remote.show_outputs_before_the_run(false, false);  // so that MCR 0Bh raises both
  run_trace::start(path);
  std::int64_t t0 = test::now_ns();
  remote.modem_at(t0 + 2 * ns_per_ms, ModemInputs{false, true, false, true});
  remote.send_at(t0 + 3 * ns_per_ms, "ok");
  remote.send_with_errors_at(t0 + 10 * ns_per_ms, 0x41, lsr_parity_error);
  remote.break_at(t0 + 20 * ns_per_ms);
  out_byte(base + reg_lcr, lcr_dlab);
  out_byte(base + reg_data, 12);
  out_byte(base + reg_ier, 0);
  out_byte(base + reg_lcr, 0x03);
  out_byte(base + reg_mcr, mcr_dtr | mcr_rts | mcr_out2);
  for (char c : std::string("AT\r")) {
    wait_for_transmitter();
    out_byte(base + reg_data, static_cast<std::uint8_t>(c));
  }
  wait_for_transmitter();
  std::string got;
  while (test::now_ns() < t0 + 30 * ns_per_ms) {
    if ((in_byte(base + reg_lsr) & lsr_data_ready) != 0) {
      got += static_cast<char>(in_byte(base + reg_data));
    }
  }
  out_byte(base + reg_lcr, 0x03 | lcr_break);
  out_byte(base + reg_lcr, 0x03);
  out_byte(base + reg_mcr, mcr_out2);
  run_trace::finish();
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "OPEN COM1 simulated line",
                          "MODEM CTS=1 DSR=1 RI=0 DCD=1",
                          "SETTINGS 9600 8N1",
                          "DTR 1",
                          "RTS 1",
                          "TX 2 * 41 54 |AT|",
                          "MODEM CTS=0 DSR=1 RI=0 DCD=1",  // a change starts a new line
                          "TX 1 * 0d |.|",
                          "RX 2 * 6f 6b |ok|",
                          "RX_ERROR 41 parity",
                          "RX_ERROR 00 break",
                          "BREAK 1",
                          "BREAK 0",
                          "DTR 0",
                          "RTS 0",
                      }));
}

TEST_F(RunTrace, ReplacesOnlyAnEarlierTraceAndLeavesOtherFilesAlone) {
  std::ofstream(path) << "# ROVATEL run trace 1: an earlier one\n";
  chmod(path.c_str(), 0666);
  run_trace::start(path);
  EXPECT_TRUE(run_trace::on);
  run_trace::finish();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string target = (directory / "target").string();
  std::ofstream(target) << "keep\n";
  std::string link = (directory / "link").string();
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string fifo = (directory / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& refused :
       {target, link, fifo, std::string("/dev/null"), directory.string()}) {
    test::clear_captures();
    run_trace::start(refused);
    EXPECT_FALSE(run_trace::on) << refused;
    EXPECT_EQ(test::stderr_text().rfind("rovatel: trace " + refused + ": ", 0), 0u)
        << test::stderr_text();
  }
  std::ifstream kept(target);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep");
}

// A trace into a file that fills up (here: at the process's size limit),
// in a child process; exits 0 when the failure was told once on stderr and
// every byte still went out.
[[noreturn]] void trace_into_a_full_file(const std::string& path) {
  // By default this signal ends the process at the size limit; ignored, it lets write fail with
  // EFBIG, which the trace can report.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  test::SimulatedRemote& remote = test::simulated_line(1);
  run_trace::start(path);
  out_byte(base + reg_mcr, mcr_dtr);
  // At 16 bytes a line, 2000 bytes make at least 125 lines of over 80 characters, more than 10000
  // in all and well past the limit of 4096.
  for (int i = 0; i < 2000; ++i) {
    while ((in_byte(base + reg_lsr) & lsr_temt) == 0) {
    }
    out_byte(base + reg_data, 'x');
    run_trace::flush_if_due();
  }
  run_trace::finish();
  std::string err = test::stderr_text();
  // The text starts with the report, and its first line break is its last character: one line and
  // no more.
  bool once = err.rfind("rovatel: trace ", 0) == 0 && err.find('\n') == err.size() - 1;
  // 1999 and not 2000, because the loop doesn't wait for the last byte to leave.
  std::exit(once && remote.received().size() >= 1999 && !run_trace::on ? 0 : 1);
}

TEST_F(RunTrace, AFailingFileIsToldOnceAndTheRunGoesOn) {
  // In a child process, because the lowered hard limit and the ignored signal would otherwise stay
  // for the tests that follow.
  EXPECT_EXIT(trace_into_a_full_file(path), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pc
