// The Windows host's files as the DOS services give them: the directory
// search by the DOS rules over FindFirstFileW (hidden and system files
// passed over, names in the folder's own case), and a read_write file
// committed as a new copy moved into its name.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/dos_services.h"
#include "platform/testing/test_support.h"

namespace {

using namespace pc::dos;

// Each test starts from a reset machine and a scratch folder of its own, so names and counts found
// there come only from what that test wrote.
class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::reset_machine();
    folder_ = pc::test::make_scratch_folder("rovatel-win32-files");
  }
  void TearDown() override { pc::test::remove_scratch_folder(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // The temporary stream closes at the end of its statement, so the bytes are on file before the
  // attributes are set; a file made read-only first would refuse them. Zero leaves the attributes
  // alone.
  void write(const std::string& name, const std::string& bytes, DWORD attributes = 0) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    if (attributes != 0) {
      SetFileAttributesW((folder_ / name).wstring().c_str(), attributes);
    }
  }

  // Each hit's name is copied out of the transfer area before find_next runs. Any result but
  // error_none ends the loop, so a failed search gives an empty set just as one without matches
  // does; tests that care which error it was call find_first themselves.
  std::set<std::string> found(const std::string& pattern) {
    std::set<std::string> names;
    std::string full = path(pattern);
    for (std::uint16_t e = find_first(full.c_str(), 0x0001); e == error_none; e = find_next()) {
      names.insert(reinterpret_cast<const char*>(transfer_area() + transfer_area_name_offset));
    }
    return names;
  }

  std::filesystem::path folder_;
};

TEST_F(WindowsFiles, TheSearchPassesOverHiddenAndSystemFilesAndFolders) {
  write("ONE.NC", "1");
  write("Two.nc", "2");
  write("three.txt", "3");
  write("HIDDEN.NC", "h", FILE_ATTRIBUTE_HIDDEN);
  write("SYSTEM.NC", "s", FILE_ATTRIBUTE_SYSTEM);
  write("READONLY.NC", "r", FILE_ATTRIBUTE_READONLY);
  std::filesystem::create_directory(folder_ / "FOLDER.NC");
  EXPECT_EQ(found("*.nc"), (std::set<std::string>{"ONE.NC", "Two.nc", "READONLY.NC"}));
  // ONE.NC, Two.nc, READONLY.NC and three.txt.
  EXPECT_EQ(found("*.*").size(), 4u);
  // Asking for a hidden file by its exact name doesn't bring it out either.
  EXPECT_EQ(found("HIDDEN.NC"), std::set<std::string>{});
  // Case is ignored and the base name may have three characters at most: "Two" fits, "three" is
  // too long.
  EXPECT_EQ(found("t??.*"), std::set<std::string>{"Two.nc"});
}

TEST_F(WindowsFiles, AnExactNameIsFoundInTheFoldersOwnCase) {
  write("README.TXT", "x");
  EXPECT_EQ(found("readme.txt"), std::set<std::string>{"README.TXT"});
  std::string missing = path("absent.txt");
  EXPECT_EQ(find_first(missing.c_str(), 0x0001), error_file_not_found);
  // Here the folder itself is absent, which gives a different error from a missing file in a
  // folder that exists.
  std::string no_folder = path("absent\\file.txt");
  EXPECT_EQ(find_first(no_folder.c_str(), 0x0001), error_path_not_found);
}

// The commit leaves the file whole and new, and nothing beside it.
TEST_F(WindowsFiles, ACommitReplacesTheFileWholeAndLeavesNothingBeside) {
  write("PROGRAM.BIN", "old content");
  FileHandle handle = 0;
  std::string name = path("PROGRAM.BIN");
  ASSERT_EQ(open_file(name.c_str(), OpenMode::read_write, handle), error_none);
  // Three bytes go over "old" at the file's start; the remaining " content" must survive the
  // commit.
  const std::uint8_t bytes[] = {'N', 'E', 'W'};
  ASSERT_EQ(write_file(handle, bytes, sizeof bytes), error_none);
  ASSERT_EQ(commit_file(handle), error_none);
  ASSERT_EQ(close_file(handle), error_none);
  std::ifstream in(folder_ / "PROGRAM.BIN", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "NEW content");
  in.close();
  // A working copy left behind would make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

TEST_F(WindowsFiles, AReadOnlyFileIsRefusedForUpdate) {
  write("LOCKED.BIN", "x", FILE_ATTRIBUTE_READONLY);
  FileHandle handle = 0;
  std::string name = path("LOCKED.BIN");
  // The refusal comes at the open, before any write, so there is no handle to close.
  EXPECT_EQ(open_file(name.c_str(), OpenMode::read_write, handle), error_access_denied);
}

}  // namespace
