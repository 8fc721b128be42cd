// The line backend on a real tty: raw mode, frame settings from the UART's
// divisor and LCR, DTR/RTS/break through the modem-control ioctls, line
// errors from PARMRK marks and overruns from the driver's counters. The only
// file of the platform that knows termios.
#include "platform/lines/tty_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "platform/internal.h"

namespace pc::internal {
namespace {

constexpr std::uint8_t mark_escape = 0xFF;
constexpr std::size_t receive_chunk_size = 512;
constexpr std::int64_t ns_per_s = 1'000'000'000;
// Time allowed at detach beyond the frames still queued (hardware FIFOs,
// USB round trips).
constexpr std::int64_t detach_margin_ns = 250'000'000;
constexpr std::int64_t detach_poll_ns = 2'000'000;
// The modem inputs are read from the driver at most this often (a USB
// adapter may answer TIOCMGET with a round trip on the bus).
constexpr std::int64_t modem_read_period_ns = 2'000'000;
// Input is looked for when a rest's poll() found the line readable, or when
// this long has passed since a look found none (a loop that does not rest).
constexpr std::int64_t idle_read_period_ns = 5'000'000;
// Device numbers of the slave side of a pty (UNIX98 ptys).
constexpr unsigned pty_slave_major_first = 136;
constexpr unsigned pty_slave_major_last = 143;

struct StandardSpeed {
  std::uint32_t rate_bps;
  speed_t speed;
};

constexpr StandardSpeed standard_speeds[] = {
    {50, B50},         {75, B75},         {110, B110},        {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},        {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},      {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},  {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}};

const StandardSpeed& nearest_speed(std::uint32_t rate_bps) {
  const StandardSpeed* best = &standard_speeds[0];
  for (const StandardSpeed& s : standard_speeds) {
    std::uint32_t d = s.rate_bps > rate_bps ? s.rate_bps - rate_bps : rate_bps - s.rate_bps;
    std::uint32_t best_d =
        best->rate_bps > rate_bps ? best->rate_bps - rate_bps : rate_bps - best->rate_bps;
    if (d < best_d) best = &s;
  }
  return *best;
}

std::int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * ns_per_s + t.tv_nsec;
}

// A pty's output queue always reads empty (what the slave writes is in the
// master's input at once; a full master refuses the write instead).
bool is_pty_slave(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned major_number = major(st.st_rdev);
  return major_number >= pty_slave_major_first && major_number <= pty_slave_major_last;
}

// The ioctl failures of a device without modem lines (a pty).
bool no_modem_lines_error(int error) {
  return error == EINVAL || error == ENOTTY;
}

std::int64_t frame_ns_of(const LineSettings& settings) {
  std::uint32_t rate = settings.rate_bps == 0 ? 9600 : settings.rate_bps;
  int bits = 1 + settings.data_bits + (settings.parity == 'N' ? 0 : 1) + settings.stop_bits;
  return bits * ns_per_s / rate;
}

class TtyLine final : public LineBackend {
 public:
  explicit TtyLine(int fd) : fd_(fd) {}
  ~TtyLine() override { detach(); }

  // Saves what is found and puts the line in raw mode. False with `reason`.
  bool attach(std::string& reason);
  // Lets go of the descriptor without giving anything back (a failed attach).
  void abandon() { fd_ = -1; }

  void configure(const LineSettings& settings) override;
  void set_dtr(bool on) override { set_modem_bit(TIOCM_DTR, on); }
  void set_rts(bool on) override { set_modem_bit(TIOCM_RTS, on); }
  void set_break(bool on) override;
  void transmit(std::uint8_t byte) override;
  bool output_drained() override;
  bool receive(ReceivedByte& byte) override;
  ModemInputs modem_inputs() override;
  int wait_fd() override { return fd_; }
  void input_waiting() override { input_waiting_ = true; }
  const LineFailure& failure() const override { return failure_; }
  void detach() override;

 private:
  bool may_have_input();
  void fail(const std::string& reason);
  void fail_errno() { fail(std::strerror(errno)); }
  void set_modem_bit(int bit, bool on);
  void read_chunk();
  bool take_overrun();
  bool retry_held_output();
  void let_output_leave();

