// The running program's file on Windows, and the copy of it that a save
// set aside.
#include "platform/host/program_file.h"

#include <windows.h>

#include <string>

#include "platform/dos_services.h"
#include "platform/host/host_stand_ins.h"
#include "platform/host/win32/program_set_aside.h"
#include "platform/lines/win32/system_text.h"

namespace pc::internal {
namespace {

std::wstring module_file() {
  std::wstring name(MAX_PATH, L'\0');
  while (true) {
    DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.resize(name.size() * 2);
  }
}

}  // namespace

// The module's own name; empty when no file of that name is there any more.
std::string resolved_running_program() {
  std::wstring name = module_file();
  if (name.empty() || GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  return utf8_of(name);
}

std::wstring set_aside_name(const std::wstring& path) {
  return path + L".old";
}

void remove_program_set_aside() {
  std::wstring name = module_file();
  if (!name.empty()) DeleteFileW(set_aside_name(name).c_str());
}

}  // namespace pc::internal

namespace pc::dos {

std::string running_program_file() {
  if (const internal::HostStandIns* s = internal::host_stand_ins())
    return s->running_program_file();
  static const std::string resolved = internal::resolved_running_program();
  return resolved;
}

}  // namespace pc::dos
