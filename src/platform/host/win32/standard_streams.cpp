// Standard output, standard input, the console, the platform's stderr
// lines and the streams redirected by the test library, on Windows. The
// handles are written and read as they are (WriteFile, ReadFile): no C
// runtime's text mode turns ROVATEL's CR LF into CR CR LF.
#include "platform/host/standard_streams.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/dos_services.h"
#include "platform/host/host_stand_ins.h"
#include "platform/host/keys.h"
#include "platform/host/run_display.h"
#include "platform/host/run_trace.h"
#include "platform/host/status_line.h"
#include "platform/host/win32/console.h"
#include "platform/lines/visible_name.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/signals.h"
#include "platform/machine/win32/console_events.h"
#include "platform/status_line.h"

namespace pc::internal {
namespace {

constexpr std::size_t stdout_buffer_size = 8192;
constexpr std::size_t stdin_buffer_size = 4096;

struct HostStreams {
  const HostStandIns* stand_ins = nullptr;

  std::string stdout_pending;
  bool stdout_line_open = false;  // the last byte written was no line feed
  bool stdout_broken = false;

  std::uint8_t stdin_buffer[stdin_buffer_size] = {};
  std::size_t stdin_next = 0;
  std::size_t stdin_count = 0;
  bool stdin_ended = false;
  bool stdin_after_return = false;
  bool stdin_owes_line_feed = false;
};

HostStreams& streams() {
  static HostStreams s;
  return s;
}

HANDLE handle_of(int fd) {
  switch (fd) {
    case 0:
      return GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    default:
      return GetStdHandle(STD_ERROR_HANDLE);
  }
}

// A write cancelled by a break event (a standard output nobody reads) acts
// on the event and goes on, unless the process is ending: then the rest is
// dropped.
bool write_handle(HANDLE handle, const char* bytes, std::size_t count) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(count), &written, nullptr)) {
      if (GetLastError() != ERROR_OPERATION_ABORTED) return false;
      machine::let_in_waiting_signals();
      machine::notice_break_signal();
      continue;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

// A pipe (or any input that is neither a file nor a console) is read by a
// thread of its own, one chunk at a time, while the main thread waits for
// the chunk or a break event: a read that blocks can't be cut short on every
// system (wine cancels no read of a pipe), and the run must end on Ctrl-C
// while its input stays silent. The reader thread is left blocked at the
// process's end.
struct PipeReader {
  HANDLE input = nullptr;
  HANDLE thread = nullptr;
  HANDLE wanted = nullptr;  // set: read the next chunk
  HANDLE ready = nullptr;   // set: a chunk (or the end) is there
  std::uint8_t chunk[stdin_buffer_size] = {};
  DWORD got = 0;
  bool ended = false;
};

PipeReader& pipe_reader() {
  static PipeReader r;
  return r;
}

DWORD WINAPI read_pipe_chunks(void* /*unused*/) {
  PipeReader& r = pipe_reader();
  while (WaitForSingleObject(r.wanted, INFINITE) == WAIT_OBJECT_0) {
    DWORD got = 0;
    bool ok = ReadFile(r.input, r.chunk, sizeof r.chunk, &got, nullptr) && got > 0;
    r.got = ok ? got : 0;
    r.ended = !ok;
    SetEvent(r.ready);
    if (!ok) return 0;
  }
  return 0;
}

bool start_pipe_reader(HANDLE input) {
  PipeReader& r = pipe_reader();
  if (r.thread != nullptr) return true;
  r.input = input;
  r.wanted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  r.ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (r.wanted == nullptr || r.ready == nullptr) return false;
  r.thread = CreateThread(nullptr, 0, read_pipe_chunks, nullptr, 0, nullptr);
  return r.thread != nullptr;
}

// The next chunk through the reader thread; false at the input's end.
bool read_through_thread(HostStreams& s) {
  PipeReader& r = pipe_reader();
  if (r.ended) return false;
  SetEvent(r.wanted);
  machine::wait_for_object(r.ready, INT64_MAX);
  if (r.ended) return false;
  std::copy_n(r.chunk, r.got, s.stdin_buffer);
  s.stdin_next = 0;
  s.stdin_count = r.got;
  return true;
}

bool is_console(HANDLE input) {
  DWORD mode = 0;
  return GetConsoleMode(input, &mode) != 0;
}

bool read_directly(HostStreams& s, HANDLE input) {
  while (true) {
    if (is_console(input)) machine::wait_for_object(input, INT64_MAX);
    DWORD got = 0;
    if (ReadFile(input, s.stdin_buffer, sizeof s.stdin_buffer, &got, nullptr) && got > 0) {
      s.stdin_next = 0;
      s.stdin_count = got;
      return true;
    }
    if (GetLastError() == ERROR_OPERATION_ABORTED) {
      machine::let_in_waiting_signals();
      machine::notice_break_signal();
      continue;
    }
    return false;  // the end, a broken pipe, or an input that can't be read
  }
}

bool refill_stdin() {
  HostStreams& s = streams();
  run_trace::flush();
  flush_stdout();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  bool through_thread = GetFileType(input) == FILE_TYPE_PIPE ||
                        (GetFileType(input) == FILE_TYPE_CHAR && !is_console(input));
  bool got =
      through_thread && start_pipe_reader(input) ? read_through_thread(s) : read_directly(s, input);
  s.stdin_ended = !got;
  return got;
}

}  // namespace

