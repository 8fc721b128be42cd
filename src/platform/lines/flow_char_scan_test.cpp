// The look for the last XON or XOFF among the bytes a backend holds: where
// it stands as bytes come and go, and with the data bits of the frame.
#include "platform/lines/flow_char_scan.h"

#include <gtest/gtest.h>

#include <deque>
#include <string_view>

namespace pc {
namespace {

void push(std::deque<ReceivedByte>& queue, std::string_view bytes) {
  for (char c : bytes) queue.push_back(ReceivedByte{static_cast<std::uint8_t>(c), 0});
}

void take(std::deque<ReceivedByte>& queue, FlowCharScan& scan, int count) {
  for (int k = 0; k < count; ++k) {
    queue.pop_front();
    scan.took_front();
  }
}

TEST(FlowCharScan, CountsUpToTheLastXonOrXoffAsBytesComeAndGo) {
  std::deque<ReceivedByte> queue;
  FlowCharScan scan;
  EXPECT_EQ(scan.bytes_through_last(queue, 0xFF), 0u);
  push(queue, "abc");
  EXPECT_EQ(scan.bytes_through_last(queue, 0xFF), 0u);
  push(queue,
       "\x13"
       "de\x11"
       "f");
  EXPECT_EQ(scan.bytes_through_last(queue, 0xFF), 7u);  // "abc", XOFF, "de", XON
  take(queue, scan, 5);
  EXPECT_EQ(scan.bytes_through_last(queue, 0xFF), 2u);  // "e", XON
  take(queue, scan, 2);
  EXPECT_EQ(scan.bytes_through_last(queue, 0xFF), 0u);  // "f" alone
  push(queue, "g\x13");
  EXPECT_EQ(scan.bytes_through_last(queue, 0xFF), 3u);
  queue.clear();
  scan.queue_cleared();
  EXPECT_EQ(scan.bytes_through_last(queue, 0xFF), 0u);
}

// 93h is an XOFF in a 7-bit frame and plain data in an 8-bit one; a change
// of the data bits looks at every byte waiting again.
TEST(FlowCharScan, ComparesOnTheFramesDataBits) {
  std::deque<ReceivedByte> queue;
  FlowCharScan scan;
  push(queue,
       "ab\x93"
       "c");
  EXPECT_EQ(scan.bytes_through_last(queue, 0xFF), 0u);
  EXPECT_EQ(scan.bytes_through_last(queue, 0x7F), 3u);
  take(queue, scan, 1);
  EXPECT_EQ(scan.bytes_through_last(queue, 0x7F), 2u);
  EXPECT_EQ(scan.bytes_through_last(queue, 0xFF), 0u);
}

}  // namespace
}  // namespace pc
