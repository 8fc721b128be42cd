// The arguments that followed the program's name, one by one as the shell
// passed them.
#include "platform/host/program_arguments.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_services.h"

namespace pc::internal {
namespace {

std::vector<std::string>& argument_list() {
  static std::vector<std::string> a;
  return a;
}

}  // namespace

void set_arguments(std::vector<std::string> arguments) {
  argument_list() = std::move(arguments);
}

}  // namespace pc::internal

namespace pc::dos {

std::size_t argument_count() {
  return internal::argument_list().size();
}

std::string_view argument(std::size_t index) {
  const auto& arguments = internal::argument_list();
  return index < arguments.size() ? std::string_view(arguments[index]) : std::string_view{};
}

}  // namespace pc::dos
