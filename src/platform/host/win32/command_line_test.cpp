// The words of a Windows command line: options as a batch file types them,
// names and whole-quoted arguments by Windows' rules.
#include "platform/host/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CommandLineCase {
  const wchar_t* line;
  std::vector<std::string> words;
};

class CommandLineWords : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineWords, AreTheArgumentsTheRunSees) {
  EXPECT_EQ(pc::internal::words_of_command_line(GetParam().line), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CommandLineWords,
    testing::Values(
        // A batch file's sequence keeps its quotes and backslashes.
        CommandLineCase{LR"(rovatel.exe -v -c"ATZ"rm"OK" -d"\004"m"BYE" JOB.NC)",
                        {"-v", R"(-c"ATZ"rm"OK")", R"(-d"\004"m"BYE")", "JOB.NC"}},
        CommandLineCase{LR"(rovatel -cd"C:\\" A.TXT)", {R"(-cd"C:\\")", "A.TXT"}},
        // A blank ends an option, as it did for the DOS program; a tab too.
        CommandLineCase{L"rovatel  -b2400\t-fX   A.TXT  ", {"-b2400", "-fX", "A.TXT"}},
        // A name with blanks is quoted, the quotes taken off.
        CommandLineCase{LR"("C:\Program Files\rovatel.exe" "My Jobs\part 1.nc" B.NC)",
                        {R"(My Jobs\part 1.nc)", "B.NC"}},
        CommandLineCase{LR"(rovatel C:\jobs\*.nc)", {R"(C:\jobs\*.nc)"}},
        // An argument quoted whole by a caller that builds the line from a
        // list (wine from Linux, CreateProcess callers): Windows' escapes.
        CommandLineCase{LR"(rovatel "-c\"HELLO\"rM005m\"READY>\"" A.TXT)",
                        {R"(-c"HELLO"rM005m"READY>")", "A.TXT"}},
        CommandLineCase{LR"(rovatel -c\"HELLO\"rm\"a\\\"b\" -d\"\004\")",
                        {R"(-c"HELLO"rm"a\"b")", R"(-d"\004")"}},
        CommandLineCase{LR"(rovatel "a\\\"b" "c\\" "d""e")", {R"(a\"b)", R"(c\)", R"(d"e)"}},
        // Names in any script, not only the ANSI code page's.
        CommandLineCase{L"rovatel \u00c4RGER.NC \u5de5\u7a0b.NC",
                        {"\xc3\x84RGER.NC", "\xe5\xb7\xa5\xe7\xa8\x8b.NC"}},
        CommandLineCase{L"rovatel.exe", {}}, CommandLineCase{L"\"rovatel.exe\"   ", {}}));

}  // namespace
