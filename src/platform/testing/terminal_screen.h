// For tests: what a terminal shows after a stream of bytes. Printable
// characters overwrite the cell under the cursor, CR goes to the first
// column, LF to the next row, BS one column back; other bytes are ignored.
// The rows come back with their trailing blanks removed, joined by LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc::test {

inline std::string terminal_screen(std::string_view bytes) {
  std::vector<std::string> rows(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else if (c == '\b') {
      if (column > 0) --column;
    } else if (c >= ' ' && c <= '~') {
      std::string& line = rows[row];
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  std::string screen;
  for (std::string& line : rows) {
    line.erase(line.find_last_not_of(' ') + 1);
    screen += line + "\n";
  }
  while (screen.size() >= 2 && screen.ends_with("\n\n")) screen.pop_back();
  return screen;
}

}  // namespace pc::test
