#include "platform/lines/win32/comm_line.h"

#include <algorithm>
#include <cctype>

#include "platform/lines/frame.h"
#include "platform/lines/win32/comm_frame.h"
#include "platform/lines/win32/system_text.h"

namespace pc::internal {

namespace {

// The outstanding read asks for one byte and completes as soon as it is
// there (or after this long with none, where the driver keeps the time-out):
// the machine's rest waits on its event. What has come besides it is then
// taken with one read of what the driver holds, which completes at once. (A
// longer outstanding read would be the same on Windows, but wine's driver
// keeps such a read until its buffer is full.)
constexpr DWORD read_wait_ms = 500;
constexpr DWORD outstanding_read_size = 1;
// What the driver may still hold once the last write has completed (a
// UART's FIFO, an adapter's buffer), and the time allowed beyond the frames.
constexpr std::int64_t transmitter_frames = 16;
constexpr std::int64_t sending_margin_ns = 250'000'000;
constexpr DWORD sending_poll_ms = 2;
// "The request is not supported" and "Incorrect function": a device with no
// modem lines (a pty behind wine, some virtual ports).
bool means_no_modem_lines(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

std::int64_t monotonic_ns() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<std::int64_t>(now.QuadPart / frequency.QuadPart * 1'000'000'000 +
                                   now.QuadPart % frequency.QuadPart * 1'000'000'000 /
                                       frequency.QuadPart);
}

std::uint8_t errors_of(DWORD comm_errors) {
  std::uint8_t errors = 0;
  if ((comm_errors & (CE_OVERRUN | CE_RXOVER)) != 0) errors |= lsr_overrun;
  if ((comm_errors & CE_RXPARITY) != 0) errors |= lsr_parity_error;
  if ((comm_errors & CE_FRAME) != 0) errors |= lsr_framing_error;
  if ((comm_errors & CE_BREAK) != 0) errors |= lsr_break;
  return errors;
}

std::string open_failure_text(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such port";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "in use by another program";
    default:
      return system_error_text(error);
  }
}

bool is_com_name(const std::string& name) {
  if (name.size() < 4 || name.size() > 6) return false;
  if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(name[2])) != 'M') {
    return false;
  }
  return std::all_of(name.begin() + 3, name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// What a crash gives back: each held device with the block and time-outs
// found at its open (written before the device is changed, read only by
// the crash's handler).
struct HeldDevice {
  HANDLE device = nullptr;
  DCB found{};
  COMMTIMEOUTS found_timeouts{};
};
HeldDevice held_devices[2];

void keep_for_crash(HANDLE device, const DCB& found, const COMMTIMEOUTS& timeouts) {
  for (HeldDevice& h : held_devices) {
    if (h.device == nullptr) {
      h.found = found;
      h.found_timeouts = timeouts;
      h.device = device;
      return;
    }
  }
}

void forget_for_crash(HANDLE device) {
  for (HeldDevice& h : held_devices) {
    if (h.device == device) h.device = nullptr;
  }
}

}  // namespace

void give_comm_lines_back_at_crash() {
  for (HeldDevice& h : held_devices) {
    if (h.device == nullptr) continue;
    PurgeComm(h.device, PURGE_TXABORT | PURGE_TXCLEAR);
    ClearCommBreak(h.device);
    SetCommState(h.device, &h.found);
    SetCommTimeouts(h.device, &h.found_timeouts);
  }
}

std::wstring comm_device_name(const std::string& name) {
  if (!is_com_name(name)) return wide_of(name);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return wide_of("\\\\.\\" + upper);
}

CommLine::CommLine(HANDLE device) : device_(device) {
  read_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  write_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CommLine::~CommLine() {
  detach();
  CloseHandle(device_);
  CloseHandle(read_event_);
  CloseHandle(write_event_);
}

void CommLine::fail(DWORD error) {
  if (failure_.failed) return;
  failure_.failed = true;
  failure_.reason = system_error_text(error);
}

bool CommLine::attach(std::string& reason) {
  found_.DCBlength = sizeof found_;
  if (read_event_ == nullptr || write_event_ == nullptr || !GetCommState(device_, &found_) ||
      !GetCommTimeouts(device_, &found_timeouts_)) {
    reason = system_error_text(GetLastError());
    return false;
  }
  outputs_found_ = outputs_of(found_);
  outputs_ = outputs_found_;
  // Reads complete at once with what is there, or when the first byte
  // comes, or after read_wait_ms; writes have no time-out (the driver's
  // flow control is off, so a write ends within its frame).
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = read_wait_ms;
  keep_for_crash(device_, found_, found_timeouts_);
  DCB own = found_;
  apply_own_flow_control(own, outputs_.dtr, outputs_.rts);
  own.fBinary = TRUE;
  own.fErrorChar = FALSE;
  own.fNull = FALSE;
  own.fAbortOnError = FALSE;
  if (!SetCommTimeouts(device_, &timeouts) || !SetCommState(device_, &own)) {
    reason = system_error_text(GetLastError());
    SetCommState(device_, &found_);
    SetCommTimeouts(device_, &found_timeouts_);
    forget_for_crash(device_);
    return false;
  }
  attached_ = true;
  start_read();
  return true;
}

void CommLine::configure(const LineSettings& settings) {
  if (!usable()) return;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(device_, &dcb)) return fail(GetLastError());
  DCB before = dcb;
  apply_frame(dcb, settings);
  apply_own_flow_control(dcb, outputs_.dtr, outputs_.rts);
  if (!SetCommState(device_, &dcb)) {
    // The driver takes a block as a whole: the setting named is the first
    // that changes from what the device had.
    std::string refused = refused_frame(before, settings);
    failure_.failed = true;
    failure_.reason = refused.empty() ? system_error_text(GetLastError()) : refused;
    return;
  }
  DCB set{};
  set.DCBlength = sizeof set;
  if (!GetCommState(device_, &set)) return fail(GetLastError());
  if (set.BaudRate != dcb.BaudRate) {
    failure_.failed = true;
    failure_.reason = refused_frame(set, settings);
    return;
  }
  settings_ = settings;
}

