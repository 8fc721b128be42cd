// Files by name, the read_write commit, the directory search and standard
// streams of the DOS services.
#include "platform/dos_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/atomic_replace.h"
#include "platform/host/program_arguments.h"
#include "platform/host/standard_streams.h"
#include "platform/testing/test_support.h"

namespace {

using namespace pc::dos;

struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/rovatel-dos-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempDir() { EXPECT_EQ(std::system(("rm -rf '" + path + "'").c_str()), 0); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_text(const std::string& path, const std::string& text, mode_t mode = 0644) {
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // mode changes. The chmod that follows makes the mode exact whatever the umask, and also when
  // the file existed before.
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names come unsorted and include "." and "..", so a directory with one file in it gives
// three.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

// The next find overwrites the transfer area, so the name is copied out into a string of its own.
// The copy ends at the zero that the search puts after the name.
std::string found_name() {
  return reinterpret_cast<const char*>(transfer_area() + transfer_area_name_offset);
}

// Every name a search yields, in order, and the code that ended it.
std::vector<std::string> search_all(const std::string& pattern, std::uint16_t& first_code,
                                    std::uint16_t& last_code) {
  std::vector<std::string> names;
  first_code = find_first(pattern.c_str(), 0x0001);
  last_code = first_code;
  // When nothing is found, both codes are the one from find_first and find_next is not called.
  if (first_code != error_none) return names;
  // The name that find_first left must be saved before the first find_next replaces it, hence the
  // test at the end of the loop.
  do names.push_back(found_name());
  while ((last_code = find_next()) == error_none);
  return names;
}

class DirectorySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"README.TXT", "notes.txt", "Data1.dat", "data22.dat", ".hidden.txt",
                             "a_rather_long_name_indeed.txt", "noext"}) {
      write_text(dir / name, "x");
    }
    ::mkdir((dir / "subdir.txt").c_str(), 0755);
    ::mkdir((dir / "sub").c_str(), 0755);
    write_text(dir / "sub/inner.dat", "x");
    ASSERT_EQ(::symlink("README.TXT", (dir / "link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir / "broken.txt").c_str()), 0);
    ASSERT_EQ(::symlink("subdir.txt", (dir / "dirlink.txt").c_str()), 0);
    ::mkfifo((dir / "pipe.txt").c_str(), 0644);
  }
  TempDir dir;
};

TEST_F(DirectorySearch, MatchesRegularVisibleFilesIgnoringCase) {
  struct Case {
    std::string pattern;
    std::set<std::string> names;
  };
  // In "d*2?.*" the "*" takes "ata" of "data22", then "2" and "?" take one digit each; "Data1" has
  // no "2" and misses. "data?.dat" leaves out data22.dat because "?" takes only one of its two
  // digits. "*" has no dot, so it is held against the whole name and finds "noext" too.
  const std::vector<Case> cases = {
      {"*.txt", {"README.TXT", "notes.txt", "link.txt", "a_rather_long_name_indeed.txt"}},
      {"*.TXT", {"README.TXT", "notes.txt", "link.txt", "a_rather_long_name_indeed.txt"}},
      {"data?.dat", {"Data1.dat"}},
      {"DATA*.DAT", {"Data1.dat", "data22.dat"}},
      {"d*2?.*", {"data22.dat"}},
      {"readme.txt", {"README.TXT"}},
      {"*",
       {"README.TXT", "notes.txt", "Data1.dat", "data22.dat", "link.txt", "noext",
        "a_rather_long_name_indeed.txt"}},
      {"no?xt", {"noext"}},
  };
  for (const Case& c : cases) {
    std::uint16_t first = 0, last = 0;
    std::vector<std::string> names = search_all(dir / c.pattern, first, last);
    EXPECT_EQ(first, error_none) << c.pattern;
    EXPECT_EQ(last, error_no_more_files) << c.pattern;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.names) << c.pattern;
    // The set hides a name that comes twice; comparing the counts brings it to light.
    EXPECT_EQ(names.size(), c.names.size()) << c.pattern;
  }
}

// A file of exactly the name asked for is found alone, wildcards in its
// name or not; without one, the name matches by the rules, ignoring case.
TEST_F(DirectorySearch, AFileOfExactlyThatNameIsFoundAlone) {
  // This name differs from the fixture's README.TXT only in case, so the two can stand side by
  // side only on a file system that tells case apart.
  write_text(dir / "readme.txt", "x");
  write_text(dir / "what?.txt", "x");
  write_text(dir / "whatX.txt", "x");
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"readme.txt", {"readme.txt"}},
      {"README.TXT", {"README.TXT"}},
      {"what?.txt", {"what?.txt"}},
      {"NOTES.TXT", {"notes.txt"}},
  };
  for (const Case& c : cases) {
    std::uint16_t first = 0, last = 0;
    EXPECT_EQ(search_all(dir / c.pattern, first, last), c.names) << c.pattern;
    // An exact hit never starts a directory scan, so the find_next after it reports the end at
    // once.
    EXPECT_EQ(last, error_no_more_files) << c.pattern;
  }
  std::uint16_t first = 0, last = 0;
  // No file is spelled just so, so the directory is scanned, and both README.TXT and readme.txt
  // match.
  EXPECT_EQ(search_all(dir / "ReadMe.txt", first, last).size(), 2u);
}

