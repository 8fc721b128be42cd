// rovatel-carry-settings OLD NEW: the package's upgrade carries the settings
// saved with rovatel -C in the program file it replaces (kept as OLD) into
// the new program file NEW. Says what it did on stderr; exit status 0 when
// the settings are carried or there were none to carry, 2 when the old
// block was refused, 1 when a file could not be read or written.
#include <cstdio>
#include <string>

#include "carry_settings.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rovatel-carry-settings OLD-PROGRAM-FILE NEW-PROGRAM-FILE\n");
    return 1;
  }
  CarryResult r = carry_settings(argv[1], argv[2]);
  if (!r.message.empty()) std::fprintf(stderr, "%s\n", r.message.c_str());
  switch (r.outcome) {
    case CarryOutcome::carried:
    case CarryOutcome::same:
    case CarryOutcome::no_block:
      return 0;
    case CarryOutcome::refused:
      return 2;
    case CarryOutcome::failed:
      break;
  }
  return 1;
}
