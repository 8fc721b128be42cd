/*
 * Collects command lines from a script and turns each one into a call on the Remote. read_script
 * only gathers the lines; check_command tests one without a Remote, and run_command parses the
 * same text again to carry it out. Both split with split_word and decode with unescape, so a
 * change to the grammar has to be made in both.
 */
#include "remote_script.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "remote_commands.h"

namespace remote {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits "word rest" at the first blank.
std::pair<std::string, std::string> split_word(const std::string& line) {
  std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return {line, ""};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

}  // namespace

std::optional<std::string> unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A lone backslash at the end escapes nothing and is refused.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 's':
        out += ' ';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        // Digits past the end count as -1, so \x4 at the end of the text is refused; \x41 gives 4
        // * 16 + 1 = 65, 'A'.
        int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

bool parse_number(const std::string& text, long& value) {
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would fail a good number.
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  // Empty text also leaves end at the terminator, hence its own test.
  return !text.empty() && *end == '\0' && errno == 0 && value >= 0;
}

std::string check_command(const std::string& line) {
  auto [word, rest] = split_word(line);
  long n = 0;
  if (word == "send" || word == "expect") {
    if (!unescape(rest)) return "bad escape in: " + line;
    if (word == "expect" && rest.empty()) return "expect needs a text";
    return "";
  }
  if (word == "capture") {
    auto [path, tail] = split_word(rest);
    if (path.empty()) return "capture needs a file";
    if (tail.empty()) return "";
    // The text is all that follows "until ", blanks included; the path ends at its first blank.
    auto [until_word, text] = split_word(tail);
    if (until_word != "until" || text.empty() || !unescape(text)) return "bad capture: " + line;
    return "";
  }
  if (word == "sleep") return parse_number(rest, n) ? "" : "sleep needs milliseconds";
  if (word == "wait-close" || word == "drain") return rest.empty() ? "" : "no argument expected";
  return "unknown command: " + line;
}

int run_command(Remote& r, const std::string& line) {
  auto [word, rest] = split_word(line);
  // Dereferenced untested: only a line that check_command passed may come here.
  if (word == "send") return run_send(r, *unescape(rest));
  if (word == "expect") return run_expect(r, *unescape(rest));
  if (word == "sleep") {
    long ms = 0;
    parse_number(rest, ms);
    return run_sleep(r, ms);
  }
  if (word == "drain") return run_drain(r);
  if (word == "wait-close") return run_wait_close(r);
  // What remains is capture, as check_command refuses unknown words.
  auto [path, tail] = split_word(rest);
  std::optional<std::string> until;
  if (!tail.empty()) until = unescape(split_word(tail).second);
  return run_capture(r, path, until);
}

bool read_script(const std::string& path, std::vector<std::string>& commands) {
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    // getline leaves the '\r' of a CRLF ending, which would become part of the command.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    // Trailing blanks stay, as they may belong to a TEXT.
    commands.push_back(line.substr(start));
  }
  return true;
}

}  // namespace remote