  int fd_ = -1;
  termios found_{};
  int found_modem_bits_ = 0;
  bool has_modem_lines_ = true;
  bool has_counters_ = false;
  bool counts_output_queue_ = true;  // TIOCOUTQ tells something (not a pty)
  serial_icounter_struct counters_{};
  LineSettings settings_{};
  MarkDecoder decoder_{};
  std::deque<ReceivedByte> received_;
  bool held_byte_ = false;  // a byte the driver would not take yet (EAGAIN)
  std::uint8_t held_value_ = 0;
  bool input_waiting_ = true;            // look for input at the next receive()
  std::int64_t last_empty_read_ns_ = 0;  // when a look last found no more input
  ModemInputs modem_{};
  std::int64_t modem_read_ns_ = -1;  // when modem_ was read from the driver
  LineFailure failure_{};
};

bool TtyLine::attach(std::string& reason) {
  if (::tcgetattr(fd_, &found_) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (::ioctl(fd_, TIOCMGET, &found_modem_bits_) != 0) {
    if (!no_modem_lines_error(errno)) {
      reason = std::strerror(errno);
      return false;
    }
    has_modem_lines_ = false;
  }
  has_counters_ = ::ioctl(fd_, TIOCGICOUNT, &counters_) == 0;
  counts_output_queue_ = !is_pty_slave(fd_);
  termios raw = found_;
  // Input: no translation, no software flow control; breaks and bytes with
  // parity or framing errors arrive marked (PARMRK), never dropped or turned
  // into signals.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | IMAXBEL | IUCLC);
  raw.c_iflag |= PARMRK | INPCK;
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
    reason = std::strerror(errno);
    ::tcsetattr(fd_, TCSANOW, &found_);
    return false;
  }
  return true;
}

void TtyLine::fail(const std::string& reason) {
  if (failure_.failed) return;
  failure_.failed = true;
  failure_.reason = reason;
}

void TtyLine::configure(const LineSettings& settings) {
  if (fd_ < 0 || failure_.failed) return;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return fail_errno();
  apply_frame_settings(t, settings);
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return fail_errno();
  settings_ = settings;
  decoder_.marked_error = settings.parity == 'N' ? line_error_framing : line_error_parity;
}

void TtyLine::set_modem_bit(int bit, bool on) {
  if (fd_ < 0 || failure_.failed || !has_modem_lines_) return;
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return;
  if (no_modem_lines_error(errno)) {
    has_modem_lines_ = false;
    return;
  }
  fail_errno();
}

void TtyLine::set_break(bool on) {
  if (fd_ < 0 || failure_.failed) return;
  if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0) return;
  if (!no_modem_lines_error(errno)) fail_errno();
}

