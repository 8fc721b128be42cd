// The run trace of whole runs on the simulated line and the virtual clock:
// every byte of the line in it once and in order, ROVATEL's own steps where
// they happened, and the outcome of each wait.
#include "platform/host/run_trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver_fixture.h"
#include "driver/run_transfer.h"
#include "platform/testing/trace_file.h"

namespace driver_test {
namespace {

using pc::test::ns_per_ms;
using pc::test::ns_per_s;

using pc::test::read_trace;
using pc::test::TraceLine;

std::string bytes_of(const std::vector<TraceLine>& lines, const std::string& kind) {
  return pc::test::trace_bytes(lines, kind);
}

// The kinds other than bytes, each with its text, in order.
std::vector<std::string> steps_of(const std::vector<TraceLine>& lines) {
  std::vector<std::string> steps;
  for (const TraceLine& line : lines) {
    if (line.kind == "TX" || line.kind == "RX") continue;
    steps.push_back(line.kind + " " + line.rest);
  }
  return steps;
}

const TraceLine* find_step(const std::vector<TraceLine>& lines, const std::string& kind,
                           const std::string& rest_start = "") {
  for (const TraceLine& line : lines) {
    if (line.kind == kind && line.rest.rfind(rest_start, 0) == 0) return &line;
  }
  return nullptr;
}

class Trace : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    trace_path = directory / "run.trace";
    remote = &pc::test::simulated_line(1);
  }
  void run(std::string_view tail) {
    pc::run_trace::start(trace_path.string());
    pc::test::set_command_tail(tail);
    run_transfer();
    pc::run_trace::finish();
  }
  std::filesystem::path trace_path;
  pc::test::SimulatedRemote* remote = nullptr;
};

// A login, a file held twice by XOFF, a disconnect: the trace holds what the
// remote received and what it sent, in order, once, and the steps between.
TEST_F(Trace, HoldsEveryByteOnceInOrderAndTheStepsWhereTheyHappened) {
  std::string body;
  for (int i = 0; i < 40; ++i)
    body += "N" + std::to_string(i * 10) + " G01 X" + std::to_string(i) + "\r\n";
  write_file("PART.NC", body);
  remote->send_at(pc::test::now_ns() + 300 * ns_per_ms, "\r\nlogin: ");
  remote->reply_when("demo\r", "Password: ", 50 * ns_per_ms);
  remote->reply_when("secret\r", "\r\nREADY>", 50 * ns_per_ms);
  remote->reply_when("N100 G01", "\x13");
  remote->send_at(pc::test::now_ns() + 3 * ns_per_s, "\x11");
  remote->reply_when("\x04", "\r\nBYE\r\n", 20 * ns_per_ms);
  run(" -fX -cM005m\"login:\\s\"\"demo\"rm\"Password:\\s\"\"secret\"rm\"READY>\" "
      "-d\"\\004\"m\"BYE\" PART.NC");
  ASSERT_EQ(exit_status, status_success);

  std::vector<TraceLine> lines = read_trace(trace_path);
  EXPECT_EQ(bytes_of(lines, "TX"), remote->received_text());
  // What the UART took: the last bytes after "BYE" may still wait in the line
  // when the port closes.
  std::string received = bytes_of(lines, "RX");
  EXPECT_EQ(received.substr(0, received.find("BYE") + 3),
            std::string("\r\nlogin: Password: \r\nREADY>\x13\x11\r\nBYE"));

  std::vector<std::string> steps = steps_of(lines);
  auto position = [&](const std::string& start) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].rfind(start, 0) == 0) return static_cast<long>(i);
    }
    ADD_FAILURE() << "no step " << start;
    return -1L;
  };
  EXPECT_LT(position("OPEN COM1"), position("SEQUENCE connect"));
  EXPECT_LT(position("SEQUENCE connect"), position("COMMAND_START 5000 m\"login:\\s\""));
  EXPECT_LT(position("COMMAND_START 5000 m\"login:\\s\""), position("FILE_START PART.NC"));
  EXPECT_LT(position("FILE_START PART.NC"), position("FLOW_HELD XOFF"));
  EXPECT_LT(position("FLOW_HELD XOFF"), position("FLOW_RELEASED XOFF"));
  EXPECT_LT(position("FLOW_RELEASED XOFF"),
            position("FILE_END " + std::to_string(body.size()) + " "));
  EXPECT_LT(position("FILE_END"), position("SEQUENCE disconnect"));
  // The port is given back as found (DTR and RTS on): neither line moves.
  for (const std::string& step : steps) {
    EXPECT_NE(step.rfind("DTR", 0), 0u) << step;
    EXPECT_NE(step.rfind("RTS", 0), 0u) << step;
  }

  // The first match waited from its start to the text, 300 ms in.
  const TraceLine* match_end = nullptr;
  for (const TraceLine& line : lines) {
    if (line.kind == "COMMAND_END" && line.rest.find("matched") != std::string::npos) {
      match_end = &line;
      break;
    }
  }
  ASSERT_NE(match_end, nullptr);
  EXPECT_NEAR(std::stoll(match_end->fields[0]), 300'000, 20'000);
  // The hold lasted until the XON at 3 s: its length is on the release.
  const TraceLine* released = find_step(lines, "FLOW_RELEASED");
  const TraceLine* held = find_step(lines, "FLOW_HELD");
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(std::stoll(released->fields[1]), released->time_us - held->time_us);
  EXPECT_GT(released->time_us, 2'900'000);
  // The XOFF came in before the hold began; nothing went out while held.
  for (const TraceLine& line : lines) {
    if (line.kind == "TX") {
      EXPECT_FALSE(line.time_us > held->time_us && line.time_us < released->time_us)
          << "a byte sent while held, at " << line.time_us;
    }
  }
}

