// The hint of a tty's "Permission denied": the device's group, and whether
// this user is in it now or only after logging in again.
#include "platform/lines/tty/tty_permission.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace pc::internal {
namespace {

constexpr std::size_t name_buffer_bytes = 16384;

// The account of `uid`; its strings live in `buffer`.
bool account_of(uid_t uid, passwd& entry, std::vector<char>& buffer) {
  passwd* found = nullptr;
  buffer.resize(name_buffer_bytes);
  // A missing account is not an error here: the call returns 0 and leaves `found` null, so both
  // are tested.
  return ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

// An id without an account comes back as its decimal number, so uid 1234 gives "1234". The name is
// copied into the result before `buffer` goes.
std::string user_name(uid_t uid) {
  passwd entry{};
  std::vector<char> buffer;
  return account_of(uid, entry, buffer) ? entry.pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(name_buffer_bytes);
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return entry.gr_name;
  }
  return std::to_string(gid);
}

bool in_process_groups(gid_t gid) {
  // The effective group is tested by itself because getgroups need not list it.
  if (::getegid() == gid) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  count = ::getgroups(count, groups.data());
  return count > 0 &&
         std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// The groups a new login of this user gets, from the group database.
bool in_login_groups(gid_t gid) {
  passwd entry{};
  std::vector<char> buffer;
  if (!account_of(::geteuid(), entry, buffer)) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // When 64 entries are too few, the call returns -1 and puts the number needed in `count`: with
  // 70 groups, the array grows to 70 and the second call fills it.
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return false;
  }
  // The search stops at `count`, since the unfilled entries are zero and would match gid 0.
  return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

}  // namespace

// The order of the tests matters: group advice is of use only if the mode lets the group in, and
// membership in the running process outweighs what the database lists.
std::string permission_denied_reason(const DeviceAccess& access) {
  const std::string denied = "Permission denied";
  if (!access.group_may_use) {
    return denied + ": only the device's owner, " + access.owner + ", may read and write it";
  }
  if (access.in_group_now) return denied;  // something else than the mode refuses it
  std::string belongs = denied + ": the device belongs to group " + access.group;
  if (access.in_group_listed) {
    return belongs + ", which this user was added to after logging in; log in again";
  }
  return belongs + ", which this user is not in; add the user to it and log in again";
}

// On false, `access` is left as it was passed in.
bool device_access(const std::string& path, DeviceAccess& access) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  access.owner = user_name(st.st_uid);
  access.group = group_name(st.st_gid);
  // Both bits are required: 0660 passes, while 0620 lets the group only write and gives false.
  access.group_may_use = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  access.in_group_now = in_process_groups(st.st_gid);
  access.in_group_listed = in_login_groups(st.st_gid);
  return true;
}

}  // namespace pc::internal
