// The run trace's file as the host system keeps it (run_trace.cpp writes
// the lines): made anew, replacing only an earlier trace; known by its
// identity so that the run passes it over as data; written with the break
// signals let through. POSIX in trace_file.cpp, Windows in win32/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::internal {

// A file's identity: device and inode on POSIX, volume serial number and
// file index on Windows.
struct FileIdentity {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

using TraceFile = std::intptr_t;
inline constexpr TraceFile no_trace_file = -1;

// True when the regular file at `path` (not followed if a link) begins
// with `mark`. The open waits for nothing (a FIFO put there).
bool file_begins_with(const std::string& path, std::string_view mark);

// The trace is a new file of the user's own (mode 0600 on POSIX); of a name
// that exists only a file that begins with `mark`, an earlier trace, is
// replaced. Any other file (a job's data, a link, a device, a folder) is
// left alone: no_trace_file with `reason`.
TraceFile create_trace_file(const std::string& path, std::string_view mark, std::string& reason);

FileIdentity identity_of(TraceFile file);
// The identity of the regular file at `path` (a link not followed), or an
// unknown one.
FileIdentity identity_of_path(const std::string& path);

// Writes up to `count` bytes: how many went, 0 when a break signal cut the
// write short (the rest waits for the next write), -1 with `reason` when
// the file refuses them.
long write_trace_file(TraceFile file, const char* bytes, std::size_t count, std::string& reason);
void close_trace_file(TraceFile file);

}  // namespace pc::internal
