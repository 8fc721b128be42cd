// The run trace's file on Windows (see trace_file.h): a new file of the
// user's own, a link or junction never followed.
#include "platform/host/trace_file.h"

#include <windows.h>
// after windows.h:
#include <sddl.h>

#include "platform/lines/win32/system_text.h"

namespace pc::internal {
namespace {

HANDLE handle_of(TraceFile file) {
  return reinterpret_cast<HANDLE>(file);
}

// Opened for reading its attributes (and, with `read`, its bytes), a link
// or junction itself rather than what it points to.
HANDLE open_not_following(const std::string& path, bool read) {
  return CreateFileW(wide_of(path).c_str(), read ? GENERIC_READ : FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_plain_file(DWORD attributes) {
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

FileIdentity identity_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || !is_plain_file(info.dwFileAttributes)) return {};
  return FileIdentity{true, info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The user's own: a security descriptor whose protected list grants this
// process's user alone full access (the trace holds the connect sequence's
// password), as mode 0600 does on POSIX. Null when it can't be had; the
// file then takes its folder's permissions.
PSECURITY_DESCRIPTOR users_own_descriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  wchar_t* sid = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      descriptor = nullptr;
    }
    LocalFree(sid);
  }
  CloseHandle(token);
  return descriptor;
}

HANDLE create_new(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = users_own_descriptor();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE h = CreateFileW(wide_of(path).c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ,
                         descriptor != nullptr ? &attributes : nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // Given once more on the handle: not every file system takes it at the
  // creation.
  if (descriptor != nullptr && h != INVALID_HANDLE_VALUE) {
    SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            descriptor);
  }
  if (descriptor != nullptr) LocalFree(descriptor);
  return h;
}

}  // namespace

bool file_begins_with(const std::string& path, std::string_view mark) {
  HANDLE h = open_not_following(path, true);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::string start(mark.size(), '\0');
  DWORD got = 0;
  bool begins = identity_of_handle(h).known && GetFileType(h) == FILE_TYPE_DISK &&
                ReadFile(h, start.data(), static_cast<DWORD>(start.size()), &got, nullptr) &&
                got == start.size() && start == mark;
  CloseHandle(h);
  return begins;
}

TraceFile create_trace_file(const std::string& path, std::string_view mark, std::string& reason) {
  HANDLE h = create_new(path);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    DWORD attributes = GetFileAttributesW(wide_of(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !is_plain_file(attributes)) {
      reason = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? "a symbolic link, not followed"
                                                                : "not a regular file";
      return no_trace_file;
    }
    if (!file_begins_with(path, mark)) {
      reason = "a file that is not a run trace, left alone";
      return no_trace_file;
    }
    if (DeleteFileW(wide_of(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) {
      h = create_new(path);
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    if (reason.empty()) reason = system_error_text(GetLastError());
    return no_trace_file;
  }
  return reinterpret_cast<TraceFile>(h);
}

FileIdentity identity_of(TraceFile file) {
  return identity_of_handle(handle_of(file));
}

FileIdentity identity_of_path(const std::string& path) {
  HANDLE h = open_not_following(path, false);
  if (h == INVALID_HANDLE_VALUE) return {};
  FileIdentity identity = identity_of_handle(h);
  CloseHandle(h);
  return identity;
}

long write_trace_file(TraceFile file, const char* bytes, std::size_t count, std::string& reason) {
  DWORD written = 0;
  if (WriteFile(handle_of(file), bytes, static_cast<DWORD>(count), &written, nullptr) &&
      written > 0) {
    return static_cast<long>(written);
  }
  DWORD error = GetLastError();
  if (error == ERROR_OPERATION_ABORTED) return 0;  // cut short by a break event
  reason = written == 0 && error == ERROR_SUCCESS ? "nothing written" : system_error_text(error);
  return -1;
}

void close_trace_file(TraceFile file) {
  CloseHandle(handle_of(file));
}

}  // namespace pc::internal
