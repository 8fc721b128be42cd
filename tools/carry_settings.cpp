#include "carry_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "platform/dos_services.h"
#include "platform/host/atomic_replace.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool read_whole(const std::string& path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The offset of the saved part behind the block's marker, or npos when the
// file holds no whole block.
std::size_t saved_part_at(const Bytes& bytes) {
  const std::uint8_t* marker = config_block.marker;
  auto at = std::search(bytes.begin(), bytes.end(), marker, marker + marker_size);
  if (at == bytes.end()) return std::string::npos;
  std::size_t offset = static_cast<std::size_t>(at - bytes.begin()) + marker_size;
  return offset + saved_part_size <= bytes.size() ? offset : std::string::npos;
}

std::uint8_t* saved_part_in_memory() {
  return reinterpret_cast<std::uint8_t*>(&config_block) + saved_part_offset;
}

// The line settings of the block in memory as text, unprintable bytes as '?'.
std::string settings_text() {
  std::string text;
  for (std::size_t i = 0; i < rate_text_size + 5; ++i) {
    std::uint8_t c = saved_part_in_memory()[i];
    text += c >= ' ' && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return "\"" + text + "\"";
}

CarryResult result(CarryOutcome outcome, const std::string& message) {
  return CarryResult{outcome, message.empty() ? message : "rovatel: " + message};
}

std::string reason_of(std::uint16_t error) {
  switch (error) {
    case pc::dos::error_access_denied:
      return "access denied";
    case pc::dos::error_replaced_meanwhile:
      return "replaced by another program meanwhile";
    default:
      return "write fault";
  }
}

}  // namespace

CarryResult carry_settings(const std::string& from, const std::string& to) {
  Bytes old_bytes, new_bytes;
  if (!read_whole(from, old_bytes)) return result(CarryOutcome::failed, "cannot read " + from);
  struct stat as_read {};
  if (::stat(to.c_str(), &as_read) != 0 || !read_whole(to, new_bytes)) {
    return result(CarryOutcome::failed, "cannot read " + to);
  }
  std::size_t old_at = saved_part_at(old_bytes);
  if (old_at == std::string::npos) {
    return result(CarryOutcome::no_block, from + " holds no settings block: nothing carried");
  }
  std::size_t new_at = saved_part_at(new_bytes);
  if (new_at == std::string::npos) {
    return result(CarryOutcome::failed, to + " holds no settings block: nothing carried");
  }
  const ConfigBlock shipped = config_block;
  std::memcpy(saved_part_in_memory(), old_bytes.data() + old_at, saved_part_size);
  bool valid = valid_settings();
  std::string settings = settings_text();
  config_block = shipped;
  if (!valid) {
    return result(CarryOutcome::refused, "the settings saved before the upgrade (" + settings +
                                             ") fail this version's checks: " + to +
                                             " keeps the settings it was shipped with");
  }
  if (std::equal(old_bytes.begin() + static_cast<long>(old_at),
                 old_bytes.begin() + static_cast<long>(old_at + saved_part_size),
                 new_bytes.begin() + static_cast<long>(new_at))) {
    return result(CarryOutcome::same, "");
  }
  std::copy_n(old_bytes.begin() + static_cast<long>(old_at), saved_part_size,
              new_bytes.begin() + static_cast<long>(new_at));
  std::uint16_t error = pc::internal::replace_file(to, new_bytes, as_read);
  if (error != pc::dos::error_none) {
    return result(CarryOutcome::failed, "cannot write " + to + ": " + reason_of(error) +
                                            "; it keeps the settings it was shipped with");
  }
  return result(CarryOutcome::carried, "the settings saved with rovatel -C carried into " + to);
}