TEST_F(DirectorySearch, FindsNothingThatIsNoVisibleRegularFile) {
  // The directory can be read each time, so the code is "file not found" and not "path not found".
  // The empty pattern leaves a path that ends in a slash; an empty pattern matches no name that
  // has characters.
  for (const char* pattern : {".hidden.txt", ".*", "subdir.txt", "sub", "broken.txt", "dirlink.txt",
                              "pipe.txt", "nothing*", "README.TX", "*.tx", "?README.TXT", ""}) {
    EXPECT_EQ(find_first((dir / pattern).c_str(), 0x0001), error_file_not_found) << pattern;
    EXPECT_EQ(find_next(), error_no_more_files) << pattern;
  }
}

TEST_F(DirectorySearch, DirectoryPartTakesEitherSeparator) {
  // Backslashes become slashes before the path is split at its last slash, so a path may mix the
  // two.
  std::string backslashed = dir.path;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  for (const std::string& pattern :
       {dir.path + "\\sub\\*.dat", dir.path + "/sub\\I*", backslashed + "\\sub/inner.DAT"}) {
    ASSERT_EQ(find_first(pattern.c_str(), 0x0001), error_none) << pattern;
    EXPECT_EQ(found_name(), "inner.dat");
    EXPECT_EQ(find_next(), error_no_more_files);
  }
}

// Only the last component is matched ignoring case: the directory part is
// the system's name, exactly ("SUB" is not the folder "sub").
TEST_F(DirectorySearch, MissingDirectoryIsPathNotFound) {
  for (const std::string& pattern :
       {dir / "nowhere/*.dat", dir / "nowhere\\x", dir / "README.TXT/*", dir / "n*/inner.dat",
        dir / "SUB/inner.dat", dir / "Sub/*"}) {
    EXPECT_EQ(find_first(pattern.c_str(), 0x0001), error_path_not_found) << pattern;
  }
  EXPECT_EQ(find_next(), error_no_more_files);
}

TEST_F(DirectorySearch, YieldsTheDirectoryOrderAndWholeNames) {
  std::vector<std::string> expected;
  // The expected names are picked from a plain listing by hand, without the matcher. They keep the
  // listing's order, and the vectors are compared in order. This relies on two readings of an
  // unchanged directory giving the same order.
  for (const std::string& name : listing(dir.path)) {
    std::string suffix = name.size() > 4 ? name.substr(name.size() - 4) : "";
    if ((suffix == ".txt" || suffix == ".TXT") && name[0] != '.' && name != "subdir.txt" &&
        name != "broken.txt" && name != "dirlink.txt" && name != "pipe.txt") {
      expected.push_back(name);
    }
  }
  std::uint16_t first = 0, last = 0;
  EXPECT_EQ(search_all(dir / "*.txt", first, last), expected);
  // Names longer than 12 characters come whole and zero-terminated.
  std::string long_name(200, 'L');
  write_text(dir / long_name, "x");
  // The pattern is not the full name, so the long name comes by way of the directory scan and not
  // by the direct look-up.
  ASSERT_EQ(find_first((dir / "LLL*").c_str(), 0x0001), error_none);
  EXPECT_EQ(found_name(), long_name);
}

