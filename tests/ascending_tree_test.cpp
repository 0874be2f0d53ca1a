// The tree built as keys come in ascending order against key_tree's
// insertion of the same keys: the same bytes, node by node, at the same
// numbers, whatever the window of the writer (a window of one record
// writes a stand-in for nearly every inner node, and overwrites it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ascending_tree.h"
#include "generator.h"
#include "ordered_writer.h"
#include "record_queue.h"
#include "tree_rules.h"

namespace {

// The node file in memory; a record put again must have been appended.
struct memory_file : record_file {
  std::vector<btree_node> nodes;
  bool append(const btree_node* n, std::size_t count, std::string&) override {
    nodes.insert(nodes.end(), n, n + count);
    return true;
  }
  bool write_at(std::uint64_t index, const btree_node& node, std::string& error) override {
    if (index >= nodes.size()) {
      error = "record " + std::to_string(index) + " was never appended";
      return false;
    }
    nodes[index] = node;
    return true;
  }
};

// A file that takes `room` records, then fails.
struct full_file : memory_file {
  std::size_t room;
  explicit full_file(std::size_t r) : room(r) {}
  bool append(const btree_node* n, std::size_t count, std::string& error) override {
    if (nodes.size() + count > room) {
      error = "no room";
      return false;
    }
    return memory_file::append(n, count, error);
  }
};

enum key_kind { decimal_growing, letters, padded_decimal };

// `count` distinct keys, in ascending order as `order` compares them.
std::vector<std::string> ascending_keys(std::size_t count, key_kind kind) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) {
    switch (kind) {
      case decimal_growing: keys.push_back(std::to_string(i * 7 + 3)); break;  // 3, 10, 17, ...: lengths grow
      case letters: {
        std::string k = "k";
        for (std::size_t v = i; v > 0; v /= 26) k += static_cast<char>('a' + v % 26);
        keys.push_back(k);
        break;
      }
      case padded_decimal: {
        std::string k = std::to_string(i);
        keys.push_back(std::string(12 - k.size(), '0') + k);
        break;
      }
    }
  }
  if (kind == letters) std::sort(keys.begin(), keys.end());
  return keys;
}

