// Reading a folder's names to its end, an error of the reading told apart
// from the end: readdir gives null for both, and a folder that can't be
// read whole must never look like one that holds no more names.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

namespace pc::internal {

// Appends every name of `dir` after its position, in the folder's own
// order ("." and ".." included). Returns 0 at the folder's end, or the
// errno of a read that failed (the names before it are appended).
int read_directory_names(DIR* dir, std::vector<std::string>& names);

}  // namespace pc::internal
