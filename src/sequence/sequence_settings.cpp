/*
 * Restores the sequence globals by assigning default-constructed structs, so match_timeout, for
 * example, returns to the 20 in its declaration.
 */
#include "sequence/sequence_settings.h"

#include "sequence/line_watch.h"
#include "sequence/match_text.h"
#include "sequence/sequence_reader.h"
#include "sequence/sequence_report.h"

void reset_sequence_state() {
  sequence_settings = SequenceSettings{};
  running_sequence = RunningSequence{};
  make_empty(quoted_text);
  make_empty(match_window);
  line_watch = LineWatch{};
  progress_message_open = false;
}
