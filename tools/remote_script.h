// rovatel-remote's script language: one command a line (or an argument),
// send TEXT, expect TEXT, capture FILE [until TEXT], sleep MS, drain and
// wait-close; TEXT takes \r \n \t \s (blank) \\ and \xHH.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "remote_line.h"
#include "replay_plan.h"

namespace remote {

// TEXT with its escapes resolved, or nothing for a bad escape.
std::optional<std::string> unescape(const std::string& text);
// Bytes for messages: printable ASCII as it is, the rest (and \) as \xHH.
using replay::printable;

// A whole number >= 0, all of `text`.
bool parse_number(const std::string& text, long& value);

// Checks a command without running it; returns an error text or "".
std::string check_command(const std::string& line);
// Runs a checked command; 0 when done, else the exit status.
int run_command(Remote& r, const std::string& line);

// Appends the commands of a script file: one a line, blank lines and those
// that start with '#' skipped; false when the file can't be read.
bool read_script(const std::string& path, std::vector<std::string>& commands);

}  // namespace remote
