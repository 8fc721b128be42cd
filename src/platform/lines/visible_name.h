// A file's name, or any text from outside (a process's name, a USB
// device's strings), as the terminal and the run trace show it: printable ASCII
// and well-formed UTF-8 as they are; every byte that could act on a
// terminal (C0 controls such as ESC and LF, DEL, C1 controls raw or in UTF-8,
// bytes that are no UTF-8) as \xHH. A backslash is itself unless an "x"
// follows it, when it is \x5C, so that the form reads back to the name's
// bytes without doubt.
#pragma once

#include <string>
#include <string_view>

namespace pc::internal {

std::string visible_name(std::string_view name);

}  // namespace pc::internal
