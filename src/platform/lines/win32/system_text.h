// Text between ROVATEL's UTF-8 and the UTF-16 of the Win32 calls, and a
// system error's own words for the run's stderr lines. Shared by the
// Windows line backend and the Windows host side.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace pc::internal {

std::wstring wide_of(std::string_view utf8);
std::string utf8_of(std::wstring_view wide);

// The system's message for a Win32 error code, without its closing full
// stop and line end ("The system cannot find the file specified").
std::string system_error_text(DWORD error);

}  // namespace pc::internal