TEST_F(DirectorySearch, PatternWithoutDirectorySearchesTheCurrentOne) {
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  std::uint16_t first = 0, last = 0;
  std::vector<std::string> names = search_all("DATA*", first, last);
  // The current directory belongs to the whole process. It is put back before the names are
  // checked, and before the fixture removes the directory.
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"Data1.dat", "data22.dat"}));
}

class Files : public ::testing::Test {
 protected:
  TempDir dir;

  // Sorted, so that a test can compare the whole content of the directory and notice a new copy
  // that a commit left behind.
  std::vector<std::string> directory_names() {
    std::vector<std::string> names = listing(dir.path);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Files, ReadModeReadsWholeFileAcrossBuffersAndSeeks) {
  std::string content;
  // The product stays below 1.6 thousand million, so it fits an int. The content is over three
  // times the 64 KiB read buffer, so the buffer must be refilled on the way.
  for (int i = 0; i < 200'000; ++i) content.push_back(static_cast<char>((i * 7919) >> 3));
  write_text(dir / "big.bin", content);
  FileHandle h = 0;
  std::string name = dir.path + "\\big.bin";
  ASSERT_EQ(open_file(name.c_str(), OpenMode::read, h), error_none);
  std::string got_all;
  // The size does not divide the buffer evenly: nine reads take 63009 of the 65536 bytes, so the
  // tenth gets 2527 from the first window and 4474 from the next.
  std::uint8_t chunk[7001];
  std::size_t got = 0;
  do {
    ASSERT_EQ(read_file(h, chunk, sizeof chunk, got), error_none);
    got_all.append(reinterpret_cast<char*>(chunk), got);
  } while (got > 0);
  EXPECT_EQ(got_all, content);
  // A window starts at the position that was asked for. After 65535 the seek to 10 lies before the
  // window, and 199999 lies past the end of the one that starts at 10, so each of these reads has
  // to refill.
  for (std::uint32_t offset : {65535u, 10u, 199'999u}) {
    ASSERT_EQ(seek_file(h, offset), error_none);
    ASSERT_EQ(read_file(h, chunk, 1, got), error_none);
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(static_cast<char>(chunk[0]), content[offset]) << offset;
  }
  // The last seek read the final byte, so this read stands at the end of the file. That is a
  // success with no bytes, not an error.
  EXPECT_EQ(read_file(h, chunk, 1, got), error_none);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(write_file(h, chunk, 1), error_access_denied);
  EXPECT_EQ(close_file(h), error_none);
  EXPECT_EQ(read_file(h, chunk, 1, got), error_invalid_handle);
  EXPECT_EQ(close_file(h), error_invalid_handle);
}

// A file past 4 GiB (sparse: it takes no disk), as a 32-bit file offset
// can't hold it: it is found by a wildcard and by its name, its size is
// whole, and a byte beyond 4 GiB is read at its position.
TEST_F(Files, AFileOfMoreThanFourGiBIsFoundSizedAndReadAtItsPosition) {
  constexpr std::uint64_t past_4_gib = (std::uint64_t{1} << 32) + 3;
  constexpr std::uint64_t size = past_4_gib + (std::uint64_t{1} << 30);
  int fd = ::open((dir / "large.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << "sparse files on /tmp";
  ASSERT_EQ(::pwrite(fd, "M", 1, static_cast<off_t>(past_4_gib)), 1);
  ::close(fd);
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  EXPECT_EQ(search_all(dir / "*.bin", first, last), (std::vector<std::string>{"large.bin"}));
  EXPECT_EQ(search_all(dir / "large.bin", first, last), (std::vector<std::string>{"large.bin"}));
  FileHandle h = 0;
  ASSERT_EQ(open_file((dir / "large.bin").c_str(), OpenMode::read, h), error_none);
  std::uint64_t got_size = 0;
  ASSERT_EQ(file_size(h, got_size), error_none);
  EXPECT_EQ(got_size, size);
  ASSERT_EQ(seek_file(h, past_4_gib), error_none);
  std::uint8_t byte[2] = {};
  std::size_t got = 0;
  ASSERT_EQ(read_file(h, byte, 2, got), error_none);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(byte[0], 'M');
  close_file(h);
}

// A file that grows after its end was read (a log being written): the next
// read gives the new bytes, and its size is the size it has now.
TEST_F(Files, ReadModeSeesAFileGrowAfterItsEndWasRead) {
  write_text(dir / "grow.log", "abc");
  FileHandle h = 0;
  ASSERT_EQ(open_file((dir / "grow.log").c_str(), OpenMode::read, h), error_none);
  std::uint64_t size = 0;
  ASSERT_EQ(file_size(h, size), error_none);
  EXPECT_EQ(size, 3u);
  std::uint8_t chunk[16];
  std::size_t got = 0;
  ASSERT_EQ(read_file(h, chunk, sizeof chunk, got), error_none);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk), got), "abc");
  ASSERT_EQ(read_file(h, chunk, sizeof chunk, got), error_none);
  EXPECT_EQ(got, 0u);
  std::ofstream(dir / "grow.log", std::ios::binary | std::ios::app) << "defg";
  ASSERT_EQ(file_size(h, size), error_none);
  EXPECT_EQ(size, 7u);
  ASSERT_EQ(read_file(h, chunk, sizeof chunk, got), error_none);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk), got), "defg");
  ASSERT_EQ(seek_file(h, 1), error_none);
  ASSERT_EQ(read_file(h, chunk, 2, got), error_none);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk), got), "bc");
  EXPECT_EQ(close_file(h), error_none);
}

