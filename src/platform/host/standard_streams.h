// platform/host: the host side of DOS, the POSIX process under the emulated
// PC. Standard input, output and stderr with the controlling terminal
// (standard_streams), the keys of DOS 08h (keys), files by name (dos_files,
// atomic_replace, dos_names), the directory search (directory_search), the
// program's arguments and file (program_arguments, program_file), the live
// status line (status_line) and the hook for ROVATEL's run steps
// (run_steps) with the run display and the run trace (run_display,
// run_trace). It implements dos_services.h, status_line.h and run_steps.h;
// the test library puts its captures in through host_stand_ins.h. The
// include rules of the rooms are stated once, in scripts/check_layout.sh.
//
// This header: the process's own streams as the host side writes and reads them:
// standard output (buffered, flushed before anything else shows), standard
// input's raw bytes, the platform's stderr lines, the BIOS teletype's
// console (/dev/tty), and the missing standard descriptors at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc::internal {

// BIOS teletype output: to the controlling terminal (/dev/tty) when there is
// one, else dropped.
void console_write(std::uint8_t byte);

// The platform's own error line on stderr, ended by LF.
void stderr_line(std::string_view text);
// Ends standard output's line with CR LF when text without a line end was
// written last (a "-v" progress message waiting for its end), so that what
// follows on a terminal or in a file that both streams share starts a line
// of its own.
void end_open_stdout_line();
// Writes what standard output holds, waiting while it can't take more (the
// signals let through; at a signal's exit only within a short bound).
void flush_stdout();

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that no
// device or file opened later takes their numbers.
void open_missing_standard_descriptors();

// Standard input as its raw bytes, through one buffer shared by DOS standard
// input and the redirected-key rule. False at the physical end of the input.
bool read_stdin_raw(std::uint8_t& byte);
// Standard input starts afresh (its text rule and the key reader), as the
// test library gives it new bytes.
void restart_stdin();

// Writes all of `bytes` to a host descriptor (standard output, stderr, the
// terminal) as it takes them, the signals let through while it can't take
// more (a pipe nobody reads, a terminal stopped with Ctrl-S). False when it
// refuses them or, at a signal's exit, does not take them within the bound.
bool write_to_host(int fd, const char* bytes, std::size_t count);

}  // namespace pc::internal