TEST_F(Trace, TellsWhatATimedOutMatchWaitedForAndForHowLong) {
  run(" -cM002m\"login:\" -d");
  EXPECT_EQ(exit_status, status_connect_failed);
  std::vector<TraceLine> lines = read_trace(trace_path);
  const TraceLine* start = find_step(lines, "COMMAND_START", "2000 m\"login:\"");
  ASSERT_NE(start, nullptr);
  const TraceLine* end = nullptr;
  for (const TraceLine& line : lines) {
    if (line.kind == "COMMAND_END" && line.time_us > start->time_us) {
      end = &line;
      break;
    }
  }
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->rest.substr(end->rest.find(' ') + 1), "timed out");
  long long waited_us = std::stoll(end->fields[0]);
  EXPECT_GE(waited_us, 1'000'000);
  EXPECT_LE(waited_us, 2'000'000);
}

// The line sequence's commands after each line, as the connect sequence's
// are, and the file's end saying why it ended early.
TEST_F(Trace, ShowsTheLineSequenceAfterEachLine) {
  write_file("R.CFG", "one\ntwo\n");
  remote->reply_when("one\n", "#", 10 * ns_per_ms);
  run(" -lM001m\"#\" -d R.CFG");
  EXPECT_EQ(exit_status, status_line_sequence_failed);
  std::vector<std::string> steps = steps_of(read_trace(trace_path));
  std::vector<std::string> from_file;
  bool in_file = false;
  for (const std::string& step : steps) {
    in_file = in_file || step.rfind("FILE_START", 0) == 0;
    if (in_file && step.rfind("SEQUENCE disconnect", 0) == 0) break;
    if (in_file) from_file.push_back(step);
  }
  ASSERT_EQ(from_file.size(), 12u) << ::testing::PrintToString(steps);
  EXPECT_EQ(from_file[0], "FILE_START R.CFG");
  EXPECT_EQ(from_file[1], "SEQUENCE line 1");
  EXPECT_EQ(from_file[2], "COMMAND_START 0 M001");
  EXPECT_EQ(from_file[4], "COMMAND_START 1000 m\"#\"");
  EXPECT_TRUE(from_file[5].ends_with(" matched")) << from_file[5];
  EXPECT_EQ(from_file[6], "SEQUENCE line 2");
  EXPECT_EQ(from_file[9], "COMMAND_START 1000 m\"#\"");
  EXPECT_TRUE(from_file[10].ends_with(" timed out")) << from_file[10];
  EXPECT_TRUE(from_file[11].starts_with("FILE_END 8 ")) << from_file[11];
  EXPECT_TRUE(from_file[11].ends_with(" line sequence failed")) << from_file[11];
}

TEST_F(Trace, IsANewFileOnlyItsOwnerReads) {
  write_file("run.trace", "# ROVATEL run trace 1: an old trace, readable by everyone\n");
  chmod(trace_path.c_str(), 0644);
  run(" -c -d");
  struct stat st {};
  ASSERT_EQ(stat(trace_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream file(trace_path);
  std::string first;
  std::getline(file, first);
  EXPECT_EQ(first.rfind("# ROVATEL run trace", 0), 0u);
}

}  // namespace
}  // namespace driver_test
