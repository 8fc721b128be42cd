#include "driver/command_line.h"

#include <string_view>

#include "config/save_configuration.h"
#include "driver/option_table.h"
#include "platform/dos_services.h"

namespace {

constexpr std::uint8_t option_mark = '-';

// An empty argument names nothing and is no option: it is passed over, as
// the blanks between words of a DOS command tail are.
bool is_empty_argument(std::size_t index) {
  return pc::dos::argument(index).empty();
}

bool is_option(std::size_t index) {
  return pc::dos::argument(index)[0] == option_mark;
}

// The names run from `first` to the last argument that is not empty.
FileList names_from(std::size_t first) {
  std::size_t end = pc::dos::argument_count();
  while (end > first && is_empty_argument(end - 1)) --end;
  return FileList{first, end};
}

void report_invalid_option() {
  pc::dos::write_stdout(as_view(option_text));
  pc::dos::write_stdout(": Invalid Option\r\n");
}

OptionOutcome act_on_option() {
  if (option_text.length == 1) return OptionOutcome::invalid;
  const OptionRow* row = find_letter_option(option_text.chars[1]);
  return row != nullptr ? row->apply() : OptionOutcome::invalid;
}

}  // namespace

void apply_option() {
  OptionOutcome outcome = act_on_option();
  run_state.option_invalid = outcome != OptionOutcome::valid;
  if (outcome == OptionOutcome::invalid) report_invalid_option();
}

void parse_command_line(bool& stop) {
  stop = false;
  std::size_t count = pc::dos::argument_count();
  std::size_t next = 0;
  for (; next < count; ++next) {
    if (is_empty_argument(next)) continue;
    if (!is_option(next)) break;
    std::string_view argument = pc::dos::argument(next);
    assign(option_text, argument);
    option_text_cut = argument.size() > option_text.capacity;
    apply_option();
    if (run_state.option_invalid || configuration_mode_ran) stop = true;
  }
  run_state.file_list = names_from(next);
}
