// The backend a COM device's name chooses: a network line for tcp:// and
// rfc2217://, the tty at the path for anything else. Each case names a
// device that can't be opened, so the reason tells which backend tried.
#include <gtest/gtest.h>

#include <string>

#include "platform/lines/line.h"

namespace {

struct OpenCase {
  const char* device;
  const char* reason;  // the failure that only the chosen backend gives
};

TEST(OpenLine, TheDevicesNameChoosesTheBackend) {
  const OpenCase cases[] = {
      {"tcp://no-port", "expected HOST:PORT"},
      {"rfc2217://[::1]", "expected [ADDRESS]:PORT"},
      {"/nonexistent/rovatel-tty", "No such file or directory"},
      {"tcp:/one-slash", "No such file or directory"},  // not a network address: a path
      {"TCP://upper:1", "No such file or directory"},
  };
  for (const OpenCase& c : cases) {
    std::string reason;
    EXPECT_EQ(pc::open_line(c.device, reason), nullptr) << c.device;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.device << ": " << reason;
  }
}

}  // namespace