const HostStandIns* host_stand_ins() {
  return streams().stand_ins;
}

bool write_to_host(int fd, const char* bytes, std::size_t count) {
  return write_handle(handle_of(fd), bytes, count);
}

// A process started with no standard handle has none to fill: each write
// to it is dropped.
void open_missing_standard_descriptors() {}

bool read_stdin_raw(std::uint8_t& byte) {
  HostStreams& s = streams();
  if (s.stand_ins != nullptr) return s.stand_ins->read_stdin(byte);
  if (s.stdin_next >= s.stdin_count) {
    if (s.stdin_ended || !refill_stdin()) return false;
  }
  byte = s.stdin_buffer[s.stdin_next++];
  return true;
}

void console_write(std::uint8_t byte) {
  HostStreams& s = streams();
  if (s.stand_ins != nullptr) {
    s.stand_ins->write_console(byte);
    return;
  }
  flush_stdout();
  HANDLE console = console_output();
  if (console == INVALID_HANDLE_VALUE) return;
  char c = static_cast<char>(byte);
  write_handle(console, &c, 1);
}

void flush_stdout() {
  HostStreams& s = streams();
  if (s.stand_ins != nullptr || s.stdout_pending.empty()) return;
  if (!s.stdout_broken) {
    s.stdout_broken = !write_handle(GetStdHandle(STD_OUTPUT_HANDLE), s.stdout_pending.data(),
                                    s.stdout_pending.size());
  }
  s.stdout_pending.clear();
}

void stderr_line(std::string_view text) {
  HostStreams& s = streams();
  status_clear();
  if (s.stand_ins != nullptr) {
    s.stand_ins->write_stderr_line(text);
    return;
  }
  flush_stdout();
  std::string line(text);
  line.push_back('\n');
  write_handle(GetStdHandle(STD_ERROR_HANDLE), line.data(), line.size());
}

// Written as the standard-output service writes, but without its call
// boundary: this is called on the way out of the process, from inside the
// machine's own checks.
void end_open_stdout_line() {
  HostStreams& s = streams();
  if (!s.stdout_line_open) return;
  constexpr std::string_view line_end = "\r\n";
  note_stdout(line_end);
  s.stdout_line_open = false;
  if (s.stand_ins != nullptr) {
    s.stand_ins->write_stdout(line_end);
    return;
  }
  s.stdout_pending.append(line_end);
}

void use_stand_ins(const HostStandIns* stand_ins) {
  HostStreams& s = streams();
  s.stand_ins = stand_ins;
  s.stdout_line_open = false;
  s.stdout_pending.clear();
  reset_status_line();
  restart_stdin();
  reset_run_display();
}

void restart_stdin() {
  HostStreams& s = streams();
  s.stdin_after_return = false;
  s.stdin_owes_line_feed = false;
  reset_key_reader();
}

}  // namespace pc::internal

namespace pc::dos {

void write_stdout(std::string_view text) {
  internal::call_boundary();
  internal::note_stdout(text);
  internal::HostStreams& s = internal::streams();
  if (!text.empty()) s.stdout_line_open = text.back() != '\n';
  if (s.stand_ins != nullptr) {
    s.stand_ins->write_stdout(text);
    return;
  }
  s.stdout_pending.append(text);
  if (s.stdout_pending.size() >= internal::stdout_buffer_size) internal::flush_stdout();
}

void write_stderr_line(std::string_view text) {
  internal::call_boundary();
  internal::stderr_line("rovatel: " + std::string(text));
}

void write_stdout_byte(std::uint8_t byte) {
  char c = static_cast<char>(byte);
  write_stdout(std::string_view(&c, 1));
}

void write_stdout_name(std::string_view name) {
  write_stdout(internal::visible_name(name));
}

// A console, where a control character acts on the screen (a file or a
// pipe keeps it; the NUL device is a character device too, but no console).
bool stdout_is_terminal() {
  if (const internal::HostStandIns* r = internal::host_stand_ins()) {
    return r->stdout_on_terminal();
  }
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// Text whose lines end with a LF alone is sent as DOS text: such a LF is
// given as CR LF, so that both kinds of text send the same.
bool read_stdin_byte(std::uint8_t& byte) {
  constexpr std::uint8_t carriage_return = 0x0D;
  constexpr std::uint8_t line_feed = 0x0A;
  internal::call_boundary();
  internal::HostStreams& s = internal::streams();
  if (s.stdin_owes_line_feed) {
    s.stdin_owes_line_feed = false;
    byte = line_feed;
    return true;
  }
  if (!internal::read_stdin_raw(byte)) return false;
  if (byte == line_feed && !s.stdin_after_return) {
    byte = carriage_return;
    s.stdin_owes_line_feed = true;
  }
  s.stdin_after_return = byte == carriage_return && !s.stdin_owes_line_feed;
  return true;
}

}  // namespace pc::dos
