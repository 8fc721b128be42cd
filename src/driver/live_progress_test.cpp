// The live line of long transfers on the simulated line and the
// virtual clock: its text, when it appears, how often it is drawn, that it
// is gone before the file's "-v" line ends, and that standard output is the
// same with it as without it.
#include "driver/live_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver_fixture.h"
#include "driver/run_transfer.h"
#include "platform/status_line.h"
#include "platform/testing/terminal_screen.h"

namespace driver_test {
namespace {

using pc::test::ns_per_ms;
using pc::test::status_terminal_text;

struct TextCase {
  const char* name;
  bool total_known;
  std::uint64_t total;
  std::uint64_t sent;
  std::uint64_t started;  // bytes sent when the timing started
  std::uint32_t elapsed_cs;
  std::string text;
};

class ProgressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, SaysSentTotalRateAndTimeLeft) {
  const TextCase& c = GetParam();
  LiveProgress p;
  assign(p.name, "PART.NC");
  p.total_known = c.total_known;
  p.total_bytes = c.total;
  p.sent_bytes = c.sent;
  p.started_bytes = c.started;
  EXPECT_EQ(live_progress_text(p, c.elapsed_cs), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressText,
    ::testing::Values(
        TextCase{"HalfWay", true, 4000, 2000, 0, 200,
                 "PART.NC: 2000 of 4000 bytes, 1000 bytes/s, 0:02 left"},
        TextCase{"RateSinceTheTimingStarted", true, 9600, 2520, 120, 250,
                 "PART.NC: 2520 of 9600 bytes, 960 bytes/s, 0:08 left"},
        TextCase{"SecondsLeftRoundUp", true, 1001, 1000, 0, 100,
                 "PART.NC: 1000 of 1001 bytes, 1000 bytes/s, 0:01 left"},
        TextCase{"HoursAtASlowRate", true, 1000000, 22, 0, 200,
                 "PART.NC: 22 of 1000000 bytes, 11 bytes/s, 25:15:08 left"},
        TextCase{"FileGrewPastItsSize", true, 100, 150, 0, 200,
                 "PART.NC: 150 of 150 bytes, 75 bytes/s, 0:00 left"},
        TextCase{"NothingTimedYet", true, 100, 5, 5, 300, "PART.NC: 5 of 100 bytes, 0 bytes/s"},
        TextCase{"NoTotal", false, 0, 3000, 0, 300, "PART.NC: 3000 bytes, 1000 bytes/s"}),
    [](const auto& info) { return std::string(info.param.name); });

class LiveProgressRun : public DriverTest {
 protected:
  void run(std::string_view tail) {
    remote = &pc::test::simulated_line(1);
    pc::test::set_command_tail(tail);
    run_transfer();
    pc::test::advance_ns(20 * ns_per_ms);
  }
  // The texts drawn, one per drawing (each begins with CR and the text).
  std::vector<std::string> drawings(std::string_view marker) const {
    std::vector<std::string> found;
    std::string terminal = status_terminal_text();
    for (std::size_t at = terminal.find(marker); at != std::string::npos;
         at = terminal.find(marker, at + 1)) {
      found.push_back(terminal.substr(at, terminal.find_first_of("\r\b", at) - at));
    }
    return found;
  }
  pc::test::SimulatedRemote* remote = nullptr;
};

std::string data_of(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 7));
  return bytes;
}

// 4000 bytes at 9600 bit/s take 4.2 s: the line appears after about two
// seconds (some 2000 bytes), is drawn at most four times a second, and is
// erased at the end of the file.
TEST_F(LiveProgressRun, LongFileShowsItsLineFromTwoSecondsOnAndErasesIt) {
  write_file("BIG.BIN", data_of(4000));
  write_file("SMALL.TXT", "hello");
  run(" -v -b9600 BIG.BIN SMALL.TXT");
  EXPECT_EQ(exit_status, status_success);
  EXPECT_EQ(remote->received_text(), data_of(4000) + "hello");
  EXPECT_EQ(out(),
            "<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
            "<ROVATEL: BIG.BIN - transmitted>\r\n<ROVATEL: SMALL.TXT - transmitted>\r\n"
            "<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n");
  std::vector<std::string> drawn = drawings("BIG.BIN: ");
  ASSERT_GE(drawn.size(), 5u);
  EXPECT_LE(drawn.size(), 10u);
  std::uint64_t first_sent = std::stoull(drawn.front().substr(9));
  EXPECT_GE(first_sent, 1920u);
  EXPECT_LE(first_sent, 2300u);
  EXPECT_NE(drawn.front().find(" of 4000 bytes, "), std::string::npos) << drawn.front();
  EXPECT_NE(drawn.back().find(" bytes/s, 0:0"), std::string::npos) << drawn.back();
  EXPECT_EQ(status_terminal_text().find("SMALL"), std::string::npos);
  EXPECT_EQ(pc::test::terminal_screen(status_terminal_text()), "\n");
}

