#include "carry_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_block.h"
#include "platform/dos_services.h"
#include "platform/host/atomic_replace.h"
#include "platform/host/host_stand_ins.h"
#include "platform/lines/visible_name.h"
#include "sequence/sequence_reader.h"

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

// The sequence reader's report of a text that fails, taken in place of
// standard output.
std::string& caught_report() {
  static std::string report;
  return report;
}

void catch_report(std::string_view text) {
  caught_report().append(text);
}

// The reader's words for a sequence that does not read whole, as
// "X<-: Invalid character" (the text up to where it stopped, escaped, then
// its error); "" for a sequence that reads whole. The reader runs as a
// connect sequence's would before its first command, so a block that passes
// here never stops a run with a syntax error.
template <std::size_t N>
std::string reader_error(const CountedString<N>& sequence) {
  pc::internal::HostStandIns catching;
  catching.write_stdout = catch_report;
  const pc::internal::HostStandIns* before = pc::internal::host_stand_ins();
  caught_report().clear();
  pc::internal::use_stand_ins(&catching);
  bool valid = sequence_is_valid(sequence);
  pc::internal::use_stand_ins(before);
  if (valid) return "";
  const std::string& report = caught_report();
  std::string upto = report.substr(0, report.find("\r\n"));
  constexpr std::string_view detail_start = "\": ";
  constexpr std::string_view detail_end = " >>>";
  std::size_t from = report.find(detail_start);
  std::size_t to = report.rfind(detail_end);
  std::string detail =
      from != std::string::npos && to != std::string::npos && to > from
          ? report.substr(from + detail_start.size(), to - from - detail_start.size())
          : "not a sequence";
  return pc::internal::visible_name(upto) + ": " + detail;
}

std::string sequence_text(const std::uint8_t* chars, std::uint8_t length) {
  return pc::internal::visible_name(std::string_view(reinterpret_cast<const char*>(chars), length));
}

// The first of the two saved sequences (in memory) that does not read
// whole, said as the refusal; "" when both read.
std::string unreadable_sequence(const std::string& to) {
  struct Named {
    const char* name;
    std::string error;
    const std::uint8_t* chars;
    std::uint8_t length;
  };
  const Named sequences[] = {
      {"connect", reader_error(config_block.connect_sequence), config_block.connect_sequence.chars,
       config_block.connect_sequence.length},
      {"disconnect", reader_error(config_block.disconnect_sequence),
       config_block.disconnect_sequence.chars, config_block.disconnect_sequence.length},
  };
  for (const Named& s : sequences) {
    if (s.error.empty()) continue;
    return std::string("the ") + s.name + " sequence saved before the upgrade (\"" +
           sequence_text(s.chars, s.length) + "\") is not one this version reads (" + s.error +
           "): " + to + " keeps the settings it was shipped with";
  }
  return "";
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
  std::string unreadable = valid ? unreadable_sequence(to) : "";
  config_block = shipped;
  if (!valid) {
    return result(CarryOutcome::refused, "the settings saved before the upgrade (" + settings +
                                             ") fail this version's checks: " + to +
                                             " keeps the settings it was shipped with");
  }
  if (!unreadable.empty()) return result(CarryOutcome::refused, unreadable);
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
