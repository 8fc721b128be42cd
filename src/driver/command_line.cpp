#include "driver/command_line.h"

#include <string>
#include <string_view>

#include "config/save_configuration.h"
#include "driver/file_list.h"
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

// After an invalid option's line: an option that takes a value but was
// given none is told to write it right after the letter (with the argument
// that follows when that is its value: "-b 9600"), and one whose values are
// a set, what they are. `following` is the argument after it, "" for none.
void explain_invalid_option(std::string_view following) {
  const OptionRow* row = find_letter_option(option_text.chars[1]);
  if (row == nullptr || row->form.empty()) return;
  std::string_view name = row->name;
  bool without_value = option_text.length == name.size();
  if (without_value) {
    bool value_follows = row->reads_valid != nullptr && !following.empty() &&
                         following[0] != option_mark && row->reads_valid(following);
    std::string example = std::string(name) + std::string(value_follows ? following : row->form);
    pc::dos::write_stderr_line("write the value right after the letter: " + example);
    if (value_follows) return;
  }
  if (row->values.empty()) return;
  pc::dos::write_stderr_line(std::string(row->values_name) + " are " + std::string(row->values));
}

OptionOutcome act_on_option() {
  if (option_text.length == 1) return OptionOutcome::invalid;
  const OptionRow* row = find_letter_option(option_text.chars[1]);
  return row != nullptr ? row->apply() : OptionOutcome::invalid;
}

}  // namespace

OptionOutcome apply_option() {
  OptionOutcome outcome = act_on_option();
  run_state.option_invalid = outcome != OptionOutcome::valid;
  if (outcome == OptionOutcome::invalid) report_invalid_option();
  return outcome;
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
    if (apply_option() == OptionOutcome::invalid && option_text.length > 1) {
      explain_invalid_option(pc::dos::argument(next + 1));
    }
    if (run_state.option_invalid || configuration_mode_ran) stop = true;
  }
  run_state.file_list = names_from(next);
}

bool report_options_after_names() {
  bool found = false;
  const FileList& list = run_state.file_list;
  for (std::size_t i = list.next; i < list.end; ++i) {
    std::string_view name = pc::dos::argument(i);
    if (!reads_as_valid_option(name) || name_matches_a_file(name)) continue;
    pc::dos::write_stderr_line(std::string(name) +
                               " comes after the file names; options go before them");
    found = true;
  }
  return found;
}