TEST_F(LiveProgressRun, ShortFileShowsNothing) {
  write_file("A.BIN", data_of(1500));  // 1.6 s
  run(" -b9600 A.BIN");
  EXPECT_EQ(remote->received_text(), data_of(1500));
  EXPECT_EQ(status_terminal_text(), "");
}

TEST_F(LiveProgressRun, ShortStandardInputShowsNothing) {
  pc::test::set_stdin(std::string(1500, 'x'));
  run(" -b9600");
  EXPECT_EQ(remote->received_text().size(), 1501u);
  EXPECT_EQ(status_terminal_text(), "");
}

TEST_F(LiveProgressRun, StandardInputShowsBytesAndRateWithoutTotal) {
  pc::test::set_stdin(std::string(3000, 'x'));
  run(" -b9600");
  std::vector<std::string> drawn = drawings("Standard input: ");
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.front().find(" of "), std::string::npos) << drawn.front();
  EXPECT_TRUE(drawn.front().ends_with(" bytes/s")) << drawn.front();
  EXPECT_EQ(pc::test::terminal_screen(status_terminal_text()), "\n");
  EXPECT_EQ(out(), "");
}

// With standard output on the same terminal, the terminal shows both; the
// line is drawn after the open "-v" text and erased so that the screen is
// exactly what standard output alone would show.
TEST_F(LiveProgressRun, OnTheTerminalOfStandardOutputLeavesItsScreenAsIs) {
  pc::test::share_terminal_with_stdout(true);
  write_file("BIG.BIN", data_of(4000));
  run(" -v -b9600 BIG.BIN");
  std::vector<std::string> drawn = drawings("<ROVATEL: BIG.BIN - ");
  std::erase_if(drawn, [](const std::string& d) { return !d.ends_with(" left"); });
  ASSERT_FALSE(drawn.empty());
  // The name once: the live line goes on from the open line's name.
  EXPECT_EQ(drawn.back().find("BIG.BIN: "), std::string::npos) << drawn.back();
  EXPECT_EQ(status_terminal_text().find("BIG.BIN - BIG.BIN"), std::string::npos);
  EXPECT_EQ(pc::test::terminal_screen(status_terminal_text()), pc::test::terminal_screen(out()));
  EXPECT_EQ(out(),
            "<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
            "<ROVATEL: BIG.BIN - transmitted>\r\n"
            "<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n");
}

// A file that grows while it is sent: each drawing shows its size then, not
// the size it had when it was opened.
TEST_F(LiveProgressRun, AFileThatGrowsShowsItsSizeAsItGoes) {
  write_file("GROW.LOG", data_of(3000));
  pc::dos::FileHandle handle = -1;
  ASSERT_EQ(pc::dos::open_file("GROW.LOG", pc::dos::OpenMode::read, handle), pc::dos::error_none);
  assign(run_state.current_name, "GROW.LOG");
  std::copy_n("9600", 4, config_block.baud);
  start_file_progress(handle);
  auto send = [](int bytes) {
    for (int i = 0; i < bytes; ++i) {
      count_sent_byte();
      pc::test::advance_ns(1'041'667);  // a byte's frame at 9600 bit/s
    }
  };
  send(1000);
  std::ofstream(directory / "GROW.LOG", std::ios::binary | std::ios::app) << data_of(2000);
  send(1500);
  end_live_progress();
  pc::dos::close_file(handle);
  std::vector<std::string> drawn = drawings("GROW.LOG: ");
  ASSERT_FALSE(drawn.empty());
  EXPECT_NE(drawn.back().find(" of 5000 bytes, "), std::string::npos) << drawn.back();
}

// The clock is read about eight times a second of line time whatever the
// rate (at 110 bit/s at each byte, eleven a second): over three seconds of
// a file's bytes, some 24 to 33 readings, never one a byte at 9600 bit/s nor
// too few to draw the line four times a second.
TEST_F(LiveProgressRun, ReadsTheClockAboutEightTimesASecondOfLineTime) {
  for (int rate : {110, 300, 2400, 9600}) {
    SCOPED_TRACE(rate);
    std::int64_t frame_ns = 10'000'000'000 / rate;
    int bytes = rate * 3 / 10;
    write_file("F", data_of(bytes));
    pc::dos::FileHandle handle = -1;
    ASSERT_EQ(pc::dos::open_file("F", pc::dos::OpenMode::read, handle), pc::dos::error_none);
    assign(run_state.current_name, "F");
    std::string rate_text = std::to_string(rate) + "    ";
    std::copy_n(rate_text.c_str(), 4, config_block.baud);
    start_file_progress(handle);
    unsigned long long before = pc::test::clock_readings();
    for (int i = 0; i < bytes; ++i) {
      count_sent_byte();
      pc::test::advance_ns(frame_ns);
    }
    unsigned long long readings = pc::test::clock_readings() - before;
    EXPECT_GE(readings, 20u);
    EXPECT_LE(readings, 36u);
    end_live_progress();
    pc::dos::close_file(handle);
  }
}

}  // namespace
}  // namespace driver_test
