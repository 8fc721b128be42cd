// The progress messages of "-v".
#include "driver/progress_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "config/run_options.h"
#include "driver/driver_fixture.h"

namespace driver_test {
namespace {

// A code and the whole output expected for it with verbose set.
struct ProgressCase {
  std::uint16_t code;
  const char* text;
};

class Progress : public DriverTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(Progress, WritesItsTextOnlyWhenVerbose) {
  const ProgressCase& c = GetParam();
  // Set for each code, though only code 7 may show it.
  assign(run_state.current_name, "SUB\\README.TXT");
  // Relies on verbose being off at the start. As this call must write nothing, the output after
  // the second call is that call's text alone.
  show_progress(c.code);
  EXPECT_EQ(out(), "");
  run_options.verbose = true;
  show_progress(c.code);
  EXPECT_EQ(out(), c.text);
}

// 0 and 8 lie just outside the range of codes and must write nothing even when verbose, not even
// the "<ROVATEL: " start. The code forms the test's name, such as "Code7", so a code may stand
// here only once.
INSTANTIATE_TEST_SUITE_P(Codes, Progress,
                         ::testing::Values(ProgressCase{1, "<ROVATEL: Trying to connect>\r\n"},
                                           ProgressCase{2, "<ROVATEL: Connected>\r\n"},
                                           ProgressCase{3, "transmitted>\r\n"},
                                           ProgressCase{4, "<ROVATEL: Standard input - "},
                                           ProgressCase{5, "<ROVATEL: Trying to disconnect>\r\n"},
                                           ProgressCase{6, "<ROVATEL: Disconnected>\r\n"},
                                           ProgressCase{7, "<ROVATEL: SUB\\README.TXT - "},
                                           ProgressCase{0, ""}, ProgressCase{8, ""}),
                         [](const auto& info) { return "Code" + std::to_string(info.param.code); });

}  // namespace
}  // namespace driver_test
