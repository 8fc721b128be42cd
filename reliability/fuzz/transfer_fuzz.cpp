// A whole transfer run in the process: any command tail, standard input and
// remote end, in the small directory of fuzz_support.h, on simulated lines
// for COM1 and COM2 and the virtual clock. The run must end (the remote
// never holds it with an XOFF for ever) without a memory fault, with an exit
// status from 0 to 6, and give the port back.
//
// Input: [tail length] [tail] [stdin length, 2 bytes] [stdin] [script...]
//   script records as in sequence_fuzz.cpp: [kind] [gap in ms] [count] ...
//   kind % 3 == 0 bytes the remote sends, 1 a byte with line errors, 2 a
//   reply when the remote heard some bytes.
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/run_state.h"
#include "driver/run_transfer.h"
#include "platform/testing/test_support.h"
#include "reliability/fuzz/fuzz_support.h"

namespace {

constexpr std::int64_t longest_run_ns = 300 * pc::test::ns_per_s;

constexpr std::uint8_t error_bits = 0x1E;

// What the remote sends carries no XOFF: a run held by one for ever would
// never end (sending has no time-out, as the serial operations have none).
using fuzz::without_xoff;

void script_remote(fuzz::InputReader& input, pc::test::SimulatedRemote& remote) {
  std::int64_t at_ns = pc::test::now_ns();
  while (!input.at_end()) {
    std::uint8_t kind = input.byte();
    std::int64_t gap_ns = input.byte() * pc::test::ns_per_ms;
    at_ns += gap_ns;
    std::uint8_t count = input.byte();
    switch (kind % 3) {
      case 0:
        remote.send_at(at_ns, without_xoff(input.take(count)));
        break;
      case 1:
        remote.send_with_errors_at(at_ns, count == fuzz::xoff ? fuzz::xon : count,
                                   static_cast<std::uint8_t>((kind / 3) & error_bits));
        break;
      default: {
        std::string heard(input.take(count));
        remote.reply_when(heard, without_xoff(input.take(input.byte())), gap_ns);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::search_directory();
  fuzz::InputReader input(data, size);
  std::string tail(input.take(input.byte()));
  if (!fuzz::usable_tail(tail)) return 0;
  std::size_t stdin_size = input.byte();
  stdin_size |= static_cast<std::size_t>(input.byte()) << 8;
  std::string standard_input(input.take(stdin_size));

  fuzz::fresh_program_state();
  pc::test::set_command_tail(tail);
  pc::test::set_stdin(standard_input);
  pc::test::SimulatedRemote& com1 = pc::test::simulated_line(1);
  pc::test::SimulatedRemote& com2 = pc::test::simulated_line(2);
  fuzz::InputReader script = input;
  script_remote(input, com1);
  script_remote(script, com2);
  // Waits of up to 999 s each would make one input take minutes of real
  // time; a SIGTERM after five virtual minutes ends the longest runs.
  pc::test::signal_at(pc::test::now_ns() + longest_run_ns, SIGTERM);
  try {
    run_transfer();
  } catch (const pc::test::ProcessEnded&) {
    return 0;
  }
  // Every status of a run that returns: 0 to 6, and 8 for a failed line
  // sequence (7, the device, ends the process instead).
  if (exit_status > status_both_failed && exit_status != status_line_sequence_failed) std::abort();
  return 0;
}
