// NameRecord: a file name or pattern as the driver holds it, a length and the
// characters, with room for the longest name the system takes and one zero
// byte behind it (the form the directory search and the file services
// expect).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos_services.h"

inline constexpr std::size_t name_capacity = pc::dos::path_limit;

struct NameRecord {
  std::uint16_t length = 0;
  std::uint8_t chars[name_capacity + 1] = {};
};

inline void make_empty(NameRecord& name) {
  name.length = 0;
}

// Appends one character; a full record drops it and returns false.
inline bool append_char(NameRecord& name, std::uint8_t c) {
  if (name.length >= name_capacity) return false;
  name.chars[name.length++] = c;
  return true;
}

inline std::string_view as_view(const NameRecord& name) {
  return {reinterpret_cast<const char*>(name.chars), name.length};
}

// Sets the name from a view; false (and the record unchanged) when it does
// not fit.
inline bool assign(NameRecord& name, std::string_view source) {
  if (source.size() > name_capacity) return false;
  for (std::size_t i = 0; i < source.size(); ++i) {
    name.chars[i] = static_cast<std::uint8_t>(source[i]);
  }
  name.length = static_cast<std::uint16_t>(source.size());
  return true;
}

// Writes the zero behind the last character and gives the text.
inline const char* zero_terminated(NameRecord& name) {
  name.chars[name.length] = 0;
  return reinterpret_cast<const char*>(name.chars);
}
