/*
 * Reads a run trace into records and rebuilds the bytes of one kind from their fields. A file that
 * can't be opened gives no records.
 */
#include "platform/testing/trace_file.h"

#include <fstream>
#include <sstream>

namespace pc::test {

std::vector<TraceLine> read_trace(const std::filesystem::path& path) {
  std::vector<TraceLine> lines;
  std::ifstream file(path);
  std::string text;
  while (std::getline(file, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream words(text);
    TraceLine line;
    words >> line.time_us >> line.kind;
    std::getline(words, line.rest);
    // Drops just the blank that separates the kind from the rest; further blanks are kept.
    if (!line.rest.empty()) line.rest.erase(0, 1);
    std::istringstream fields(line.rest);
    for (std::string field; fields >> field;) line.fields.push_back(field);
    lines.push_back(line);
  }
  return lines;
}

// A TX or RX line: "N SPAN_US HH HH ... |text|".
std::string trace_bytes(const std::vector<TraceLine>& lines, const std::string& kind) {
  std::string bytes;
  for (const TraceLine& line : lines) {
    if (line.kind != kind) continue;
    std::size_t count = std::stoul(line.fields[0]);
    // The count keeps the loop off the |text| part: "2 174 4F 4B |OK|" gives the bytes "OK".
    for (std::size_t i = 0; i < count; ++i) {
      bytes += static_cast<char>(std::stoi(line.fields[2 + i], nullptr, 16));
    }
  }
  return bytes;
}

}  // namespace pc::test
