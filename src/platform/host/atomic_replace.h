// Replacing a file whole, so that the file on disk is always the old one or
// the new one: the open_file/commit_file of a read_write file rest on it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pc::internal {

// The folder that holds the file `path` names ("." for a bare name).
std::string directory_of(const std::string& path);

// Writes `content` as a complete new copy beside `path` (with the mode,
// owner and group of `as_read`, the file as it was read; data synced) and
// renames it over `path`, when `path` is still the file `as_read` describes;
// `as_read` then describes the new copy. The folder of `path` is opened once
// (no link, the file's device) and found to hold the file as read before
// anything is made; the copy is made, checked and renamed relative to it. A
// DOS error code: 0, 05h when the copy can't be created there or given the
// owner, 1Dh when it can't be written whole or the folder is gone, 20h when
// another program replaced or wrote the file, or replaced its folder, since
// it was read; the file is left as it is on any failure.
std::uint16_t replace_file(const std::string& path, const std::vector<std::uint8_t>& content,
                           struct stat& as_read);

// Makes the next replace_file fail at one step, as a full disk or an I/O
// error would, so that the keeping of the old file can be checked. Cleared
// after it has fired.
enum class CommitFault { none, create, write, sync, rename };
void inject_commit_fault(CommitFault fault);

// Runs `action` once, just before the next replace_file reaches `step` (and
// before a fault set for it), so that a test can change the file or its
// folder in the middle of a commit.
void run_at_commit_step(CommitFault step, void (*action)());

}  // namespace pc::internal
