// What a user can do about a tty that this process may not open: the
// device's group, and whether the user is in it.
#pragma once

#include <sys/types.h>

#include <string>

namespace pc::internal {

// What the system says about the device and the user.
struct DeviceAccess {
  std::string owner;             // the device's owner's name (or number)
  std::string group;             // the device's group's name (or number)
  bool group_may_use = false;    // the group may read and write it
  bool in_group_now = false;     // among this process's groups
  bool in_group_listed = false;  // among the user's groups as a new login gets them
};

// The reason for the open's "Permission denied", with what can be done.
std::string permission_denied_reason(const DeviceAccess& access);

// The device's owner, group and mode, and this user's groups. False when
// the device can't be looked at.
bool device_access(const std::string& path, DeviceAccess& access);

}  // namespace pc::internal
