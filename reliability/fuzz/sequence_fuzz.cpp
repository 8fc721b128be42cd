// The sequence reader and interpreter on the simulated line: any text of up
// to 173 characters as the sequence, the remote end's bytes, line errors,
// breaks and replies scripted from the rest of the input, on the virtual
// clock. The text lives in a heap block of exactly its length byte and its
// characters, so a read past its length is caught by the address sanitizer.
//
// Input: [flags] [length] [text] [script records...]
//   flags bit 0  verbose (echo of received characters)
//         bit 1  XON/XOFF flow control
//         bit 2  run it as a disconnect sequence (capacity 61)
//         bit 3  a damaged length: the text fills its whole capacity and the
//                length byte is [length] as it is, up to 255
//   record: [kind] [gap in ms] [count] then
//     kind % 4 == 0  `count` bytes the remote sends
//     kind % 4 == 1  one byte with line errors (kind / 4) & 1Eh
//     kind % 4 == 2  a break
//     kind % 4 == 3  `count` bytes heard, [n], n bytes of reply, the gap
//                    its delay (reply_when)
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/config_block.h"
#include "config/run_options.h"
#include "driver/run_state.h"
#include "platform/testing/test_support.h"
#include "reliability/fuzz/fuzz_support.h"
#include "sequence/run_sequence.h"
#include "serial/line_parameters.h"
#include "serial/port.h"
#include "serial/receive_buffer.h"

namespace {

constexpr std::int64_t longest_run_ns = 300 * pc::test::ns_per_s;

constexpr std::uint8_t flag_verbose = 0x01;
constexpr std::uint8_t flag_xon_xoff = 0x02;
constexpr std::uint8_t flag_disconnect = 0x04;
constexpr std::uint8_t flag_damaged_length = 0x08;
constexpr std::uint8_t error_bits = 0x1E;  // overrun, parity, framing, break

ReceiveBuffer receive_buffer;

// A reply may come after the remote's last scripted byte; in XON/XOFF mode
// it carries no XOFF, so no run is held for ever.
std::string reply_text(std::string_view reply, bool xon_xoff) {
  return xon_xoff ? fuzz::without_xoff(reply) : std::string(reply);
}

std::int64_t script_remote(fuzz::InputReader& input, pc::test::SimulatedRemote& remote,
                           bool xon_xoff) {
  std::int64_t at_ns = pc::test::now_ns();
  while (!input.at_end()) {
    std::uint8_t kind = input.byte();
    std::int64_t gap_ns = input.byte() * pc::test::ns_per_ms;
    at_ns += gap_ns;
    std::uint8_t count = input.byte();
    switch (kind % 4) {
      case 0:
        remote.send_at(at_ns, input.take(count));
        break;
      case 1:
        remote.send_with_errors_at(at_ns, count,
                                   static_cast<std::uint8_t>((kind / 4) & error_bits));
        break;
      case 2:
        remote.break_at(at_ns);
        break;
      default: {
        std::string heard(input.take(count));
        std::string reply = reply_text(input.take(input.byte()), xon_xoff);
        remote.reply_when(heard, reply, gap_ns);
      }
    }
  }
  return at_ns;
}

void run_one(fuzz::InputReader& input) {
  std::uint8_t flags = input.byte();
  bool disconnect = (flags & flag_disconnect) != 0;
  std::uint16_t capacity = disconnect ? disconnect_capacity : connect_capacity;
  std::uint8_t length = input.byte();
  bool damaged = (flags & flag_damaged_length) != 0;
  std::string_view text = input.take(damaged ? capacity : length % (capacity + 1));
  // Exactly the length byte and the characters (the whole capacity for a
  // damaged length, as in the settings block): nothing behind them.
  std::size_t stored = damaged ? capacity : text.size();
  std::unique_ptr<std::uint8_t[]> counted(new std::uint8_t[1 + stored]());
  counted[0] = damaged ? length : static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) counted[1 + i] = static_cast<std::uint8_t>(text[i]);

  fuzz::fresh_program_state();
  run_options.verbose = (flags & flag_verbose) != 0;
  config_block.flow_control = (flags & flag_xon_xoff) != 0 ? 'X' : 'N';
  pc::test::SimulatedRemote& remote = pc::test::simulated_line(1);
  bool xon_xoff = config_block.flow_control == 'X';
  std::int64_t script_end_ns = script_remote(input, remote, xon_xoff);
  // A run stopped by an XOFF would wait for ever; the remote ends it.
  if (xon_xoff) {
    remote.send_at(script_end_ns + 60 * pc::test::ns_per_s, std::string(1, static_cast<char>(xon)));
  }
  // Waits of up to 999 s each would make one input take minutes of real
  // time; a SIGTERM after five virtual minutes ends the longest runs.
  pc::test::signal_at(pc::test::now_ns() + longest_run_ns, SIGTERM);
  set_line_parameters();
  open_port('1', &receive_buffer, receive_buffer_capacity, config_block.flow_control);
  bool failed = false;
  run_sequence(capacity, counted.get(), failed);
  close_port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  try {
    run_one(input);
  } catch (const pc::test::ProcessEnded&) {
  }
  return 0;
}
