// The live line's words: the progress part, the hold's part, their clock
// and the width rule (platform/status_line.h states the line).
#include "platform/host/live_line.h"

#include "platform/status_line.h"

namespace pc {

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;

std::string two_digits(std::uint64_t n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

}  // namespace

std::string clock_text(std::uint64_t seconds) {
  std::uint64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + ":" + two_digits(seconds % 60);
  return std::to_string(minutes / 60) + ":" + two_digits(minutes % 60) + ":" +
         two_digits(seconds % 60);
}

std::string live_line_text(const LiveLineParts& parts) {
  std::string text(parts.name);
  text += ": " + std::to_string(parts.sent_bytes);
  if (parts.total_known) text += " of " + std::to_string(parts.total_bytes);
  text += " bytes, " + std::to_string(parts.rate_bytes_s) + " bytes/s";
  if (parts.total_known && parts.rate_bytes_s > 0) {
    text += ", " + clock_text(parts.seconds_left) + " left";
  }
  return text;
}

}  // namespace pc

namespace pc::internal {

std::string held_text(std::string_view phrase, std::int64_t held_ns) {
  return std::string(phrase) + " " + clock_text(static_cast<std::uint64_t>(held_ns / ns_per_s));
}

// While the send is held, the rate and the time left matter less than the
// hold: a hold that the width would cut off goes after the name instead.
std::string live_line_shown(std::string_view live, std::string_view subject, std::string_view held,
                            std::size_t room) {
  if (held.empty()) return std::string(live);
  std::string with_live = std::string(live) + ", " + std::string(held);
  if (!live.empty() && (with_live.size() <= room || subject.empty())) return with_live;
  if (!subject.empty()) return std::string(subject) + ": " + std::string(held);
  return std::string(held);
}

// The name is what comes before the line's first ": "; the open line must
// end with it as a word of its own, followed by " - ".
std::string_view without_repeated_name(std::string_view open, std::string_view text) {
  constexpr std::string_view open_end = " - ";
  constexpr std::string_view subject_end = ": ";
  std::size_t subject = text.find(subject_end);
  if (subject == std::string_view::npos || subject == 0) return text;
  std::string_view name = text.substr(0, subject);
  if (!open.ends_with(open_end)) return text;
  std::string_view before = open.substr(0, open.size() - open_end.size());
  if (!before.ends_with(name) || before.size() == name.size()) return text;
  if (before[before.size() - name.size() - 1] != ' ') return text;
  return text.substr(subject + subject_end.size());
}

}  // namespace pc::internal
