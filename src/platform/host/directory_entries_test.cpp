// A folder's names read to its end, and a read that fails reported as such.
#include "platform/host/directory_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

using pc::internal::read_directory_names;

TEST(DirectoryNames, AFolderIsReadToItsEnd) {
  char name[] = "/tmp/rovatel-names-XXXXXX";
  std::string dir = ::mkdtemp(name);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(::mkdir((dir + "/n" + std::to_string(i)).c_str(), 0700), 0);
  }
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  EXPECT_EQ(read_directory_names(d, names), 0);
  ::closedir(d);
  EXPECT_EQ(names.size(), 302u);  // the 300, "." and ".."
  EXPECT_NE(std::find(names.begin(), names.end(), "n299"), names.end());
  for (int i = 0; i < 300; ++i) ::rmdir((dir + "/n" + std::to_string(i)).c_str());
  ::rmdir(dir.c_str());
}

// A folder stream whose reading fails (here: on a descriptor that only
// names the folder, so the kernel refuses to list it with EBADF; on a
// 32-bit build without 64-bit offsets ext4's hashes give EOVERFLOW). An
// error, not an empty folder.
TEST(DirectoryNames, AReadThatFailsIsAnErrorNotTheEnd) {
  int fd = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DIR* d = ::fdopendir(fd);
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  EXPECT_EQ(read_directory_names(d, names), EBADF);
  EXPECT_TRUE(names.empty());
  ::closedir(d);
}

}  // namespace