TEST_F(Files, OpenFailuresGiveDosCodes) {
  ::mkdir((dir / "d").c_str(), 0755);
  write_text(dir / "f", "x");
  FileHandle h = 0;
  // Both modes must give the same codes although they take different ways. For update the name is
  // resolved first; if that fails, the name is used as it stands and the open supplies the error.
  // A directory can be opened for reading, so it is refused only by the check of its type.
  for (OpenMode mode : {OpenMode::read, OpenMode::read_write}) {
    EXPECT_EQ(open_file((dir / "missing").c_str(), mode, h), error_file_not_found);
    EXPECT_EQ(open_file((dir / "f/inner").c_str(), mode, h), error_path_not_found);
    EXPECT_EQ(open_file((dir / "d").c_str(), mode, h), error_access_denied);
  }
}

// A name that is a FIFO or a device by the time it is opened: the open
// returns at once (no wait for a writer or a carrier), and a file to send
// that is no regular file is missing.
TEST_F(Files, AFifoOrADeviceIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  FileHandle h = 0;
  for (const std::string& name : {dir / "fifo", std::string("/dev/null")}) {
    EXPECT_EQ(open_file(name.c_str(), OpenMode::read, h), error_file_not_found) << name;
    EXPECT_EQ(open_file(name.c_str(), OpenMode::read_write, h), error_access_denied) << name;
  }
}

