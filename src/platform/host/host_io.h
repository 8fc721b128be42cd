// Host-side pieces shared by the standard-stream, key and file services of the
// platform layer, and the seams their tests use. Not for ROVATEL's code.
#pragma once

#include <cstdint>
#include <string>

namespace pc::internal {

// Standard input as its raw bytes, through one buffer shared by DOS standard
// input and the redirected-key rule (in test mode: the test stdin string).
// False at the physical end of the input.
bool read_stdin_raw(std::uint8_t& byte);

// True while the platform is in test mode (captures instead of real streams).
bool test_io_active();

// Gives the terminal back and forgets the key reader's state; called when
// test mode or the test stdin changes.
void reset_key_reader();

// Test seam: the key reader reads this descriptor instead of standard input
// (-1 goes back to standard input). A terminal in raw mode is given back
// first.
void set_key_input_fd(int fd);

// Test seam: makes the next commit of a read_write file fail at one step, as
// a full disk or an I/O error would, so that the keeping of the old file can
// be checked. Cleared after it has fired.
enum class CommitFault { none, create, write, sync, rename };
void inject_commit_fault(CommitFault fault);

// The running program file as the system names it (see
// dos::running_program_file), and the test seam that stands for it in test
// mode (empty: none can be had, so no test ever saves into its own binary).
std::string resolved_running_program();
std::string& test_program_file();

}  // namespace pc::internal
