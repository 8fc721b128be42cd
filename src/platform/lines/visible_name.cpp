/*
 * Rewrites text byte by byte so that control bytes and malformed UTF-8 come out as \xHH. Each
 * round of visible_name takes the first case that fits: a backslash before "x", printable ASCII, a
 * whole UTF-8 sequence, or else one byte in hex.
 */
#include "platform/lines/visible_name.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pc::internal {
namespace {

bool is_continuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence of a code point from U+00A0
// up (no C1 control, no overlong form, no surrogate, nothing past U+10FFFF)
// that starts `text`, or 0.
std::size_t printable_utf8_length(std::string_view text) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = at(0);
  // 0x80 to 0xBF cannot start a sequence, and 0xC0 and 0xC1 could only start overlong ones. The
  // text must not be empty, since its first byte is read unchecked.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
  // Keeps the payload bits of the lead byte: E2 82 AC starts with 2, then becomes 0x82 and 0x20AC.
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(at(i))) return 0;
    code = code << 6 | (at(i) & 0x3F);
  }
  // Indexed by length. The 0xA0 for two bytes also shuts out the C1 controls: C2 9B decodes to
  // 0x9B and is refused.
  static constexpr std::uint32_t least[] = {0, 0, 0xA0, 0x800, 0x10000};
  bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return code >= least[length] && code <= 0x10FFFF && !surrogate ? length : 0;
}

void append_hex(std::string& out, std::uint8_t byte) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  out += hex;
}

}  // namespace

std::string visible_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto byte = static_cast<std::uint8_t>(name[i]);
    // Must come before the printable case, which would pass the backslash through.
    if (byte == '\\' && i + 1 < name.size() && name[i + 1] == 'x') {
      append_hex(out, byte);
      ++i;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += name[i++];
    } else if (std::size_t length = printable_utf8_length(name.substr(i)); length > 0) {
      out.append(name.substr(i, length));
      i += length;
    } else {
      // Takes a single byte, so the one after a broken lead is judged afresh: C3 then "(" gives
      // \xC3 and "(".
      append_hex(out, byte);
      ++i;
    }
  }
  return out;
}

}  // namespace pc::internal