void CommLine::escape(DWORD function) {
  if (!has_modem_lines_ || EscapeCommFunction(device_, function)) return;
  if (means_no_modem_lines(GetLastError())) has_modem_lines_ = false;
}

void CommLine::set_dtr(bool on) {
  if (!usable()) return;
  outputs_.dtr = on;
  escape(on ? SETDTR : CLRDTR);
}

void CommLine::set_rts(bool on) {
  if (!usable()) return;
  outputs_.rts = on;
  escape(on ? SETRTS : CLRRTS);
}

// A break would cut off a byte still being shifted out: it waits for the
// last byte to leave whole first, within a bound.
void CommLine::set_break(bool on) {
  if (!usable() || on == break_on_) return;
  if (on) wait_until_sent(device_frame_ns(settings_));
  break_on_ = on;
  if (on) {
    SetCommBreak(device_);
  } else {
    ClearCommBreak(device_);
  }
}

void CommLine::start_write(std::uint8_t byte) {
  write_byte_ = byte;
  write_ = OVERLAPPED{};
  write_.hEvent = write_event_;
  DWORD written = 0;
  if (WriteFile(device_, &write_byte_, 1, &written, &write_)) return;
  DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    write_pending_ = true;
    return;
  }
  fail(error);
}

// True when no write is out any more; the next byte handed over meanwhile
// goes then.
bool CommLine::finish_write(bool wait) {
  while (write_pending_) {
    DWORD written = 0;
    if (!GetOverlappedResult(device_, &write_, &written, wait ? TRUE : FALSE)) {
      DWORD error = GetLastError();
      if (error == ERROR_IO_INCOMPLETE) return false;
      write_pending_ = false;
      fail(error);
      return true;
    }
    write_pending_ = false;
    if (!to_write_.empty() && !failure_.failed) {
      std::uint8_t next = to_write_.front();
      to_write_.pop_front();
      start_write(next);
    }
  }
  return true;
}

void CommLine::transmit(std::uint8_t byte) {
  if (!usable()) return;
  if (!finish_write(false)) {
    to_write_.push_back(byte);
    return;
  }
  start_write(byte);
}

// The write has completed and the driver's own queue is empty: a driver
// that completes writes into a buffer of its own (many USB adapters' do)
// must not collect bytes there while the device holds its line, or an
// XOFF would no longer stop the line within a byte.
bool CommLine::output_drained() {
  if (!usable()) return true;
  if (!finish_write(false) || !to_write_.empty()) return false;
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(device_, &errors, &status)) return true;
  errors_owed_ |= errors_of(errors);
  return status.cbOutQue == 0;
}

bool CommLine::wait_until_sent(std::int64_t frame_ns) {
  std::int64_t to_leave = static_cast<std::int64_t>(to_write_.size()) + (write_pending_ ? 1 : 0);
  std::int64_t deadline =
      monotonic_ns() + (to_leave + transmitter_frames) * frame_ns + sending_margin_ns;
  while (usable() && !output_drained()) {
    if (monotonic_ns() >= deadline) return false;
    WaitForSingleObject(write_event_, sending_poll_ms);
  }
  return true;
}

void CommLine::start_read() {
  while (usable() && !read_pending_) {
    read_ = OVERLAPPED{};
    read_.hEvent = read_event_;
    DWORD count = 0;
    if (ReadFile(device_, read_buffer_, outstanding_read_size, &count, &read_)) {
      take_read(count);
      if (count == 0) return;  // nothing there: looked at again at the next rest
      continue;
    }
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      read_pending_ = true;
      return;
    }
    fail(error);
  }
}

