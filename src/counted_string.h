// CountedString: text held as one length byte followed by a fixed number of
// character bytes, the form in which ROVATEL keeps file names, options,
// sequences and answers. The layout is exact (no padding), so a
// CountedString can stand inside the packed ConfigBlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

template <std::size_t Capacity>
struct CountedString {
  static_assert(Capacity >= 1 && Capacity <= 255);
  static constexpr std::size_t capacity = Capacity;
  std::uint8_t length = 0;
  std::uint8_t chars[Capacity] = {};
};

template <std::size_t N>
inline void make_empty(CountedString<N>& text) {
  text.length = 0;
}

// Appends one character; a full string drops it and returns false.
template <std::size_t N>
inline bool append_char(CountedString<N>& text, std::uint8_t c) {
  if (text.length >= N) return false;
  text.chars[text.length++] = c;
  return true;
}

// Removes the first character (the string must not be empty).
template <std::size_t N>
inline void remove_first(CountedString<N>& text) {
  for (std::size_t i = 1; i < text.length; ++i) text.chars[i - 1] = text.chars[i];
  --text.length;
}

template <std::size_t N>
inline std::string_view as_view(const CountedString<N>& text) {
  return {reinterpret_cast<const char*>(text.chars), text.length};
}

// Sets the text from a view, cut at the capacity.
template <std::size_t N>
inline void assign(CountedString<N>& text, std::string_view source) {
  std::size_t n = source.size() < N ? source.size() : N;
  for (std::size_t i = 0; i < n; ++i) text.chars[i] = static_cast<std::uint8_t>(source[i]);
  text.length = static_cast<std::uint8_t>(n);
}

// copy_limited: the length of `dest` becomes that of `source` or `limit`,
// whichever is smaller, and that many characters are copied from the front.
// Characters of `dest` behind its new length are not touched. The limit is
// also held to the capacity of `dest`.
template <std::size_t D, std::size_t S>
inline void copy_limited(std::uint16_t limit, CountedString<D>& dest,
                         const CountedString<S>& source) {
  std::size_t n = source.length;
  if (n > limit) n = limit;
  if (n > D) n = D;
  for (std::size_t i = 0; i < n; ++i) dest.chars[i] = source.chars[i];
  dest.length = static_cast<std::uint8_t>(n);
}
