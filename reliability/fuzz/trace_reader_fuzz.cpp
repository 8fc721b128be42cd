// The run trace's reader (rovatel-remote --replay) with any text. A trace it
// takes gives a plan whose anchors and bodies lie inside what it expects and
// whose actions follow only earlier ones; one it refuses is named by an
// error of printable characters only, whatever bytes the line held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "replay_plan.h"

namespace {

void check_plan(const replay::Plan& plan) {
  for (std::size_t i = 0; i < plan.actions.size(); ++i) {
    const replay::Action& a = plan.actions[i];
    if (a.anchor > plan.expected.size() || a.after_action >= static_cast<int>(i) ||
        a.delay_us < 0) {
      std::abort();
    }
  }
  for (const replay::Body& b : plan.bodies) {
    if (b.begin >= b.end || b.end > plan.expected.size()) std::abort();
  }
}

void check_error(const std::string& error) {
  if (error.empty()) std::abort();
  for (unsigned char c : error) {
    if (c < 0x20 || c >= 0x7F) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream trace(std::string(reinterpret_cast<const char*>(data), size));
  replay::Plan plan;
  std::string error;
  if (replay::read_plan(trace, plan, error)) {
    check_plan(plan);
  } else {
    check_error(error);
  }
  return 0;
}