TEST_F(Files, CommitReplacesTheFileWholeKeepingItsMode) {
  write_text(dir / "prog", "0123456789", 0751);
  FileHandle h = 0;
  ASSERT_EQ(open_file((dir / "prog").c_str(), OpenMode::read_write, h), error_none);
  std::uint8_t byte = 0;
  std::size_t got = 0;
  // One position serves reads and writes: the read at 3 moves it to 4, the two bytes go to 4 and
  // 5, and the next read gets the "6".
  ASSERT_EQ(seek_file(h, 3), error_none);
  ASSERT_EQ(read_file(h, &byte, 1, got), error_none);
  EXPECT_EQ(byte, '3');
  const std::uint8_t patch[] = {'a', 'b'};
  ASSERT_EQ(write_file(h, patch, 2), error_none);
  ASSERT_EQ(read_file(h, &byte, 1, got), error_none);
  EXPECT_EQ(byte, '6');  // reads see the copy, positioned after the write
  EXPECT_EQ(read_text(dir / "prog"), "0123456789");  // nothing on disk before the commit
  ASSERT_EQ(commit_file(h), error_none);
  EXPECT_EQ(read_text(dir / "prog"), "0123ab6789");
  struct stat st;
  ASSERT_EQ(::stat((dir / "prog").c_str(), &st), 0);
  // The new copy is created with mode 0600, so the old mode is there only because the commit sets
  // it before the rename.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // Writes after the commit are not saved by closing.
  ASSERT_EQ(seek_file(h, 0), error_none);
  ASSERT_EQ(write_file(h, patch, 2), error_none);
  ASSERT_EQ(close_file(h), error_none);
  EXPECT_EQ(read_text(dir / "prog"), "0123ab6789");
  EXPECT_EQ(directory_names(), (std::vector<std::string>{".", "..", "prog"}));
}

// Opens `path` for update, writes `text` at its start, commits and closes:
// the commit's DOS code.
std::uint16_t rewrite_start(const std::string& path, const std::string& text) {
  FileHandle h = 0;
  std::uint16_t error = open_file(path.c_str(), OpenMode::read_write, h);
  if (error != error_none) return error;
  error = write_file(h, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (error == error_none) error = commit_file(h);
  close_file(h);
  return error;
}

TEST_F(Files, CommitThroughALinkReplacesTheTarget) {
  write_text(dir / "real", "old", 0700);
  ASSERT_EQ(::symlink("real", (dir / "alias").c_str()), 0);
  ASSERT_EQ(rewrite_start(dir / "alias", "new"), error_none);
  struct stat st;
  ASSERT_EQ(::lstat((dir / "alias").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_text(dir / "real"), "new");
}

TEST_F(Files, FailedCommitLeavesTheOldFileWhole) {
  using pc::internal::CommitFault;
  for (CommitFault fault :
       {CommitFault::create, CommitFault::write, CommitFault::sync, CommitFault::rename}) {
    // The second commit of the previous round changed the file, so each round writes the old
    // content anew.
    write_text(dir / "prog", "old content", 0755);
    FileHandle h = 0;
    ASSERT_EQ(open_file((dir / "prog").c_str(), OpenMode::read_write, h), error_none);
    const std::uint8_t text[] = {'N', 'E', 'W'};
    ASSERT_EQ(write_file(h, text, 3), error_none);
    // The fault fires once, at its own step, and is then cleared. With "create" no new copy exists
    // yet; with the other three one does, and the commit has to remove it.
    pc::internal::inject_commit_fault(fault);
    EXPECT_NE(commit_file(h), error_none) << static_cast<int>(fault);
    EXPECT_EQ(read_text(dir / "prog"), "old content");
    EXPECT_EQ(directory_names(), (std::vector<std::string>{".", "..", "prog"}));
    // The failure is not sticky: a later commit saves.
    EXPECT_EQ(commit_file(h), error_none);
    // The failed commit left the file marked as changed, so the second one saves the same bytes
    // without another write.
    EXPECT_EQ(read_text(dir / "prog"), "NEW content");
    close_file(h);
  }
}

// A commit cleans up the new copies that processes killed in the middle of
// a commit left beside the file, and only theirs.
TEST_F(Files, CommitRemovesCopiesLeftByKilledProcesses) {
  // The child serves only to supply a process number that was in use and is free again. It must be
  // waited for: until then it remains as a zombie, which still counts as a process, and its copy
  // would be kept.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // its pid now names no process
  std::string abandoned = ".prog.new-" + std::to_string(child) + "-0";
  std::string live = ".prog.new-1-0";  // pid 1 always runs
  write_text(dir / "prog", "old");
  write_text(dir / abandoned, "half");
  // For an ordinary user a signal to process 1 is refused for lack of permission. Only "no such
  // process" lets a copy be removed, so this one stays.
  write_text(dir / live, "busy");
  FileHandle h = 0;
  ASSERT_EQ(open_file((dir / "prog").c_str(), OpenMode::read_write, h), error_none);
  const std::uint8_t text[] = {'N', 'E', 'W'};
  ASSERT_EQ(write_file(h, text, 3), error_none);
  ASSERT_EQ(commit_file(h), error_none);
  close_file(h);
  EXPECT_EQ(read_text(dir / "prog"), "NEW");
  EXPECT_EQ(directory_names(), (std::vector<std::string>{".", "..", live, "prog"}));
}

TEST_F(Files, CommitIntoAVanishedDirectoryFails) {
  ::mkdir((dir / "d").c_str(), 0755);
  write_text(dir / "d/prog", "old");
  FileHandle h = 0;
  ASSERT_EQ(open_file((dir / "d/prog").c_str(), OpenMode::read_write, h), error_none);
  // The content was read into memory at the open, so the write still works. Only the commit needs
  // the old path, and it can't create its new copy there.
  ASSERT_EQ(::rename((dir / "d").c_str(), (dir / "moved").c_str()), 0);
  const std::uint8_t text[] = {'N'};
  ASSERT_EQ(write_file(h, text, 1), error_none);
  EXPECT_EQ(commit_file(h), error_write_fault);
  close_file(h);
  EXPECT_EQ(read_text(dir / "moved/prog"), "old");
  EXPECT_EQ(listing(dir / "moved").size(), 3u);
}

// The new copy is the old file's in owner, group and mode, set-user-ID bit
// included, when root saves a file that another user owns.
TEST_F(Files, CommitKeepsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  write_text(dir / "prog", "old");
  ASSERT_EQ(::chown((dir / "prog").c_str(), 4242, 4343), 0);
  ASSERT_EQ(::chmod((dir / "prog").c_str(), 04751), 0);
  ASSERT_EQ(rewrite_start(dir / "prog", "NEW"), error_none);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "prog").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 04751u);
  EXPECT_EQ(read_text(dir / "prog"), "NEW");
}

