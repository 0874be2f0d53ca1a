#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_rules.h"

namespace {

// A key's view: whether it is a number, and its digits past leading zeros.
TEST(key_views, tell_numbers_and_their_digits) {
  struct view_case {
    std::string key;
    bool decimal;
    std::string digits;
  };
  const std::vector<view_case> cases = {
      {"", false, ""},       {"0", true, ""},       {"000", true, ""},       {"7", true, "7"},
      {"007", true, "7"},    {"1234567890", true, "1234567890"},              {"0001234567890123", true, "1234567890123"},
      {"00a", false, ""},    {"12a", false, ""},    {"a12", false, ""},      {"1 ", false, ""},
      {" 1", false, ""},     {"-1", false, ""},     {"+1", false, ""},       {"0/", false, ""},
      {"9:", false, ""},     {std::string("1\x80", 2), false, ""},
      // Eight bytes and more, taken a word at a time: a byte just outside
      // the digits in each place, bytes whose low half is a digit, a byte
      // that would carry into the next.
      {"12345678", true, "12345678"},     {"0000000000000000", true, ""},
      {"00000000012345678", true, "12345678"},                {"1234567*", false, ""},
      {"*2345678", false, ""},            {"123:5678", false, ""}, {"1234/678", false, ""},
      {"12345678?", false, ""},           {"123456789012345a", false, ""},
      {"1234\xb5" "678", false, ""},       {"1234567\xff" "1", false, ""},
      {"\xfa" "2345678", false, ""},       {"1 345678", false, ""}, {"\x10" "2345678", false, ""},
  };
  for (const view_case& c : cases) {
    key_view v = view_of(c.key);
    EXPECT_EQ(v.decimal, c.decimal) << '"' << c.key << '"';
    EXPECT_EQ(v.digits, c.digits) << '"' << c.key << '"';
    EXPECT_EQ(v.bytes, c.key);
    EXPECT_EQ(v.bytes.data(), c.key.data()) << "a view into the key itself";
    EXPECT_EQ(is_decimal(c.key), c.decimal) << '"' << c.key << '"';
  }
}

// Each pair in both orders and both ways round: views worked out once
// compare as the keys themselves do.
TEST(key_views, compare_as_the_keys_do_in_both_orders) {
  struct pair_case {
    std::string a, b;
    int bytes, numeric;  // a against b
  };
  const std::vector<pair_case> cases = {
      {"9", "10", 1, -1},           {"99", "100", 1, -1},        {"10", "9", -1, 1},
      {"123456789", "1234567890", -1, -1}, {"2", "1234567890", 1, -1},
      {"007", "7", -1, 0},          {"0", "000", -1, 0},         {"010", "9", -1, 1},
      {"5", "5", 0, 0},             {"", "0", -1, -1},           {"a", "10", 1, 1},
      {"1a", "9", -1, -1},          {"b", "ab", 1, 1},           {"abc", "abd", -1, -1},
      {std::string("\x80", 1), "z", 1, 1},                       {"10", "1a", -1, -1},
      // Eight bytes and more, where the first eight compare as one word:
      // a difference in them, after them, a prefix, a byte above 0x7f.
      {"12345678", "12345679", -1, -1},      {"1234567890", "1234567899", -1, -1},
      {"9876543210", "1234567890", 1, 1},    {"123456789", "12345678", 1, 1},
      {"99999999", "100000000", 1, -1},      {"00001234567890", "1234567891", -1, -1},
      {"00009999999999", "1000000000", -1, 1}, {"000000001", "1", -1, 0},
      {"123456789012345678901", "123456789012345678902", -1, -1},
      {"abcdefghij", "abcdefgh", 1, 1},      {"abcdefgh\x80", "abcdefgh\x7f", 1, 1},
      {"\x80" "bcdefgh", "abcdefghi", 1, 1},  {"a\xff\xfe\xc3\x28xyz", "a\xc3\xa9xyzuvw", 1, 1},
  };
  for (const pair_case& c : cases) {
    key_view a = view_of(c.a), b = view_of(c.b);
    EXPECT_EQ(compare_views(key_order::bytes, a, b), c.bytes) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_views(key_order::bytes, b, a), -c.bytes) << c.b << " vs " << c.a;
    EXPECT_EQ(compare_views(key_order::numeric, a, b), c.numeric) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_views(key_order::numeric, b, a), -c.numeric) << c.b << " vs " << c.a;
    EXPECT_EQ(compare_keys(key_order::bytes, c.a, c.b), c.bytes) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_keys(key_order::numeric, c.a, c.b), c.numeric) << c.a << " vs " << c.b;
  }
}

}  // namespace
