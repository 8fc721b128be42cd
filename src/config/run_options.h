// The options of this run that the settings block does not keep: set by the
// command line, read wherever the run's output depends on them.
#pragma once

struct RunOptions {
  // -v: the progress messages, and every character the sequences receive
  // echoed on standard output (as the sequence command e does).
  bool verbose = false;
};

inline RunOptions run_options;
