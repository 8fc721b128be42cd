// Shared by the fuzz targets: a reader over the fuzzer's input, the
// program's static state put back as at the start of a process, and a small
// directory of files for the directory search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// Takes the input from the front; past its end every byte reads as 0 and
// every run is empty, so a short input is still a complete case.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool at_end() const { return at_ == size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Up to `count` bytes (fewer at the end of the input).
  std::string_view take(std::size_t count);
  std::string_view rest() { return take(size_ - at_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A fresh emulated PC and the state of ROVATEL's code as a new process has
// it: the shipped settings block, the run state, the exit status, the
// sequence settings, the serial module's state.
void fresh_program_state();

// The directory every target runs in: a few files, a hidden one, a
// subdirectory and links, made once and removed at exit. Its layout:
//   README.TXT  abc.txt  ABC.DAT  a  noext.  .hidden  sub/X.DAT  sub/y.txt
//   link.txt -> README.TXT   dirlink -> sub   we*ird?.t   a name of 100 characters
// The process's current directory is set to it.
const std::string& search_directory();

// The regular, visible file names of search_directory() (not sub/).
const std::string* search_directory_files(std::size_t& count);

// Command tails that would leave the search directory (an absolute name,
// "..") or that hold a zero byte (no argument does) are skipped.
bool usable_tail(std::string_view tail);

inline constexpr std::uint8_t xon = 0x11;
inline constexpr std::uint8_t xoff = 0x13;

// The bytes with every XOFF turned into an XON: a remote that says XOFF last
// would hold an XON/XOFF run for ever (sending has no time-out).
std::string without_xoff(std::string_view bytes);

}  // namespace fuzz
