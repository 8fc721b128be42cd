/*
 * Builds Windows input records by hand and checks the byte codes that pc_codes_of appends for
 * them, so no real console is needed. Each table row pairs a record with its expected codes, and
 * the parameterized test runs it against a fresh queue, checking the return value as well as the
 * bytes. Characters are expected as one byte per repeat, function and cursor keys as 0 and a
 * second byte. A separate test feeds a record that is no key event at all.
 */
#include "platform/host/win32/console_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

INPUT_RECORD key(WORD virtual_key, wchar_t c, bool down = true, WORD repeat = 1) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  r.Event.KeyEvent.wRepeatCount = repeat;
  r.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  r.Event.KeyEvent.uChar.UnicodeChar = c;
  return r;
}

struct KeyCase {
  const char* name;
  INPUT_RECORD record;
  std::vector<std::uint8_t> codes;  // empty: the event gives none
};

class ConsoleKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ConsoleKeys, GiveThePcCodes) {
  std::deque<std::uint8_t> pending;
  bool gave = pc::internal::pc_codes_of(GetParam().record, pending);
  // The return value must agree with the queue: a row with an empty list, such as a key released,
  // expects false and no bytes.
  EXPECT_EQ(gave, !GetParam().codes.empty());
  EXPECT_EQ(std::vector<std::uint8_t>(pending.begin(), pending.end()), GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleKeys,
    ::testing::Values(
        KeyCase{"letter", key('A', L'a'), {'a'}}, KeyCase{"enter", key(VK_RETURN, L'\r'), {13}},
        KeyCase{"backspace", key(VK_BACK, L'\b'), {8}}, KeyCase{"tab", key(VK_TAB, L'\t'), {9}},
        KeyCase{"escape_with_its_character", key(VK_ESCAPE, 27), {27}},
        KeyCase{"escape_without_a_character", key(VK_ESCAPE, 0), {27}},
        KeyCase{"f1", key(VK_F1, 0), {0, 59}}, KeyCase{"f12", key(VK_F12, 0), {0, 134}},
        KeyCase{"up", key(VK_UP, 0), {0, 72}}, KeyCase{"home", key(VK_HOME, 0), {0, 71}},
        KeyCase{"delete", key(VK_DELETE, 0), {0, 83}},
        KeyCase{"held_down_three_times", key('X', L'x', true, 3), {'x', 'x', 'x'}},
        KeyCase{"released", key('A', L'a', false), {}},
        KeyCase{"shift_alone", key(VK_SHIFT, 0), {}},
        KeyCase{"beyond_one_byte", key('A', L'\u20AC'), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleKeyEvents, OtherEventsGiveNoKey) {
  INPUT_RECORD resize{};
  resize.EventType = WINDOW_BUFFER_SIZE_EVENT;
  std::deque<std::uint8_t> pending;
  EXPECT_FALSE(pc::internal::pc_codes_of(resize, pending));
  EXPECT_TRUE(pending.empty());
}

}  // namespace
