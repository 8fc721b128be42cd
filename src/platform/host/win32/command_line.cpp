// The program's arguments on Windows, from the process's command line
// (GetCommandLineW): the C runtime's argv would take the quotes out of a
// sequence that a batch file gives as -c"ATZ"rm"OK", and it is in the ANSI
// code page, which cannot hold every file name.
#include "platform/host/command_line.h"

#include <windows.h>

#include "platform/lines/win32/system_text.h"

namespace pc::internal {

namespace {

bool is_blank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

std::size_t skip_blanks(std::wstring_view line, std::size_t at) {
  while (at < line.size() && is_blank(line[at])) ++at;
  return at;
}

// The program's name: quoted to the next quote, or to the first blank.
std::size_t after_program_name(std::wstring_view line) {
  if (!line.empty() && line[0] == L'"') {
    std::size_t end = line.find(L'"', 1);
    return end == std::wstring_view::npos ? line.size() : end + 1;
  }
  std::size_t at = 0;
  while (at < line.size() && !is_blank(line[at])) ++at;
  return at;
}

// Whether every quote of a word has an odd run of backslashes before it:
// the word of a caller that built the line from a list of arguments
// (Windows' escapes: wine started from Linux, CreateProcess callers). A
// sequence typed into a batch file always has a bare quote, the one that
// opens its first string.
bool every_quote_escaped(std::wstring_view word) {
  bool any_quote = false;
  std::size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'"') {
      if (backslashes % 2 == 0) return false;
      any_quote = true;
    }
    backslashes = c == L'\\' ? backslashes + 1 : 0;
  }
  return any_quote;
}

// Any other word, by Windows' rules of quotes and backslashes.
std::size_t take_quoted_word(std::wstring_view line, std::size_t at, std::wstring& word) {
  bool quoted = false;
  while (at < line.size() && (quoted || !is_blank(line[at]))) {
    std::size_t backslashes = 0;
    while (at < line.size() && line[at] == L'\\') ++backslashes, ++at;
    if (at < line.size() && line[at] == L'"') {
      word.append(backslashes / 2, L'\\');
      if (backslashes % 2 == 1) {
        word += L'"';
      } else if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
        word += L'"';  // "" inside quotes: one quote, still quoted
        ++at;
      } else {
        quoted = !quoted;
      }
      ++at;
    } else {
      word.append(backslashes, L'\\');
      if (at < line.size() && (quoted || !is_blank(line[at]))) word += line[at++];
    }
  }
  return at;
}

// An option: every character to the next blank or tab, as typed, unless
// its quotes are all escaped (then Windows' rules take the escapes off).
std::size_t take_option(std::wstring_view line, std::size_t at, std::wstring& word) {
  std::size_t end = at;
  while (end < line.size() && !is_blank(line[end])) ++end;
  std::wstring_view typed = line.substr(at, end - at);
  if (every_quote_escaped(typed)) {
    take_quoted_word(typed, 0, word);
  } else {
    word = typed;
  }
  return end;
}

}  // namespace

std::vector<std::string> words_of_command_line(std::wstring_view line) {
  std::vector<std::string> words;
  std::size_t at = skip_blanks(line, after_program_name(line));
  while (at < line.size()) {
    std::wstring word;
    at = line[at] == L'-' ? take_option(line, at, word) : take_quoted_word(line, at, word);
    words.push_back(utf8_of(word));
    at = skip_blanks(line, at);
  }
  return words;
}

std::vector<std::string> program_arguments(int /*argc*/, char** /*argv*/) {
  return words_of_command_line(GetCommandLineW());
}

}  // namespace pc::internal
