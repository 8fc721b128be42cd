// Ending a running sequence early, and the report line that tells the user
// why. Reports go to standard output whether verbose is on or not.
#pragma once

#include <cstdint>

#include "sequence/sequence_error.h"

// Thrown by fail_sequence and caught only by run_sequence, which sets its
// caller's failure flag: once it is thrown, no further character of the
// sequence is read and no further command runs.
struct SequenceEnded {
  SequenceError error;
};

// Writes what `error` asks for (for a syntax error the text up to the
// position and "<-" first) and ends the running sequence with its failure
// flag set. Never returns to its caller.
[[noreturn]] void fail_sequence(SequenceError error);

// Whether a progress message is open on standard output: a file's
// "<ROVATEL: NAME - " (or standard input's) that waits for its
// "transmitted>". The driver keeps it; a report written while a sequence
// runs between the data's lines ends it first.
inline bool progress_message_open = false;

// Ends an open progress message with CR LF, so that what follows starts on a
// line of its own.
void end_open_progress_message();

// Writes one report line: "<<< ROVATEL: ", the header of the code's range,
// its detail (for line_error, one text per receive error bit of
// `status_word`), " >>>" and CR LF, on a line of its own. A code above 50
// writes nothing.
void report_sequence_error(SequenceError error, std::uint16_t status_word);

// Why the line sequence that just ended failed, written after "Line
// sequence failed after line N of NAME: ": 'the device sent "error:20"'
// (the error text came, or a "q" text), '"ok" did not come within 20 s, the
// device sent "busy"' (a wait that ran out; "the device sent nothing" when
// it sent nothing), 'a receive error (Parity Error), the device sent ...'.
// The text shown is the device's last line (last_received_line).
void write_line_sequence_reason();