// Another program replaced, rewrote or removed the file between the open and
// the commit (a package upgrade during the dialogue): the commit leaves what
// is there now and says so; no copy is left beside it.
struct MeanwhileCase {
  const char* what;
  const char* shell;  // run in the test's directory
  const char* left;   // the content of "prog" after the commit, "-" for none
};

class CommitAfterAChange : public Files, public ::testing::WithParamInterface<MeanwhileCase> {};

TEST_P(CommitAfterAChange, LeavesTheFileAsItIsNow) {
  write_text(dir / "prog", "old");
  FileHandle h = 0;
  ASSERT_EQ(open_file((dir / "prog").c_str(), OpenMode::read_write, h), error_none);
  std::string command = "cd '" + dir.path + "' && " + GetParam().shell;
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::uint8_t text[] = {'N', 'E', 'W'};
  ASSERT_EQ(write_file(h, text, 3), error_none);
  EXPECT_EQ(commit_file(h), error_replaced_meanwhile);
  close_file(h);
  std::string left = GetParam().left;
  EXPECT_EQ(::access((dir / "prog").c_str(), F_OK) == 0 ? read_text(dir / "prog") : "-", left);
  std::vector<std::string> expected = {".", ".."};
  if (left != "-") expected.push_back("prog");
  EXPECT_EQ(directory_names(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CommitAfterAChange,
    ::testing::Values(MeanwhileCase{"replaced", "printf new >n && mv n prog", "new"},
                      MeanwhileCase{"replaced_same_size", "printf old >n && mv n prog", "old"},
                      MeanwhileCase{"appended", "printf 2 >>prog", "old2"},
                      MeanwhileCase{"touched", "touch -d 2001-01-01 prog", "old"},
                      MeanwhileCase{"removed", "rm prog", "-"}),
    [](const ::testing::TestParamInfo<MeanwhileCase>& info) { return info.param.what; });

// Names made in a folder (created or moved in), as inotify reports them.
struct MadeNames {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  void watch(const std::string& folder) {
    ASSERT_GE(::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0) << folder;
  }
  std::vector<std::string> taken() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        names.emplace_back(event->len > 0 ? event->name : "");
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }
  ~MadeNames() { ::close(fd); }
};

// Another user renames the folder of a file open for update (one it may
// rename) and puts a link to a folder of theirs, or a folder, in its place:
// the commit makes nothing in that other place, not even for a moment, and
// leaves the file as it is.
struct SwappedFolderCase {
  const char* what;
  const char* shell;  // run in the test's directory after "mv d moved"
};

class CommitAfterTheFolderIsSwapped : public Files,
                                      public ::testing::WithParamInterface<SwappedFolderCase> {};

TEST_P(CommitAfterTheFolderIsSwapped, MakesNothingInItsPlace) {
  ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "other").c_str(), 0755), 0);
  write_text(dir / "d/prog", "old");
  FileHandle h = 0;
  ASSERT_EQ(open_file((dir / "d/prog").c_str(), OpenMode::read_write, h), error_none);
  std::string command = "cd '" + dir.path + "' && mv d moved && " + GetParam().shell;
  ASSERT_EQ(std::system(command.c_str()), 0);
  MadeNames made;
  made.watch(dir / "other");
  made.watch(dir / "d");
  const std::uint8_t text[] = {'N', 'E', 'W'};
  ASSERT_EQ(write_file(h, text, 3), error_none);
  EXPECT_EQ(commit_file(h), error_replaced_meanwhile);
  close_file(h);
  EXPECT_EQ(made.taken(), std::vector<std::string>{});
  EXPECT_EQ(read_text(dir / "moved/prog"), "old");
  EXPECT_EQ(listing(dir / "moved").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, CommitAfterTheFolderIsSwapped,
    ::testing::Values(SwappedFolderCase{"a_link_to_another_folder", "ln -s other d"},
                      SwappedFolderCase{"another_folder", "mkdir d"},
                      SwappedFolderCase{"another_folder_with_that_name_in_it",
                                        "mkdir d && printf old >d/prog"}),
    [](const ::testing::TestParamInfo<SwappedFolderCase>& info) { return info.param.what; });

