#include <gtest/gtest.h>

#include <string>

#include "escape.h"

namespace {

TEST(escape, utf8_validation_follows_the_standard) {
  struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain 123", true},
      {"caf\xc3\xa9", true},                  // 2-byte
      {"\xe2\x82\xac", true},                  // 3-byte
      {"\xf0\x9f\x8c\xb3", true},              // 4-byte
      {"\xf4\x8f\xbf\xbf", true},              // U+10FFFF, the last code point
      {"\xf4\x90\x80\x80", false},             // past U+10FFFF
      {"\xc3", false},                         // cut short
      {"\xe2\x82", false},                     // cut short
      {"\x80", false},                         // lone continuation byte
      {"\xc0\xaf", false},                     // overlong
      {"\xe0\x80\xaf", false},                 // overlong
      {"\xf0\x80\x80\xaf", false},             // overlong
      {"\xed\xa0\x80", false},                 // a UTF-16 surrogate
      {"\xc3\x28", false},                     // bad continuation
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(escape, json_strings_and_hex_objects) {
  struct {
    std::string bytes;
    std::string json;
  } cases[] = {
      {"123", "\"123\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\x01\n\t", "\"\\u0001\\n\\t\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {std::string("\xff\x00z", 3), "{\"hex\":\"ff007a\"}"},
      // The characters that act on a display, as \u sequences; their
      // neighbours as they stand.
      {"a\x7f", "\"a\\u007f\""},
      {"\xc2\x80\xc2\x9b[2J\xc2\x9f", "\"\\u0080\\u009b[2J\\u009f\""},
      {"\xc2\xa0", "\"\xc2\xa0\""},  // U+00A0, past C1
      {"1\xe2\x80\xaa" "2\xe2\x80\xae" "3", "\"1\\u202a2\\u202e3\""},
      {"\xe2\x80\xa9\xe2\x80\xaf", "\"\xe2\x80\xa9\xe2\x80\xaf\""},  // U+2029, U+202F: not overrides
      {"\xe2\x81\xa6" "x\xe2\x81\xa9", "\"\\u2066x\\u2069\""},
      {"\xe2\x81\xa5\xe2\x81\xaa", "\"\xe2\x81\xa5\xe2\x81\xaa\""},  // U+2065, U+206A
      {"\x1b]52;c;aGk=\x07", "\"\\u001b]52;c;aGk=\\u0007\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_bytes(out, c.bytes);
    EXPECT_EQ(out, c.json);
  }
}

TEST(escape, text_for_a_terminal_escapes_every_byte_of_a_control_and_keeps_printable_text) {
  struct {
    std::string text;
    std::string safe;
  } cases[] = {
      {"", ""},
      {"dir/12345", "dir/12345"},
      {"a \"b\" \\x41", "a \"b\" \\x41"},                 // quotes and backslashes stand
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\xb3", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\xb3"},
      {"\x1b[2J", "\\x1b[2J"},
      {"\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\x07"},
      {"a\bb\rc\nd\te", "a\\x08b\\x0dc\\x0ad\\x09e"},
      {"x\x7f", "x\\x7f"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                     // C1 CSI in UTF-8
      {"\x9b" "2J", "\\x9b2J"},                                // C1 CSI as a raw byte
      {"\xc2\xa0", "\xc2\xa0"},
      {"1\xe2\x80\xae" "2", "1\\xe2\\x80\\xae2"},               // U+202E
      {"\xe2\x81\xa6" "2", "\\xe2\\x81\\xa62"},                 // U+2066
      {"\xe2\x80\xaf", "\xe2\x80\xaf"},                       // U+202F, no override
      {"\xff\xc3", "\\xff\\xc3"},                              // no character at all
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_safe(c.text), c.safe) << testing::PrintToString(c.text);
    EXPECT_EQ(needs_terminal_escape(c.text), c.safe != c.text) << testing::PrintToString(c.text);
  }
}

TEST(escape, message_quotes) {
  EXPECT_EQ(quoted("a\"b\x01"), "\"a\\\"b\\x01\"");
  EXPECT_EQ(quoted(std::string(50, 'x'), 4), "\"xxxx\"...");
}

}  // namespace
