// Replacing a file whole, so that the file on disk is always the old one or
// the new one: the open_file/commit_file of a read_write file rest on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pc::internal {

// The folder that holds the file `path` names ("." for a bare name).
std::string directory_of(const std::string& path);

// Writes `content` as a complete new copy beside `path` (mode `file_mode`,
// data synced) and renames it over `path`. A DOS error code: 0, 05h when the
// copy can't be created there, 1Dh when it can't be written whole; the old
// file is left whole on any failure.
std::uint16_t replace_file(const std::string& path, const std::vector<std::uint8_t>& content,
                           mode_t file_mode);

// Makes the next replace_file fail at one step, as a full disk or an I/O
// error would, so that the keeping of the old file can be checked. Cleared
// after it has fired.
enum class CommitFault { none, create, write, sync, rename };
void inject_commit_fault(CommitFault fault);

}  // namespace pc::internal
