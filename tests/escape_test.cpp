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
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_bytes(out, c.bytes);
    EXPECT_EQ(out, c.json);
  }
}

TEST(escape, message_quotes) {
  EXPECT_EQ(quoted("a\"b\x01"), "\"a\\\"b\\x01\"");
  EXPECT_EQ(quoted(std::string(50, 'x'), 4), "\"xxxx\"...");
}

}  // namespace
