#include "platform/lines/tty/mark_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::ReceivedByte;

TEST(MarkDecoder, DecodesMarksBreaksAndEscapedFF) {
  struct Case {
    std::string raw;
    char parity;
    std::vector<ReceivedByte> bytes;
  };
  using pc::lsr_break;
  using pc::lsr_framing_error;
  using pc::lsr_parity_error;
  const std::vector<Case> cases = {
      {"A", 'N', {{'A', 0}}},
      {std::string("\xff\xff", 2), 'N', {{0xFF, 0}}},
      {std::string("\xff\x00\x00", 3), 'E', {{0, lsr_break}}},
      {std::string("\xff\x00Q", 3), 'E', {{'Q', lsr_parity_error}}},
      {std::string("\xff\x00Q", 3), 'N', {{'Q', lsr_framing_error}}},
      {std::string("a\xff\x00\xff\xff\xff", 6),
       'O',
       {{'a', 0}, {0xFF, lsr_parity_error}, {0xFF, 0}}},
      {std::string("\xffZ", 2), 'N', {{0xFF, 0}, {'Z', 0}}},  // not a mark: both as they are
  };
  for (const Case& c : cases) {
    pc::internal::MarkDecoder decoder;
    decoder.marked_error = c.parity == 'N' ? lsr_framing_error : lsr_parity_error;
    std::vector<ReceivedByte> got;
    for (char raw : c.raw) {
      ReceivedByte out[2];
      int n = decoder.feed(static_cast<std::uint8_t>(raw), out);
      got.insert(got.end(), out, out + n);
    }
    ASSERT_EQ(got.size(), c.bytes.size()) << c.raw;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].value, c.bytes[i].value) << c.raw << " #" << i;
      EXPECT_EQ(got[i].errors, c.bytes[i].errors) << c.raw << " #" << i;
    }
  }
}

}  // namespace
