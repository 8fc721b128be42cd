// The run trace's file on Windows: an earlier trace replaced, another file
// left alone. (That it is the user's own alone is not shown under wine,
// which keeps no access list of a file.)
#include "platform/host/trace_file.h"

#include <windows.h>
// after windows.h:
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/test_support.h"

namespace {

constexpr std::string_view mark = "# ROVATEL run trace ";

class WindowsTraceFile : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = pc::test::make_scratch_folder("rovatel-win32-trace"); }
  void TearDown() override { pc::test::remove_scratch_folder(folder_); }
  std::filesystem::path folder_;
};

TEST_F(WindowsTraceFile, ReplacesOnlyAnEarlierTrace) {
  std::ofstream(folder_ / "old.trace") << mark << "1: earlier\n";
  std::ofstream(folder_ / "data.nc", std::ios::binary) << "G1 X1\n";
  std::string reason;
  pc::internal::TraceFile file =
      pc::internal::create_trace_file((folder_ / "old.trace").string(), mark, reason);
  ASSERT_NE(file, pc::internal::no_trace_file) << reason;
  EXPECT_TRUE(pc::internal::identity_of(file).known);
  pc::internal::close_trace_file(file);
  EXPECT_EQ(std::filesystem::file_size(folder_ / "old.trace"), 0u);
  EXPECT_EQ(pc::internal::create_trace_file((folder_ / "data.nc").string(), mark, reason),
            pc::internal::no_trace_file);
  EXPECT_EQ(reason, "a file that is not a run trace, left alone");
  EXPECT_EQ(std::filesystem::file_size(folder_ / "data.nc"), 6u);
}

}  // namespace