void CommLine::collect_reads() {
  if (!usable()) return;
  if (read_pending_) {
    DWORD count = 0;
    if (!GetOverlappedResult(device_, &read_, &count, FALSE)) {
      DWORD error = GetLastError();
      if (error == ERROR_IO_INCOMPLETE) return;
      read_pending_ = false;
      return fail(error);
    }
    read_pending_ = false;
    take_read(count);
    if (count > 0) take_waiting_bytes();
  }
  start_read();
}

// The bytes the driver holds beyond the one read: one read of them, which
// completes at once as they are there.
void CommLine::take_waiting_bytes() {
  DWORD comm_errors = 0;
  COMSTAT status{};
  if (!ClearCommError(device_, &comm_errors, &status)) return fail(GetLastError());
  errors_owed_ |= errors_of(comm_errors);
  if (status.cbInQue == 0) return;
  read_ = OVERLAPPED{};
  read_.hEvent = read_event_;
  DWORD count = 0;
  DWORD size = std::min<DWORD>(status.cbInQue, sizeof read_buffer_);
  if (!ReadFile(device_, read_buffer_, size, &count, &read_)) {
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return fail(error);
    if (!GetOverlappedResult(device_, &read_, &count, TRUE)) return fail(GetLastError());
  }
  take_read(count);
}

void CommLine::take_read(DWORD count) {
  std::size_t first = received_.size();
  for (DWORD i = 0; i < count; ++i) received_.push_back(ReceivedByte{read_buffer_[i], 0});
  take_line_errors(first);
}

void CommLine::take_line_errors(std::size_t first_of_read) {
  DWORD comm_errors = 0;
  COMSTAT status{};
  if (!ClearCommError(device_, &comm_errors, &status)) return fail(GetLastError());
  std::uint8_t errors = errors_owed_ | errors_of(comm_errors);
  errors_owed_ = 0;
  if (errors == 0) return;
  if (received_.size() > first_of_read) {
    received_.back().errors |= errors;
  } else if ((errors & lsr_break) != 0) {
    received_.push_back(ReceivedByte{0, errors});
  } else {
    errors_owed_ = errors;
  }
}

bool CommLine::receive(ReceivedByte& byte) {
  if (!attached_) return false;
  if (received_.empty()) collect_reads();
  if (received_.empty()) return false;
  byte = received_.front();
  if (errors_owed_ != 0) {
    byte.errors |= errors_owed_;
    errors_owed_ = 0;
  }
  received_.pop_front();
  scan_.took_front();
  return true;
}

std::size_t CommLine::bytes_through_last_flow_char(std::uint8_t data_mask) {
  if (!attached_) return 0;
  collect_reads();
  return scan_.bytes_through_last(received_, data_mask);
}

ModemInputs CommLine::modem_inputs() {
  if (!usable() || !has_modem_lines_) return ModemInputs{};
  DWORD status = 0;
  if (!GetCommModemStatus(device_, &status)) {
    if (means_no_modem_lines(GetLastError())) has_modem_lines_ = false;
    return ModemInputs{};
  }
  return ModemInputs{(status & MS_CTS_ON) != 0, (status & MS_DSR_ON) != 0,
                     (status & MS_RING_ON) != 0, (status & MS_RLSD_ON) != 0};
}

// Lets what was written leave whole within its bound, then discards what
// is still held (output held by the device), so that neither this nor the
// close can hang; then everything found at the open goes back.
void CommLine::detach() {
  if (!attached_) return;
  if (!failure_.failed && !wait_until_sent(device_frame_ns(settings_))) {
    PurgeComm(device_, PURGE_TXABORT | PURGE_TXCLEAR);
  }
  to_write_.clear();
  if (write_pending_) {
    CancelIo(device_);
    DWORD ignored = 0;
    GetOverlappedResult(device_, &write_, &ignored, TRUE);
    write_pending_ = false;
  }
  if (read_pending_) {
    CancelIo(device_);
    DWORD ignored = 0;
    GetOverlappedResult(device_, &read_, &ignored, TRUE);
    read_pending_ = false;
  }
  if (break_on_) ClearCommBreak(device_);
  break_on_ = false;
  SetCommState(device_, &found_);
  SetCommTimeouts(device_, &found_timeouts_);
  forget_for_crash(device_);
  attached_ = false;
  received_.clear();
  scan_.queue_cleared();
}

std::unique_ptr<LineBackend> open_comm_line(const std::string& name, std::string& reason) {
  std::wstring device = comm_device_name(name);
  HANDLE handle = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = open_failure_text(GetLastError());
    return nullptr;
  }
  if (GetFileType(handle) != FILE_TYPE_CHAR) {
    CloseHandle(handle);
    reason = "not a communications device";
    return nullptr;
  }
  auto line = std::make_unique<CommLine>(handle);
  if (!line->attach(reason)) return nullptr;
  return line;
}

}  // namespace pc::internal
