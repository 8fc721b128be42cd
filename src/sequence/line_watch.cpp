#include "sequence/line_watch.h"

#include "config/run_options.h"
#include "sequence/sequence_reader.h"

namespace {

constexpr std::uint8_t carriage_return = 13;
constexpr std::uint8_t line_feed = 10;
constexpr std::string_view cut_mark = "...";

bool window_is_error_text() {
  return line_watch.window.length == run_options.error_text.length &&
         as_view(line_watch.window) == as_view(run_options.error_text);
}

// Slides `c` into the window of the error text's length and compares.
bool completes_error_text(std::uint8_t c) {
  LineWatch& w = line_watch;
  if (!w.line_sequence || run_options.error_text.length == 0) return false;
  append_char(w.window, c);
  while (w.window.length > run_options.error_text.length) remove_first(w.window);
  return window_is_error_text();
}

// A CR or a LF ends the line being received; the empty line between the
// two of a CR LF leaves the one before it as the last.
void keep_in_lines(std::uint8_t c) {
  LineWatch& w = line_watch;
  if (c == carriage_return || c == line_feed) {
    if (w.current_line.length > 0) w.previous_line = w.current_line;
    make_empty(w.current_line);
    return;
  }
  append_char(w.current_line, c);
}

}  // namespace

void start_line_watch() {
  LineWatch& w = line_watch;
  line_watch.error_text_seen = false;
  make_empty(w.window);
  make_empty(w.current_line);
  make_empty(w.previous_line);
}

bool watch_received_character(std::uint8_t c) {
  keep_in_lines(c);
  if (!completes_error_text(c)) return false;
  line_watch.error_text_seen = true;
  return true;
}

std::string last_received_line() {
  const LineWatch& w = line_watch;
  std::string_view line = as_view(w.current_line.length > 0 ? w.current_line : w.previous_line);
  std::string shown = written_with_escapes(line);
  bool cut = line.size() > shown_line_limit || shown.size() > shown_line_limit;
  if (!cut) return shown;
  // Cut so that no escape is split: whole characters of the line, each
  // written with its escape, as many as leave room for the mark.
  std::string kept;
  for (char c : line) {
    std::string next = written_with_escapes(std::string_view(&c, 1));
    if (kept.size() + next.size() + cut_mark.size() > shown_line_limit) break;
    kept += next;
  }
  return kept + std::string(cut_mark);
}
