// The program's arguments, for DOS's argument services.
#pragma once

#include <string>
#include <vector>

namespace pc::internal {

void set_arguments(std::vector<std::string> arguments);

}  // namespace pc::internal
