// The DOS services that take addresses, and therefore do not travel through
// four register words: files by name, standard input and output, the
// directory search with its disk transfer area, the program's arguments. Each is a
// platform call (interrupts are delivered, Ctrl-C is noticed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dos {

// DOS error codes returned by these services (0 is success).
inline constexpr std::uint16_t error_none = 0x00;
inline constexpr std::uint16_t error_file_not_found = 0x02;
inline constexpr std::uint16_t error_path_not_found = 0x03;
inline constexpr std::uint16_t error_access_denied = 0x05;
inline constexpr std::uint16_t error_invalid_handle = 0x06;
inline constexpr std::uint16_t error_no_more_files = 0x12;
// Sharing violation: a read_write file was replaced or written by another
// program since it was opened; commit_file leaves it as it is.
inline constexpr std::uint16_t error_replaced_meanwhile = 0x20;
inline constexpr std::uint16_t error_write_fault = 0x1D;
inline constexpr std::uint16_t error_read_fault = 0x1E;

using FileHandle = int;

enum class OpenMode { read, read_write };

// Opens a file by name ("\" and "/" both separate directories). A file
// opened read_write is held whole by the platform: reads and writes work on
// that copy, and commit_file writes a complete new copy beside the original
// and renames it over it (mode, owner and group kept, data synced first), so
// the file on disk is always the old one or the new one, whole; other hard
// links to it keep the old content. A file replaced or written by another
// program since the open is left as it is (20h). This also works on the
// running program's own file. A file that can't be replaced (write-protected,
// or in a folder that can't be written) is refused with 05h at the open.
std::uint16_t open_file(const char* name, OpenMode mode, FileHandle& handle);
// Reads up to `count` bytes; `got` is 0 at the end of the file.
std::uint16_t read_file(FileHandle handle, std::uint8_t* buffer, std::size_t count,
                        std::size_t& got);
std::uint16_t write_file(FileHandle handle, const std::uint8_t* bytes, std::size_t count);
// Positions at a byte offset from the start of the file.
std::uint16_t seek_file(FileHandle handle, std::uint64_t offset);
// The size of an open regular file in bytes, as a seek to its end (DOS 42h,
// from the end) gives it.
std::uint16_t file_size(FileHandle handle, std::uint64_t& size);
// Makes everything written so far durable (DOS 68h); for a read_write file
// this is the new-copy-and-rename. A failure leaves the old file whole.
std::uint16_t commit_file(FileHandle handle);
std::uint16_t close_file(FileHandle handle);

// Standard input as text, one byte at a time: its bytes as they are (no
// terminal translation), except that a LF not preceded by CR, the line end
// of Linux text, comes as CR LF. Returns false at the physical end of the
// input.
bool read_stdin_byte(std::uint8_t& byte);
// Standard output. ROVATEL writes its own CR LF line ends.
void write_stdout(std::string_view text);
// A line on standard error, "rovatel: " and `text` (the platform ends it
// with LF), after what standard output holds.
void write_stderr_line(std::string_view text);
void write_stdout_byte(std::uint8_t byte);
// A file's name on standard output: printable text (UTF-8 included) as it
// is, every byte that could act on a terminal (ESC, LF, other controls, C1,
// bytes that are no UTF-8) as \xHH, and "\" before an "x" as \x5C, so that
// the line reads back to the name's bytes.
void write_stdout_name(std::string_view name);
// True when standard output is a terminal, where a control character acts
// on the screen rather than being kept.
bool stdout_is_terminal();

// Directory search (DOS 4Eh / 4Fh). `pattern` is zero-terminated; "*" and "?"
// match in its last component, ignoring case. Attribute 0001h finds regular
// files (and links to them) only, never directories, devices or hidden
// files. Returns 0 when a file was found, else 02h, 03h or 12h. The found
// name is zero-terminated at offset 1Eh of the transfer area, as the
// directory holds it, in its real case.
std::uint16_t find_first(const char* pattern, std::uint16_t attributes);
std::uint16_t find_next();
// The disk transfer area (DOS 2Fh): 128 bytes, found name at offset 1Eh.
// A found name that does not fit (more than 12 characters, up to 255 on
// Linux) is still zero-terminated; the area is large enough for it.
inline constexpr std::size_t transfer_area_size = 0x1E + 256;
inline constexpr std::size_t transfer_area_name_offset = 0x1E;
const std::uint8_t* transfer_area();

// The arguments that followed the program's name, one by one as the shell
// passed them: a blank or tab inside one is part of it. argument(i) for i
// from 0 to argument_count() - 1; an empty view beyond. Any number, of any
// length, on this platform (where DOS keeps one command tail of 127
// characters).
std::size_t argument_count();
std::string_view argument(std::size_t index);

// The program file that is running: the executable, its links resolved to
// an absolute name (what DOS keeps behind the program's environment),
// resolved at the first call and the same name after. Empty when it can't
// be had: the file was deleted or replaced before that first call.
std::string running_program_file();

// A serial port of this machine, as the host's device tables show it.
struct SerialPort {
  std::string device;       // "/dev/ttyUSB0"
  std::string stable_name;  // its link under /dev/serial/by-id, "" when none
  std::string driver;       // "ftdi_sio", "serial8250", "cdc_acm", ...
  // USB: "0403:6001" (vendor:product) and the device's strings, "" off USB
  // or when the device has none; shown as file names are (controls as \xHH)
  std::string usb_id;
  std::string maker;
  std::string product;
  std::string serial_number;
  // A lock file of the lock folder names it: the holder's process id (0
  // when the file names none) and, while that process runs, its name
  // (shown as file names are).
  bool locked = false;
  long lock_pid = 0;
  bool lock_holder_runs = false;
  std::string lock_holder;
};

// The serial ports of this machine, by name, read from sysfs and the lock
// folder only: no device is opened (an open can reset a board, and a port
// may be the machine's console).
std::vector<SerialPort> serial_ports();

// The full name of a file (DOS 60h): absolute, its links resolved. Empty
// when the name can't be resolved.
std::string true_name(const char* name);

// The longest file name, directory part included, that the system takes
// (PATH_MAX less its terminating zero).
inline constexpr std::size_t path_limit = 4095;

}  // namespace pc::dos
