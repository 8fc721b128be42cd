// A run trace as tests read it back: one record per line, "T_US KIND
// FIELDS...", the heading and empty lines left out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pc::test {

struct TraceLine {
  long long time_us = 0;
  std::string kind;
  std::vector<std::string> fields;
  std::string rest;  // everything after the kind, as written
};

std::vector<TraceLine> read_trace(const std::filesystem::path& path);

// The bytes of every line of `kind` (TX or RX), in the order of the trace.
std::string trace_bytes(const std::vector<TraceLine>& lines, const std::string& kind);

}  // namespace pc::test
