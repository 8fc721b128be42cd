// The DOS rules for matching a name against a pattern of the directory
// search, in the form that serves a user on Linux: a name is its part before
// the last dot and its extension, "*.*" matches every name (with or without a
// dot), "*." the names without an extension, and a pattern without a dot
// matches the whole name. Not for ROVATEL's code.
#pragma once

#include <string>
#include <string_view>

namespace pc::internal {

// A DOS name as a host path: "\" and "/" both separate directories.
std::string host_path(const char* name);

// True when `pattern` holds "*" or "?".
bool is_dos_pattern(std::string_view pattern);

// True when `name` matches `pattern`, ignoring the case of ASCII letters.
// With a dot in the pattern, the parts before and after its last dot are
// matched to the name's parts before and after its last dot (a name without
// a dot has an empty extension). Within a part, "*" matches any run of
// characters and "?" one character, or none at the end of the part.
bool dos_name_matches(std::string_view pattern, std::string_view name);

}  // namespace pc::internal
