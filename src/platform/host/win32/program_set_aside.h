// Where a save puts the running .exe aside on Windows, which can't replace
// a running program's file, only rename it: the new copy then moves into
// its name, and the next start removes the old one
// (remove_program_set_aside in program_file.h).
#pragma once

#include <string>

namespace pc::internal {

std::wstring set_aside_name(const std::wstring& path);

}  // namespace pc::internal