// The folder swapped while the new copy is written, after the checks: the
// copy is renamed over the file in the folder it was made in, the file read.
TEST_F(Files, AFolderSwappedDuringTheCommitStillGetsTheCopy) {
  static std::string root;
  static bool swapped = false;
  root = dir.path;
  ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "other").c_str(), 0755), 0);
  write_text(dir / "d/prog", "old");
  FileHandle h = 0;
  ASSERT_EQ(open_file((dir / "d/prog").c_str(), OpenMode::read_write, h), error_none);
  const std::uint8_t text[] = {'N', 'E', 'W'};
  ASSERT_EQ(write_file(h, text, 3), error_none);
  MadeNames made;
  made.watch(dir / "other");
  pc::internal::run_at_commit_step(pc::internal::CommitFault::rename, [] {
    swapped = ::rename((root + "/d").c_str(), (root + "/moved").c_str()) == 0 &&
              ::symlink((root + "/other").c_str(), (root + "/d").c_str()) == 0;
  });
  EXPECT_EQ(commit_file(h), error_none);
  EXPECT_TRUE(swapped);
  close_file(h);
  EXPECT_EQ(made.taken(), std::vector<std::string>{});
  EXPECT_EQ(read_text(dir / "moved/prog"), "NEW");
  EXPECT_EQ(listing(dir / "moved").size(), 3u);
}

TEST_F(Files, WriteProtectedFileIsRefusedForUpdate) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  write_text(dir / "ro", "x", 0444);
  FileHandle h = 0;
  // The refusal has to come at the open. A commit replaces the file by a rename, which asks for
  // write permission on the directory and not on the file, so it would not stop at mode 0444.
  EXPECT_EQ(open_file((dir / "ro").c_str(), OpenMode::read_write, h), error_access_denied);
}

