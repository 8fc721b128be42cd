/*
 * Gives fuzz cases a repeatable starting state and a scratch directory that lasts as long as the
 * process. The first search_directory call builds the tree, moves the process into it and
 * registers its removal; later calls only return the path. The other functions cut or filter raw
 * input before a target uses it.
 */
#include "reliability/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "config/config_block.h"
#include "driver/run_state.h"
#include "platform/testing/test_support.h"
#include "sequence/sequence_settings.h"
#include "serial/port.h"

namespace fuzz {
namespace {

const std::string long_name = std::string(96, 'L') + ".TXT";
// Serves both as the list of files to create and as the reference the search results are compared
// with, so a visible file made elsewhere must be added here too.
const std::string visible_files[] = {"README.TXT", "abc.txt",   "ABC.DAT", "a",
                                     "noext.",     "we*ird?.t", long_name, "link.txt"};

// Constructed before remove_directory is registered with atexit, hence destroyed after it has run.
std::string& directory_path() {
  static std::string path;
  return path;
}

void write_file(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::close(fd);
}

void remove_directory() {
  std::string command = "rm -rf '" + directory_path() + "'";
  if (std::system(command.c_str()) != 0) std::perror("rm");
}

void make_directory() {
  char pattern[] = "/tmp/rovatel-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  std::string dir = pattern;
  directory_path() = dir;
  for (const std::string& name : visible_files) {
    // A regular file under this name would make the symlink call below fail with EEXIST and abort.
    if (name != "link.txt") write_file(dir + "/" + name, "data of " + name + "\n");
  }
  write_file(dir + "/.hidden", "hidden\n");
  if (::mkdir((dir + "/sub").c_str(), 0755) != 0) std::abort();
  write_file(dir + "/sub/X.DAT", "x\n");
  write_file(dir + "/sub/y.txt", "y\n");
  if (::symlink("README.TXT", (dir + "/link.txt").c_str()) != 0) std::abort();
  if (::symlink("sub", (dir + "/dirlink").c_str()) != 0) std::abort();
  if (::chdir(dir.c_str()) != 0) std::abort();
  std::atexit(remove_directory);
}

}  // namespace

std::string_view InputReader::take(std::size_t count) {
  // Comparing with what is left avoids overflow in at_ + count: size 10, position 7, count 5 gives
  // 3.
  if (count > size_ - at_) count = size_ - at_;
  std::string_view run(reinterpret_cast<const char*>(data_ + at_), count);
  at_ += count;
  return run;
}

void fresh_program_state() {
  // Copied on the first call only, so that call must come before anything changes config_block.
  static const ConfigBlock shipped = config_block;
  pc::test::reset_machine();
  config_block = shipped;
  run_state = RunState{};
  exit_status = 0;
  sequence_settings = SequenceSettings{};
  serial_state = SerialState{};
}

const std::string& search_directory() {
  if (directory_path().empty()) make_directory();
  return directory_path();
}

const std::string* search_directory_files(std::size_t& count) {
  count = sizeof visible_files / sizeof visible_files[0];
  return visible_files;
}

bool usable_tail(std::string_view tail) {
  if (tail.find("..") != std::string_view::npos) return false;
  if (tail.find('\0') != std::string_view::npos) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    // Only a separator that starts a word is refused: "a /x" is rejected, "sub/X.DAT" passes.
    bool separator = tail[i] == '/' || tail[i] == '\\';
    bool name_start = i == 0 || tail[i - 1] == ' ' || tail[i - 1] == '\t';
    if (separator && name_start) return false;
  }
  return true;
}

std::string without_xoff(std::string_view bytes) {
  std::string text(bytes);
  for (char& ch : text) {
    if (static_cast<std::uint8_t>(ch) == xoff) ch = static_cast<char>(xon);
  }
  return text;
}

}  // namespace fuzz
