// platform/testing: the test library, which only tests link. Fixtures for
// ROVATEL's code on the emulated PC (this header: a fresh machine, the
// virtual clock, a simulated remote end on COM1/COM2, captured standard
// output, console, stderr and status line, scripted standard input and
// keys), the child processes and pty pairs of the end-to-end tests
// (test_process), the device server of the network tests
// (ser2net_fixture), byte strings shown in hex (byte_strings) and a
// terminal's screen (terminal_screen).
//
// Test mode lives here: the library puts its stand-ins into the seams of
// the machine (machine/machine.h: simulated lines, the end of the process)
// and the host side (host/host_stand_ins.h: the streams), and selects the virtual
// clock. The files here may include any part of the platform layer, and
// only test code includes them (scripts/check_layout.sh).
//
// The virtual clock only moves when ROVATEL's code rests or reads the time:
// resting jumps to the next event (a scripted byte, modem change, the end of
// a frame), so a 20-second time-out takes microseconds of real time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lines/line.h"

namespace pc::test {

// Thrown where a real process would end (DOS 4Ch, int 23h's default handler
// after a signal, a device that can't be used), so a test can look at the
// machine afterwards. `signal` is nonzero when a signal ended the process.
struct ProcessEnded {
  int status = 0;
  int signal = 0;
};

inline constexpr std::int64_t ns_per_ms = 1'000'000;
inline constexpr std::int64_t ns_per_s = 1'000'000'000;

// A byte the remote end received, with the virtual time at which its frame
// ended and the line settings it was sent with.
struct ReceivedOnLine {
  std::int64_t time_ns = 0;
  std::uint8_t value = 0;
  LineSettings settings;
};

// A change of DTR, RTS or break as the remote end saw it.
struct SignalChange {
  std::int64_t time_ns = 0;
  char signal = 'D';  // 'D' DTR, 'R' RTS, 'B' break
  bool on = false;
};

// The remote end of a simulated line. Times are absolute virtual times in
// ns (see now_ns()).
class SimulatedRemote {
 public:
  // The remote sends `bytes` starting at `time_ns`, back to back at the
  // line's rate (or `gap_ns` apart when given).
  void send_at(std::int64_t time_ns, std::string_view bytes, std::int64_t gap_ns = 0);
  // One byte with line errors (their LSR bits), or a break.
  void send_with_errors_at(std::int64_t time_ns, std::uint8_t byte, std::uint8_t errors);
  void break_at(std::int64_t time_ns);
  // The remote changes its modem outputs (our CTS, DSR, RI, DCD).
  void modem_at(std::int64_t time_ns, ModemInputs inputs);
  // When the bytes received so far (since the last reply fired) end with
  // `heard`, the remote sends `reply` `delay_ns` later. Each rule fires once,
  // in the order they were added.
  void reply_when(std::string_view heard, std::string_view reply, std::int64_t delay_ns = 0);
  // DTR and RTS as the device shows them before the run takes the line
  // (both on unless a test says otherwise, as a driver raises them at open).
  void show_outputs_before_the_run(bool dtr, bool rts);
  // The device goes away (EIO / hang-up) at `time_ns`.
  void lose_device_at(std::int64_t time_ns);
  // The device takes no data from `from_ns` until `until_ns`: a byte that
  // would have arrived in between arrives at `until_ns`.
  void take_no_data_between(std::int64_t from_ns, std::int64_t until_ns);
  // The line's own side holds the output from `from_ns` until `until_ns`
  // and says why (`reason`, "the server"), as a device server does; the
  // device takes no data meanwhile.
  void hold_line_between(std::int64_t from_ns, std::int64_t until_ns, std::string_view reason);

  const std::vector<ReceivedOnLine>& received() const;
  std::string received_text() const;
  const std::vector<SignalChange>& signal_changes() const;
  // Current levels of our outputs, as the remote sees them.
  bool dtr() const;
  bool rts() const;
  bool in_break() const;
  LineSettings settings() const;
  // The line's state when the machine detached it (the run gave it back).
  bool detached() const;

  struct Impl;
  Impl* impl = nullptr;
};

// Resets the emulated PC to power-on: interrupt flag clear, vectors at the
// platform's defaults (int 23h ends the process by its signal / status),
// PIC mask FFh, UART registers as after reset, the virtual clock at
// 12:00:00.00, no devices, empty captures, empty standard input.
void reset_machine();

// Attaches a simulated line to COM1 or COM2 (com 1 or 2) and returns its
// remote end. Without this, touching a COM port in a test is a device that
// can't be used.
SimulatedRemote& simulated_line(int com);
// Attaches a line of the test's own (any backend, kept by the test) to COMn
// instead.
void attach_line(int com, LineBackend* line);

// The virtual clock: time of day in ns since midnight. set_time moves it to
// the given time of day (e.g. 23:59:59.95 to test wraps).
std::int64_t now_ns();
void set_time(int hours, int minutes, int seconds, int hundredths);
// Moves the virtual clock forward, delivering what falls due.
void advance_ns(std::int64_t delta_ns);
// How many times the program has read the DOS time since the machine was
// reset.
unsigned long long clock_readings();

// Makes a real signal (SIGINT, SIGTERM, SIGHUP) pending, as if it had
// arrived: the next platform call runs the int 23h vector.
void raise_signal(int signal_number);
// Makes a signal arrive at a virtual time (noticed at the first platform
// call at or after it).
void signal_at(std::int64_t time_ns, int signal_number);

// Captures: standard output, the console (BIOS teletype), stderr lines of
// the platform.
std::string stdout_text();
std::string console_text();
std::string stderr_text();
void clear_captures();

// The streams captured (as reset_machine leaves them, captures empty), or
// the process's own streams back, for the tests of the real ones.
void capture_streams(bool on);

// The live status line goes to this capture: every byte written to the
// terminal. With share_terminal_with_stdout, standard output's text is
// written to it too, as a terminal shared by both would show them.
std::string status_terminal_text();

// Standard output counts as the controlling terminal (of `columns` columns)
// from now on, or not (as reset_machine leaves it).
void share_terminal_with_stdout(bool shared, int columns = 80);

// Standard input as a pipe would give it, end of input after these bytes.
// read_stdin_byte takes the bytes as they are; DOS 08h (key without echo)
// reads the same stream with the redirected-input rule (a LF not preceded
// by CR reads as 13), and its end of input ends the process: a message on
// stderr, ProcessEnded with status 1.
void set_stdin(std::string_view bytes);

// The arguments a test run sees, as one text split at its blanks (" -v
// A.TXT" is the two arguments "-v" and "A.TXT"; a tab stays inside its
// argument), or one by one.
void set_command_tail(std::string_view tail);
void set_arguments(std::vector<std::string> arguments);

// The file that counts as the running program file in a test (none after
// reset_machine: the test's own binary is never saved into).
void set_running_program_file(const std::string& path);

// The folder that stands for "/" where the serial ports are looked up (its
// sys/, dev/, var/lock/ and proc/); none after reset_machine, so that no
// test lists the machine's own ports.
void set_system_root(const std::string& path);

// A fresh, empty folder of the test's own below the system's folder for
// temporary files ("/tmp/rovatel-driver-a1b2c3" for "rovatel-driver"),
// on POSIX and Windows alike.
std::filesystem::path make_scratch_folder(std::string_view prefix);
// Removes such a folder with all it holds: the files a run left open closed
// first, read-only ones made writable (Windows removes neither).
void remove_scratch_folder(const std::filesystem::path& folder);

}  // namespace pc::test
