// platform/host: the host side of DOS, the POSIX process under the emulated
// PC. Standard input, output and stderr with the controlling terminal
// (host_io), the keys of DOS 08h (keys), files by name and the directory
// search (dos_services, dos_names), the live status line (status_line) and the hook
// for ROVATEL's run steps (run_steps) with the run trace (run_trace). It
// implements dos_services.h, status_line.h and run_steps.h.
//
// This header is the room's face for the rest of the platform layer: the
// host side's offer to the machine (console, keys, stderr, standard
// output's flush, the program's arguments), the pieces the host's own files
// share, and the seams through which the test library (platform/testing)
// puts its captures in place of the process's streams and files.
//
// The files here may include the top-level faces, the machine's face
// machine/machine.h (for the platform-call boundary) and its clock
// (machine/clock.h, the run trace's times), and of the lines only the types
// of line.h and frame.h; never a line backend, a test header or ROVATEL's
// code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc::internal {

// --- offered to the machine ---

// One key for DOS 08h from standard input: a terminal in raw mode with the
// key mapping, or a pipe/file with the redirected rule. False at end of
// input.
bool read_key(std::uint8_t& code);
// Puts the terminal back as it was before the first read_key. Idempotent.
void restore_terminal();
// After a stop: the raw mode of the dialogue put back on the terminal (the
// shell set its own modes meanwhile), when the dialogue holds it raw and
// the process is in the terminal's foreground.
void put_terminal_mode_back();

// BIOS teletype output: to the controlling terminal (/dev/tty) when there is
// one, else dropped.
void console_write(std::uint8_t byte);

// The platform's own error line on stderr, ended by LF.
void stderr_line(std::string_view text);
// Writes what standard output holds, waiting while it can't take more (the
// signals let through; at a signal's exit only within a short bound).
void flush_stdout();
// Erases the live status line, as the process ends on a signal.
void erase_status_line();

// The held line of a send that flow control holds (see run_display.h):
// drawn when it is due, called each time the machine has rested (every few
// ms while the send waits).
void refresh_held_line();
// A byte handed to the line, counted for the file in progress.
void count_byte_sent();
// The stderr line of a file cut short by a signal, as the process ends on
// it: "rovatel: interrupted in NAME: N of M bytes sent" (nothing when no
// file is in progress).
void report_file_cut_short();

// The program's arguments, for DOS's argument services.
void set_arguments(std::vector<std::string> arguments);

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that no
// device or file opened later takes their numbers.
void open_missing_standard_descriptors();

// --- shared by the host's own files ---

// Standard input as its raw bytes, through one buffer shared by DOS standard
// input and the redirected-key rule. False at the physical end of the input.
bool read_stdin_raw(std::uint8_t& byte);

// Standard output's text as it is written (called by the standard-output
// service), for the status line to follow the line it leaves open.
void note_stdout(std::string_view text);

// Forgets the status line and standard output's open line.
void reset_status_line();

// The text the live line was last drawn with by status_line ("" once it is
// erased), and a drawing of `text` in its place that keeps it: the platform
// adds to the live line (a held send) and can put it back as it was.
std::string_view status_live_text();
void status_held_line(std::string_view text);

// Writes all of `bytes` to a host descriptor (standard output, stderr, the
// terminal) as it takes them, the signals let through while it can't take
// more (a pipe nobody reads, a terminal stopped with Ctrl-S). False when it
// refuses them or, at a signal's exit, does not take them within the bound.
bool write_to_host(int fd, const char* bytes, std::size_t count);

// Gives the terminal back and forgets the key reader's state.
void reset_key_reader();

// --- seams for the test library ---

// Stand-ins for the process's streams and files: standard input read from
// `read_stdin`, standard output, the console (BIOS teletype) and the
// platform's stderr lines handed to the other procedures instead of being
// written, the live status line drawn through `write_terminal` on a
// terminal of `terminal_columns()` columns that standard output shares when
// `stdout_on_terminal()` says so, and the running program file answered by
// `running_program_file()` (empty: none, so that no test ever saves into its
// own binary). Standard input is then never a terminal and nothing is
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
};
// Null gives the process's own streams and files back. Either way the
// pending standard output, the status line and standard input start afresh.
void use_stand_ins(const HostStandIns* stand_ins);
// The stand-ins in place, or null.
const HostStandIns* host_stand_ins();

// Standard input starts afresh (its text rule and the key reader), as the
// test library gives it new bytes.
void restart_stdin();

// The key reader reads this descriptor instead of standard input (-1 goes
// back to standard input). A terminal in raw mode is given back first.
void set_key_input_fd(int fd);

// Makes the next commit of a read_write file fail at one step, as a full
// disk or an I/O error would, so that the keeping of the old file can be
// checked. Cleared after it has fired.
enum class CommitFault { none, create, write, sync, rename };
void inject_commit_fault(CommitFault fault);

// The running program file as the system names it (see
// dos::running_program_file).
std::string resolved_running_program();

}  // namespace pc::internal