bool same_bytes(const btree_node& a, const btree_node& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct build_case {
  std::size_t keys;
  key_kind kind;
  std::size_t window;
};

void PrintTo(const build_case& c, std::ostream* os) {
  *os << c.keys << " keys, kind " << c.kind << ", window " << c.window;
}

class ascending_build : public ::testing::TestWithParam<build_case> {};

TEST_P(ascending_build, gives_key_trees_nodes_at_key_trees_numbers) {
  const build_case& c = GetParam();
  std::vector<std::string> keys = ascending_keys(c.keys, c.kind);
  insert_order order = c.kind == decimal_growing ? insert_order::numeric : insert_order::bytes;
  tree_image want;
  std::string error;
  ASSERT_TRUE(build_tree_from_keys(keys, order, false, want, error)) << error;

  memory_file file;
  ordered_writer writer(file, c.window);
  ascending_tree tree(writer);
  for (const std::string& k : keys) ASSERT_TRUE(tree.insert(k));
  ASSERT_TRUE(tree.finish());
  ASSERT_TRUE(writer.flush()) << writer.error();

  EXPECT_EQ(tree.root(), want.root);
  ASSERT_EQ(file.nodes.size(), want.nodes.size());
  for (std::size_t i = 0; i < want.nodes.size(); ++i) {
    ASSERT_TRUE(same_bytes(file.nodes[i], want.nodes[i])) << "node " << i;
  }
  tree_counts got = tree.counts(), expected = count_tree(want);
  EXPECT_EQ(got.nodes, expected.nodes);
  EXPECT_EQ(got.keys, expected.keys);
  EXPECT_EQ(got.depth, expected.depth);
  EXPECT_EQ(got.nodes_per_level, expected.nodes_per_level);
  EXPECT_EQ(got.keys_per_level, expected.keys_per_level);
  // One record of window: the root holds it up from the second leaf on.
  if (c.window == 1 && expected.nodes > 3) {
    EXPECT_GT(writer.rewritten(), 0u);
  }
}

// Around each count where the root splits (19, 209 keys: a level more)
// and a few levels deep; windows from one record to more than the tree.
INSTANTIATE_TEST_SUITE_P(
    counts_and_windows, ascending_build,
    ::testing::Values(build_case{0, decimal_growing, 4}, build_case{1, decimal_growing, 4},
                      build_case{19, letters, 4}, build_case{20, letters, 1}, build_case{21, decimal_growing, 1},
                      build_case{209, decimal_growing, 1}, build_case{210, letters, 2},
                      build_case{5000, decimal_growing, 1}, build_case{5000, letters, 7},
                      build_case{60000, padded_decimal, 1}, build_case{60000, decimal_growing, 50},
                      build_case{60000, letters, DEFAULT_WINDOW}));

// Through the queue, on its thread and without one: the writes land in the
// order they were asked for, so the stand-ins a one-record window writes
// are overwritten after, never before, their appends.
TEST(record_queue, keeps_the_order_of_appends_and_rewrites) {
  std::vector<std::string> keys = ascending_keys(30000, decimal_growing);
  memory_file direct;
  {
    ordered_writer writer(direct, 1);
    ascending_tree tree(writer);
    for (const std::string& k : keys) ASSERT_TRUE(tree.insert(k));
    ASSERT_TRUE(tree.finish());
    ASSERT_TRUE(writer.flush());
  }
  for (bool threaded : {true, false}) {
    memory_file file;
    record_queue queue(file, threaded);
    ordered_writer writer(queue, 1);
    ascending_tree tree(writer);
    for (const std::string& k : keys) ASSERT_TRUE(tree.insert(k));
    ASSERT_TRUE(tree.finish());
    ASSERT_TRUE(writer.flush());
    EXPECT_GT(writer.rewritten(), 0u);
    std::string error;
    ASSERT_TRUE(queue.drain(error)) << error;
    ASSERT_EQ(file.nodes.size(), direct.nodes.size()) << threaded;
    for (std::size_t i = 0; i < file.nodes.size(); ++i) {
      ASSERT_TRUE(same_bytes(file.nodes[i], direct.nodes[i])) << "node " << i << (threaded ? ", on a thread" : "");
    }
  }
}

// A write that fails on the queue's thread is told to a later call, or at
// the latest to drain, with its reason; nothing is written after it.
TEST(record_queue, tells_a_failed_write_and_writes_nothing_after_it) {
  for (bool threaded : {true, false}) {
    full_file file(300);
    bool ok = true;
    std::string error;
    {
      record_queue queue(file, threaded);
      ordered_writer writer(queue, 8);
      ascending_tree tree(writer);
      for (const std::string& k : ascending_keys(20000, decimal_growing)) {
        ok = tree.insert(k);
        if (!ok) break;
      }
      ok = ok && tree.finish() && writer.flush();
      if (!ok) error = writer.error();
      if (ok) ok = queue.drain(error);
      std::string again;
      EXPECT_FALSE(queue.drain(again));
      EXPECT_EQ(again, "no room");
    }
    EXPECT_FALSE(ok) << threaded;
    EXPECT_EQ(error, "no room") << threaded;
    EXPECT_LE(file.nodes.size(), 300u);
  }
}

TEST(ordered_writer, stops_at_the_first_write_that_fails_and_says_why) {
  full_file file(300);
  ordered_writer writer(file, 8);
  ascending_tree tree(writer);
  bool ok = true;
  for (const std::string& k : ascending_keys(20000, decimal_growing)) {
    ok = tree.insert(k);
    if (!ok) break;
  }
  ok = ok && tree.finish() && writer.flush();
  EXPECT_FALSE(ok);
  EXPECT_EQ(writer.error(), "no room");
  EXPECT_LE(file.nodes.size(), 300u);
}

}  // namespace
