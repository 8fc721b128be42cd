// The live line's words (see platform/status_line.h for the whole line):
// the hold's part and the width rule that joins it to the progress part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::internal {

// "held by XOFF 0:12": `phrase` after `held_ns` of the hold.
std::string held_text(std::string_view phrase, std::int64_t held_ns);

// The one line shown for the progress part `live` ("" while none is shown),
// the hold's part `held` ("": no hold) and its subject (the file's name;
// "": none), in `room` columns: the width rule of platform/status_line.h.
std::string live_line_shown(std::string_view live, std::string_view subject, std::string_view held,
                            std::size_t room);

// The line `line` as it is drawn behind standard output's open line `open`:
// when `open` ends with the line's name and " - " (a "-v" progress message,
// "<ROVATEL: big.nc - "), without the name and its ": ", so that the name
// is on the screen once.
std::string_view without_repeated_name(std::string_view open, std::string_view line);

}  // namespace pc::internal
