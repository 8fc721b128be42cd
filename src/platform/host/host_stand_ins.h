// The seam through which the test library puts its captures in place of the
// process's streams and files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::internal {

// Stand-ins for the process's streams and files: standard input read from
// `read_stdin`, standard output, the console (BIOS teletype) and the
// platform's stderr lines handed to the other procedures instead of being
// written, the live status line drawn through `write_terminal` on a
// terminal of `terminal_columns()` columns that standard output shares when
// `stdout_on_terminal()` says so, and the running program file answered by
// `running_program_file()` (empty: none, so that no test ever saves into its
// own binary), and the folder that stands for "/" where the serial ports
// are looked up answered by `system_root()` (empty or unset: no ports, so
// that no test lists the machine's own). Standard input is then never a terminal and nothing is
// buffered.
struct HostStandIns {
  bool (*read_stdin)(std::uint8_t& byte) = nullptr;
  void (*write_stdout)(std::string_view text) = nullptr;
  void (*write_console)(std::uint8_t byte) = nullptr;
  void (*write_stderr_line)(std::string_view text) = nullptr;
  void (*write_terminal)(std::string_view bytes) = nullptr;
  bool (*stdout_on_terminal)() = nullptr;
  int (*terminal_columns)() = nullptr;
  std::string (*running_program_file)() = nullptr;
  std::string (*system_root)() = nullptr;
};
// Null gives the process's own streams and files back. Either way the
// pending standard output, the status line and standard input start afresh.
void use_stand_ins(const HostStandIns* stand_ins);
// The stand-ins in place, or null.
const HostStandIns* host_stand_ins();

// Closes every file ROVATEL's code left open (a run that a test ended in
// the middle of a file), so that the test can remove its folder: Windows
// keeps a folder that holds an open file.
void close_open_files();

}  // namespace pc::internal
