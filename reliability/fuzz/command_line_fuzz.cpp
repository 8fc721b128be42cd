// The command-line parser with the file-list splitter and the directory
// search: any command tail of up to 300 bytes, run in the small directory of
// fuzz_support.h. Every name handed out must be a regular file there.
// Tails that would leave that directory (an absolute name, "..") are skipped,
// and so are tails holding a zero byte, which no argument of a process holds.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/command_line.h"
#include "driver/file_list.h"
#include "driver/run_state.h"
#include "platform/dos_services.h"
#include "platform/testing/test_support.h"
#include "reliability/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t longest_tail = 300;
constexpr int most_names_handed_out = 64;

bool is_regular_file(const NameRecord& name) {
  std::string path(as_view(name));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void run_one(std::string_view tail) {
  fuzz::fresh_program_state();
  pc::test::set_command_tail(tail);
  bool stop = false;
  parse_command_line(stop);
  if (run_state.file_list.end > pc::dos::argument_count()) std::abort();
  if (stop) return;
  make_empty(run_state.current_spec);
  make_empty(run_state.current_name);
  for (int handed_out = 0; handed_out < most_names_handed_out; ++handed_out) {
    next_matching_file(run_state.files_done);
    if (run_state.files_done) return;
    if (!is_regular_file(run_state.current_name)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::search_directory();
  std::string_view tail(reinterpret_cast<const char*>(data), size);
  if (tail.size() > longest_tail || !fuzz::usable_tail(tail)) return 0;
  try {
    run_one(tail);
  } catch (const pc::test::ProcessEnded&) {
  }
  return 0;
}
