// The driver tests' common ground: a fresh emulated PC, the driver's state,
// the settings block and the sequence settings at their start values, and a
// scratch directory that is the current directory while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "config/config_block.h"
#include "config/run_options.h"
#include "config/save_configuration.h"
#include "dos/interrupt_gateway.h"
#include "driver/command_line.h"
#include "driver/run_state.h"
#include "driver/run_transfer.h"
#include "platform/dos_services.h"
#include "platform/testing/test_support.h"
#include "sequence/line_watch.h"
#include "sequence/sequence_report.h"
#include "sequence/sequence_settings.h"
#include "serial/port.h"

namespace driver_test {

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::reset_machine();
    reset_rooms();
    saved_block = config_block;
    old_directory = std::filesystem::current_path();
    directory = pc::test::make_scratch_folder("rovatel-driver");
    std::filesystem::current_path(directory);
  }

  void TearDown() override {
    std::filesystem::current_path(old_directory);
    pc::test::remove_scratch_folder(directory);
    config_block = saved_block;
    reset_rooms();
  }

  // Every room the driver runs on as for a fresh program.
  static void reset_rooms() {
    reset_driver_state();
    reset_sequence_state();
    reset_serial_state();
    reset_config_state();
    reset_dos_state();
  }

  // Writes a file (and its directories) below the scratch directory.
  void write_file(const std::string& name, std::string_view bytes) {
    std::filesystem::path path = directory / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string out() const { return pc::test::stdout_text(); }

  ConfigBlock saved_block{};
  std::filesystem::path old_directory;
  std::filesystem::path directory;
};

// Whole runs on a simulated remote end of COM1, attached when the test
// starts so that the test can script it first.
class WholeRun : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    remote = &pc::test::simulated_line(1);
  }
  // Runs with `tail` and lets the last byte's frame end.
  void run(std::string_view tail) {
    pc::test::set_command_tail(tail);
    run_transfer();
    pc::test::advance_ns(20 * pc::test::ns_per_ms);
  }
  std::string sent() const { return remote->received_text(); }

  pc::test::SimulatedRemote* remote = nullptr;
};

}  // namespace driver_test
