// Carrying the settings block that rovatel -C saved in one program file into
// another: what an upgrade of the package does for /usr/bin/rovatel, so that
// the new version starts with the settings the old one had.
#pragma once

#include <string>

enum class CarryOutcome {
  carried,   // the new file holds the old one's settings now
  same,      // it held them already: left as it is
  no_block,  // the old file holds no settings block: nothing to carry
  refused,   // the old block fails the program's own checks: left out
  failed,    // a file could not be read or the new one not written
};

struct CarryResult {
  CarryOutcome outcome = CarryOutcome::failed;
  std::string message;  // one line for the user; "" when there is nothing to say
};

// Reads the saved part of the block behind the marker in `from`, checks it
// as the program checks its own settings, and writes it behind the marker in
// `to` (a new copy renamed over it, with its mode, owner and group).
CarryResult carry_settings(const std::string& from, const std::string& to);