TEST(StandardStreams, TestModeCapturesAndFeeds) {
  pc::test::capture_streams(true);
  // The length is given because the text holds a zero byte, where a plain literal would end.
  pc::test::set_stdin(std::string("a\n\0\xff", 4));
  std::string got;
  std::uint8_t byte = 0;
  while (read_stdin_byte(byte)) got.push_back(static_cast<char>(byte));
  // Raw bytes, no mapping, except the lone LF of Linux text.
  EXPECT_EQ(got, std::string("a\r\n\0\xff", 5));
  write_stdout("line\r\n");
  write_stdout_byte('!');
  pc::internal::console_write('B');
  pc::internal::stderr_line("rovatel: oops");
  EXPECT_EQ(pc::test::stdout_text(), "line\r\n!");
  EXPECT_EQ(pc::test::console_text(), "B");
  EXPECT_EQ(pc::test::stderr_text(), "rovatel: oops\n");
  pc::internal::set_arguments({"-v", "job one.nc", ""});
  EXPECT_EQ(argument_count(), 3u);
  EXPECT_EQ(argument(1), "job one.nc");
  EXPECT_EQ(argument(2), "");
  // An index past the last argument gives an empty string, just like the real empty argument
  // before it; only the count tells them apart.
  EXPECT_EQ(argument(3), "");
  pc::test::capture_streams(false);
}

// Standard input is text: a LF not preceded by CR comes as CR LF; every
// other byte, a lone CR and CR LF among them, as it is.
TEST(StandardStreams, StandardInputGivesALoneLineFeedAsReturnAndLineFeed) {
  struct Case {
    std::string in;
    std::string got;
  };
  // In "\n\r\n\n" the first LF gets a CR, the CR LF stays, and the last LF follows an LF and so
  // gets its own CR: three line ends in all. The byte 0x1A is passed on and does not end the
  // input.
  const std::vector<Case> cases = {
      {"ATZ\n", "ATZ\r\n"},     {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\n\nb", "a\r\n\r\nb"}, {"a\rb\r", "a\rb\r"},
      {"a\r\r\n", "a\r\r\n"},   {"\n\r\n\n", "\r\n\r\n\r\n"},
      {"a\x1a\n", "a\x1a\r\n"}, {"\n", "\r\n"},
  };
  for (const Case& c : cases) {
    pc::test::capture_streams(true);
    pc::test::set_stdin(c.in);
    std::string got;
    std::uint8_t byte = 0;
    while (read_stdin_byte(byte)) got.push_back(static_cast<char>(byte));
    EXPECT_EQ(got, c.got) << c.in;
  }
  pc::test::capture_streams(false);
}

// A child process writes to a real stdout (the write end of `fds`); the
// parent reads what arrives into `got` (unless the read end is closed) and
// returns the child's exit status word.
template <typename Body>
int in_child_with_stdout(int fds[2], std::string& got, Body body) {
  // The child leaves by _exit, which runs no exit handlers, so the body has to flush standard
  // output itself. The parent must close its write end before reading, or it would never see the
  // end of the data.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  // The pipe is drained before the child is waited for. A child with more output than the pipe
  // holds blocks in its write, and a parent already waiting would then wait for ever.
  if (fds[0] >= 0) {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) got.append(chunk, n);
    ::close(fds[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(StandardStreams, RealStdoutIsBufferedAndSurvivesAClosedReader) {
  pc::test::capture_streams(false);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // More than the 64 KiB that a Linux pipe holds by default, so the output can't go through in one
  // piece while nobody reads.
  std::string big(100'000, 'z');
  std::string got;
  int status = in_child_with_stdout(fds, got, [&] {
    write_stdout("first\r\n");
    write_stdout(big);
    pc::internal::flush_stdout();
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "first\r\n" + big);

  // The read end is closed before the fork, so neither process holds one and the child's writes
  // find no reader.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads: EPIPE, never SIGPIPE
  fds[0] = -1;
  status = in_child_with_stdout(fds, got, [&] {
    write_stdout(big);
    pc::internal::flush_stdout();
    // Output after the failed flush must return too and not stop the program.
    write_stdout("more");
    pc::internal::flush_stdout();
    ::_exit(3);
  });
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  // The helper's own exit gives 0, so a 3 shows that the body ran to its end, past both flushes.
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
