/*
 * Answers a command line of exactly one argument through the option table's matching row.
 */
#include "driver/help.h"

#include "driver/option_table.h"
#include "platform/dos_services.h"

bool answer_lone_question() {
  if (pc::dos::argument_count() != 1) return false;
  const OptionRow* row = find_lone_option(pc::dos::argument(0));
  if (row == nullptr) return false;
  row->answer();
  return true;
}
