// The program's arguments as the host system hands them over: on POSIX the
// shell's argv as it is (host/command_line.cpp); on Windows the process's
// command line split by ROVATEL's own rule (host/win32/command_line.cpp),
// since there no shell splits it and a batch file passes it as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc::internal {

// The arguments after the program's name.
std::vector<std::string> program_arguments(int argc, char** argv);

// Windows: the words of a command line after the program's name. An option
// (a word that begins with "-") runs to the next blank or tab as typed,
// quotes and backslashes included, as the DOS program took it: a batch
// file's -c"ATZ"rm"OK" keeps its quotes; one whose quotes all have Windows'
// escapes (-c\"ATZ\", from a caller that built the line from a list) has
// them taken off. Any other word (a name, or an
// argument a caller quoted whole) follows Windows' rules: quotes group
// blanks and are taken off, 2n backslashes before a quote are n, 2n+1 are
// n and a quote kept. Given as UTF-8.
std::vector<std::string> words_of_command_line(std::wstring_view line);

}  // namespace pc::internal
