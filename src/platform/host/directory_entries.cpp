// A folder's names read to its end, a failed read told from the end.
#include "platform/host/directory_entries.h"

#include <cerrno>

namespace pc::internal {

int read_directory_names(DIR* dir, std::vector<std::string>& names) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return errno;
    names.emplace_back(entry->d_name);
  }
}

}  // namespace pc::internal
