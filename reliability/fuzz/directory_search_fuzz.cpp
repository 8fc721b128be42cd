// The directory search of the platform (DOS 4Eh / 4Fh) with any pattern, in
// the small directory of fuzz_support.h. For a pattern without a directory
// part the names found are compared with a plain matcher of the DOS rules: a
// file of exactly that name alone; else a pattern with a dot matched part by
// part (before and after the last dot of each), one without matched to the
// whole name; "*" any run, "?" any one character or none at the end of its
// part, letters regardless of case; regular visible files only, each name
// once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_services.h"
#include "platform/testing/test_support.h"
#include "reliability/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t longest_pattern = 255;
constexpr std::uint16_t attribute_read_only = 0x0001;
constexpr int most_finds = 64;

char folded(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool only_wildcards(std::string_view rest) {
  return rest.find_first_not_of("*?") == std::string_view::npos;
}

// Table matching: matches[j] tells whether the pattern so far matches the
// first j characters of the name. A "?" with only wildcards behind it may
// match none.
bool part_match(std::string_view pattern, std::string_view name) {
  std::vector<bool> matches(name.size() + 1, false);
  matches[0] = true;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char p = pattern[i];
    bool may_be_none = p == '?' && only_wildcards(pattern.substr(i + 1));
    std::vector<bool> next(name.size() + 1, false);
    for (std::size_t j = 0; j <= name.size(); ++j) {
      if (p == '*') {
        next[j] = matches[j] || (j > 0 && next[j - 1]);
      } else {
        next[j] = (j > 0 && matches[j - 1] && (p == '?' || folded(p) == folded(name[j - 1]))) ||
                  (may_be_none && matches[j]);
      }
    }
    matches = std::move(next);
  }
  return matches[name.size()];
}

std::pair<std::string_view, std::string_view> parts(std::string_view text) {
  std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return {text, {}};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

bool dos_match(std::string_view pattern, std::string_view name) {
  if (pattern.find('.') == std::string_view::npos) return part_match(pattern, name);
  auto [pattern_base, pattern_extension] = parts(pattern);
  auto [name_base, name_extension] = parts(name);
  return part_match(pattern_base, name_base) && part_match(pattern_extension, name_extension);
}

bool leaves_directory(std::string_view pattern) {
  return pattern.find("..") != std::string_view::npos || pattern.starts_with('/') ||
         pattern.starts_with('\\');
}

std::set<std::string> expected_names(std::string_view pattern) {
  std::set<std::string> names;
  std::size_t count = 0;
  const std::string* files = fuzz::search_directory_files(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (files[i] == pattern) return {files[i]};
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (dos_match(pattern, files[i])) names.insert(files[i]);
  }
  return names;
}

std::string found_name() {
  const std::uint8_t* area = pc::dos::transfer_area();
  const char* name = reinterpret_cast<const char*>(area + pc::dos::transfer_area_name_offset);
  std::size_t length =
      strnlen(name, pc::dos::transfer_area_size - pc::dos::transfer_area_name_offset);
  if (length == pc::dos::transfer_area_size - pc::dos::transfer_area_name_offset) std::abort();
  return std::string(name, length);
}

void run_one(const std::string& pattern) {
  pc::test::reset_machine();
  std::set<std::string> found;
  bool duplicate = false;
  std::uint16_t status = pc::dos::find_first(pattern.c_str(), attribute_read_only);
  for (int finds = 0; status == pc::dos::error_none && finds < most_finds; ++finds) {
    duplicate = duplicate || !found.insert(found_name()).second;
    status = pc::dos::find_next();
  }
  if (status != pc::dos::error_none && status != pc::dos::error_file_not_found &&
      status != pc::dos::error_path_not_found && status != pc::dos::error_no_more_files) {
    std::abort();
  }
  bool plain = pattern.find_first_of("/\\") == std::string::npos;
  if (plain && (duplicate || found != expected_names(pattern))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::search_directory();
  std::string pattern(reinterpret_cast<const char*>(data), size);
  // The pattern is zero-terminated: a zero inside it ends it there.
  pattern.resize(std::strlen(pattern.c_str()));
  if (pattern.size() > longest_pattern || leaves_directory(pattern)) return 0;
  try {
    run_one(pattern);
  } catch (const pc::test::ProcessEnded&) {
  }
  return 0;
}
