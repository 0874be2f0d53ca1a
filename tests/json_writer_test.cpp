/*
 * Runs small sequences of calls through json_writer and compares the whole text each one leaves
 * with the exact JSON expected. One loop gives each table entry a string and a writer of its own,
 * so no comma or nesting state passes from case to case. The callbacks write no separators
 * themselves: the commas and colons in the expected text have to come from the writer.
 */
#include "json_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

struct writer_case {
  const char* name;
  std::function<void(json_writer&)> write;
  const char* expected;
};

TEST(json_writer, commas_nesting_and_values) {
  const writer_case cases[] = {
      {"empty object", [](json_writer& j) { j.begin_object().end_object(); }, "{}"},
      {"empty array in an object",
       [](json_writer& j) { j.begin_object().key("a").begin_array().end_array().end_object(); }, "{\"a\":[]}"},
      {"fields of every type",
       [](json_writer& j) {
         // 18446744073709551615 is the largest std::uint64_t; passed through a signed 64-bit type
         // it would come out as -1.
         j.begin_object().field("n", -3).field("u", std::uint64_t{18446744073709551615u}).field("b", false);
         j.field("s", "x").key("z").null().end_object();
       },
       "{\"n\":-3,\"u\":18446744073709551615,\"b\":false,\"s\":\"x\",\"z\":null}"},
      {"arrays of objects",
       [](json_writer& j) {
         j.begin_array();
         for (int i = 0; i < 3; ++i) j.begin_object().field("i", i).end_object();
         j.end_array();
       },
       "[{\"i\":0},{\"i\":1},{\"i\":2}]"},
      {"nested arrays",
       [](json_writer& j) {
         // The empty inner array still counts as an element, so the 3 after it needs a comma.
         j.begin_array().begin_array().number(1).number(2).end_array().begin_array().end_array().number(3).end_array();
       },
       "[[1,2],[],3]"},
      {"raw after a key and in an array",
       [](json_writer& j) { j.begin_object().key("r").raw("1.50").key("l").begin_array().raw("{}").raw("2").end_array().end_object(); },
       "{\"r\":1.50,\"l\":[{},2]}"},
      {"bytes: quotes, controls, invalid UTF-8",
       [](json_writer& j) { j.begin_array().bytes("a\"b\\").bytes(std::string("\x01", 1)).bytes("\xff").end_array(); },
       "[\"a\\\"b\\\\\",\"\\u0001\",{\"hex\":\"ff\"}]"},
      {"two values at the top level", [](json_writer& j) { j.number(1).number(2); }, "1,2"},
      {"fixed decimals after a key and in an array",
       [](json_writer& j) {
         j.begin_object().key("s").fixed(0.25, 6).key("l").begin_array().fixed(12.3456789, 3).fixed(7, 0);
         // No exponent may appear: 0.0000004 rounds to 0.000000 at six decimals, and 1e20 is
         // written out in all its 21 digits.
         j.fixed(-1.5, 1).fixed(0.0000004, 6).fixed(1e20, 1).end_array().end_object();
       },
       "{\"s\":0.250000,\"l\":[12.346,7,-1.5,0.000000,100000000000000000000.0]}"},
      {"extreme integers",
       [](json_writer& j) {
         // INT64_MIN has no positive counterpart in 64 bits, so negating it before taking its
         // digits would overflow.
         j.begin_array().number(std::int64_t{INT64_MIN}).number(std::int32_t{-1}).number(0).end_array();
       },
       "[-9223372036854775808,-1,0]"},
      {"none as null, zero and above as numbers",
       [](json_writer& j) {
         j.begin_object().key("a").number_or_null(-1).key("b").number_or_null(0);
         j.key("c").number_or_null(INT64_MIN).key("d").number_or_null(2147483647).end_object();
       },
       "{\"a\":null,\"b\":0,\"c\":null,\"d\":2147483647}"},
      {"fixed digits: rounded, padded, none",
       [](json_writer& j) {
         // -1.25 is exact in binary and lies halfway between -1.2 and -1.3; the expected text
         // takes the even digit, -1.2.
         j.begin_array().fixed(2.0 / 3.0, 4).fixed(0.5, 2).fixed(19.0, 4).fixed(0.0, 0).fixed(-1.25, 1).end_array();
       },
       "[0.6667,0.50,19.0000,0,-1.2]"},
      {"fixed digits of a value longer than a small buffer",
       [](json_writer& j) { j.begin_array().fixed(1e70, 1).number(1).end_array(); },
       "[10000000000000000725314363815292351261583744096465219555182101554790400.0,1]"},
      {"arrays of numbers, empty and in an object",
       [](json_writer& j) {
         j.begin_object().key("e").numbers(std::vector<int>{}).key("l").numbers(std::vector<std::uint64_t>{3, 0, 7});
         j.field("n", 1).end_object();
       },
       "{\"e\":[],\"l\":[3,0,7],\"n\":1}"},
  };
  for (const writer_case& c : cases) {
    // The string starts non-empty: the writer must append after the "<", neither clearing it nor
    // taking it for an earlier value that needs a comma.
    std::string text = "<";
    json_writer j(text);
    c.write(j);
    EXPECT_EQ(text, std::string("<") + c.expected) << c.name;
  }
}

}  // namespace