void TtyLine::transmit(std::uint8_t byte) {
  if (fd_ < 0 || failure_.failed) return;
  if (held_byte_ && !retry_held_output()) return;  // the model sends one byte at a time
  ssize_t n;
  do {
    n = ::write(fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) return;
  if (n < 0 && errno == EAGAIN) {
    held_byte_ = true;
    held_value_ = byte;
    return;
  }
  fail_errno();
}

// Offers the byte the driver refused once more; true when it has gone.
bool TtyLine::retry_held_output() {
  ssize_t n;
  do {
    n = ::write(fd_, &held_value_, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) {
    held_byte_ = false;
    return true;
  }
  if (n < 0 && errno != EAGAIN) fail_errno();
  return false;
}

bool TtyLine::output_drained() {
  if (fd_ < 0 || failure_.failed) return true;
  if (held_byte_ && !retry_held_output()) return false;
  if (!counts_output_queue_) return true;
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return true;
  return queued == 0;
}

bool TtyLine::take_overrun() {
  if (!has_counters_) return false;
  serial_icounter_struct now{};
  if (::ioctl(fd_, TIOCGICOUNT, &now) != 0) return false;
  bool overrun = now.overrun != counters_.overrun || now.buf_overrun != counters_.buf_overrun;
  counters_ = now;
  return overrun;
}

bool TtyLine::may_have_input() {
  return input_waiting_ || monotonic_ns() - last_empty_read_ns_ >= idle_read_period_ns;
}

// A read that leaves nothing behind (less than a chunk, or none at all)
// means no more input until poll() says so or the idle period has passed.
void TtyLine::read_chunk() {
  std::uint8_t chunk[receive_chunk_size];
  ssize_t n;
  do {
    n = ::read(fd_, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  input_waiting_ = n == static_cast<ssize_t>(sizeof chunk);
  if (!input_waiting_) last_empty_read_ns_ = monotonic_ns();
  if (n < 0) {
    if (errno != EAGAIN) fail_errno();
    return;
  }
  if (n == 0) return fail("the device hung up");
  bool overrun = take_overrun();
  for (ssize_t i = 0; i < n; ++i) {
    ReceivedByte bytes[2];
    int count = decoder_.feed(chunk[i], bytes);
    for (int k = 0; k < count; ++k) {
      if (overrun) bytes[k].errors |= line_error_overrun;
      overrun = false;
      received_.push_back(bytes[k]);
    }
  }
}

bool TtyLine::receive(ReceivedByte& byte) {
  if (received_.empty() && fd_ >= 0 && !failure_.failed && may_have_input()) read_chunk();
  if (received_.empty()) return false;
  byte = received_.front();
  received_.pop_front();
  return true;
}

ModemInputs TtyLine::modem_inputs() {
  ModemInputs inputs;  // a device without modem lines: CTS, DSR, DCD on, RI off
  if (fd_ < 0 || failure_.failed || !has_modem_lines_) return inputs;
  std::int64_t now = monotonic_ns();
  if (modem_read_ns_ >= 0 && now - modem_read_ns_ < modem_read_period_ns) return modem_;
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
    if (no_modem_lines_error(errno)) {
      has_modem_lines_ = false;
    } else {
      fail_errno();
    }
    return inputs;
  }
  inputs.cts = (bits & TIOCM_CTS) != 0;
  inputs.dsr = (bits & TIOCM_DSR) != 0;
  inputs.ri = (bits & TIOCM_RI) != 0;
  inputs.dcd = (bits & TIOCM_CD) != 0;
  modem_ = inputs;
  modem_read_ns_ = now;
  return inputs;
}

// Waits for the bytes already written to leave, for no longer than their
// frame times plus a margin; output still held then (flow control on the
// device's side) is discarded, so that neither this wait nor the close can
// hang.
void TtyLine::let_output_leave() {
  int queued = 0;
  if (failure_.failed || ::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
    ::tcflush(fd_, TCOFLUSH);
    return;
  }
  std::int64_t deadline = monotonic_ns() + queued * frame_ns_of(settings_) + detach_margin_ns;
  while (queued > 0 && monotonic_ns() < deadline) {
    timespec pause{0, detach_poll_ns};
    ::nanosleep(&pause, nullptr);
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) break;
  }
  // Only output still held is discarded: a pty's TIOCOUTQ is 0 while its
  // last bytes are still on their way to the master, and flushing then
  // would drop them.
  if (queued != 0) ::tcflush(fd_, TCOFLUSH);
}

void TtyLine::detach() {
  if (fd_ < 0) return;
  let_output_leave();
  ::tcsetattr(fd_, TCSANOW, &found_);
  if (has_modem_lines_) {
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ::ioctl(fd_, (found_modem_bits_ & TIOCM_DTR) ? TIOCMBIS : TIOCMBIC, &dtr);
    ::ioctl(fd_, (found_modem_bits_ & TIOCM_RTS) ? TIOCMBIS : TIOCMBIC, &rts);
  }
  ::ioctl(fd_, TIOCCBRK);
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  received_.clear();
}

}  // namespace

void apply_frame_settings(termios& t, const LineSettings& settings) {
  if (settings.rate_bps != 0) {  // a divisor of 0 keeps the rate (B0 would hang up)
    speed_t speed = nearest_speed(settings.rate_bps).speed;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
  }
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  switch (settings.data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  switch (settings.parity) {
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'M':
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (settings.stop_bits >= 2) t.c_cflag |= CSTOPB;
}

std::uint32_t nearest_standard_rate_bps(std::uint32_t rate_bps) {
  return nearest_speed(rate_bps).rate_bps;
}

int MarkDecoder::feed(std::uint8_t raw, ReceivedByte out[2]) {
  switch (state) {
    case 1:  // after \377
      state = 0;
      if (raw == mark_escape) {
        out[0] = ReceivedByte{mark_escape, 0};
        return 1;
      }
      if (raw == 0) {
        state = 2;
        return 0;
      }
      // Not a mark (the driver never sends this): both bytes as they are.
      out[0] = ReceivedByte{mark_escape, 0};
      out[1] = ReceivedByte{raw, 0};
      return 2;
    case 2:  // after \377 \0
      state = 0;
      out[0] = raw == 0 ? ReceivedByte{0, line_error_break} : ReceivedByte{raw, marked_error};
      return 1;
    default:
      if (raw == mark_escape) {
        state = 1;
        return 0;
      }
      out[0] = ReceivedByte{raw, 0};
      return 1;
  }
}

std::unique_ptr<LineBackend> open_tty_line(const std::string& path, std::string& reason) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = errno == EBUSY ? "in use by another program" : std::strerror(errno);
    return nullptr;
  }
  if (::isatty(fd) != 1) {
    reason = "not a terminal";
    ::close(fd);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    reason = errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    reason = std::strerror(errno);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return nullptr;
  }
  auto line = std::make_unique<TtyLine>(fd);
  if (!line->attach(reason)) {
    line->abandon();
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return nullptr;
  }
  return line;
}

}  // namespace pc::internal
