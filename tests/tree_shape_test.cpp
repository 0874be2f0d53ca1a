/*
 * Checks the exact JSON text that write_first_difference emits for the first place where two tree
 * shapes part. Each table row pairs a shape_difference, usually built by at, with the two event
 * lists it refers to and the text expected. The loop writes each row inside an array and compares
 * the whole string.
 */
#include "tree_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_writer.h"
#include "tree_fixture.h"

namespace {

// diff --json's first_difference on each kind of side: a node (its path
// on this side only), a link not followed, a walk that has ended.
struct difference_case {
  const char* name;
  shape_difference first;
  std::vector<shape_event> here, there;
  const char* expected;
};

// An empty node alone does not say why a side has none; the event lists do. With k = 1, {root,
// link} has an entry there and gives link_to 99, while {root} has ended and gives null.
shape_difference at(std::size_t k, std::vector<std::int32_t> path, const std::optional<btree_node>& here,
                    const std::optional<btree_node>& there) {
  shape_difference d;
  d.any = true;
  d.k = k;
  d.path = std::move(path);
  d.here_node = here;
  d.there_node = there;
  return d;
}

TEST(first_difference_json, each_kind_of_side) {
  // Digit keys of different lengths and a key that is not UTF-8.
  btree_node inner = make_node({{"10", "9"}, slots({1, 2, 3}), {}});
  // Only slots 0 and 2 are set, so the JSON has [0,2] and leaves out their targets 4 and 6.
  btree_node leaf = make_node({{"10", "\xff"}, {{0, 4}, {2, 6}}, {}});
  const shape_event root{0, NO_NODE, 1}, three{3, NO_NODE, 2}, five{5, NO_NODE, 3}, link{-1, 99, 4};
  const difference_case cases[] = {
      {"a node on each side", at(1, {0, 3}, inner, leaf), {root, three}, {root, five},
       "{\"here\":{\"node\":3,\"path\":[0,3],\"keys\":[\"10\",\"9\"],\"slots\":[0,1,2]},"
       "\"there\":{\"node\":5,\"keys\":[\"10\",{\"hex\":\"ff\"}],\"slots\":[0,2]}}"},
      {"a link not followed here", at(1, {0}, std::nullopt, leaf), {root, link}, {root, five},
       "{\"here\":{\"node\":null,\"link_to\":99,\"path\":[0]},"
       "\"there\":{\"node\":5,\"keys\":[\"10\",{\"hex\":\"ff\"}],\"slots\":[0,2]}}"},
      {"the walk there has ended", at(1, {0, 3}, inner, std::nullopt), {root, three}, {root},
       "{\"here\":{\"node\":3,\"path\":[0,3],\"keys\":[\"10\",\"9\"],\"slots\":[0,1,2]},\"there\":null}"},
      {"the walk here has ended", at(1, {}, std::nullopt, leaf), {root}, {root, five},
       "{\"here\":null,\"there\":{\"node\":5,\"keys\":[\"10\",{\"hex\":\"ff\"}],\"slots\":[0,2]}}"},
      {"no difference", shape_difference{}, {root}, {root}, "null"},
  };
  for (const difference_case& c : cases) {
    std::string text;
    json_writer j(text);
    j.begin_array();
    write_first_difference(j, c.first, c.here, c.there);
    // The extra 1 shows that the writer can carry on after the value, as in [null,1].
    j.number(1).end_array();
    EXPECT_EQ(text, std::string("[") + c.expected + ",1]") << c.name;
  }
}

}  // namespace
