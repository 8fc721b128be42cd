#include "platform/host/dos_names.h"

#include <algorithm>

namespace pc::internal {
namespace {

constexpr char dot = '.';
constexpr char any_run = '*';
constexpr char any_one = '?';

char folded(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// What is left of a pattern part once the name part is used up matches
// nothing more only when it is "*" and trailing "?" (which match none).
bool matches_nothing(std::string_view rest) {
  return rest.find_first_not_of("*?") == std::string_view::npos;
}

// One part: "*" any run, "?" one character; a "?" with nothing left of the
// name matches none. Backtracks to the last "*" on a mismatch.
bool part_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == any_run) {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == any_one || folded(pattern[p]) == folded(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  return matches_nothing(pattern.substr(p));
}

std::string_view before_last_dot(std::string_view text) {
  std::size_t at = text.rfind(dot);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

std::string_view after_last_dot(std::string_view text) {
  std::size_t at = text.rfind(dot);
  return at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
}

}  // namespace

bool is_dos_pattern(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

bool dos_name_matches(std::string_view pattern, std::string_view name) {
  if (pattern.find(dot) == std::string_view::npos) return part_matches(pattern, name);
  return part_matches(before_last_dot(pattern), before_last_dot(name)) &&
         part_matches(after_last_dot(pattern), after_last_dot(name));
}

std::string host_path(const char* name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace pc::internal
