// The program's arguments on POSIX: the shell split them already.
#include "platform/host/command_line.h"

namespace pc::internal {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace pc::internal
