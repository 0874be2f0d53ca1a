// The generator's trees of ascending keys: the keys are ascending as
// numbers and as bytes at every width, and the tree written is, byte for
// byte, key_tree's insertion of those keys, of the size asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ascending_generator.h"
#include "generator.h"
#include "tree_fixture.h"

namespace {

TEST(ascending_keys, ascend_as_numbers_and_as_bytes_at_one_width) {
  const struct {
    std::uint64_t most;
    int width;
  } cases[] = {
      {0, 10}, {1, 10}, {1000, 10}, {9000000000ULL, 10}, {9000000001ULL, 11}, {1000000000000ULL, 13},
  };
  for (const auto& c : cases) {
    ascending_keys keys(5, c.most);
    EXPECT_EQ(keys.width(), c.width) << c.most;
    std::uint64_t last = c.most == 0 ? 1 : c.most;
    std::vector<std::uint64_t> at = {0, 1, 2, last / 2, last / 2 + 1, last - 2, last - 1};
    std::string before;
    std::uint64_t before_value = 0, before_n = 0;
    for (std::uint64_t n : at) {
      if (n >= last || (!before.empty() && n <= before_n)) continue;  // a small `most` names a key twice
      before_n = n;
      std::uint64_t v = keys.key(n);
      std::string text = std::to_string(v);
      EXPECT_EQ(text.size(), static_cast<std::size_t>(c.width)) << c.most << " key " << n;
      if (!before.empty()) {
        EXPECT_GT(v, before_value) << c.most << " key " << n;
        EXPECT_GT(text, before) << c.most << " key " << n;
      }
      before = text;
      before_value = v;
    }
  }
  // The seed draws other keys.
  EXPECT_NE(ascending_keys(1, 1000).key(7), ascending_keys(2, 1000).key(7));
  EXPECT_EQ(ascending_keys(1, 1000).key(7), ascending_keys(1, 1000).key(7));
}

std::vector<btree_node> records_of(const temp_dir& d) {
  std::string bytes = d.read_file(NODE_FILE);
  EXPECT_EQ(bytes.size() % sizeof(btree_node), 0u);
  std::vector<btree_node> nodes(bytes.size() / sizeof(btree_node));
  if (!nodes.empty()) std::memcpy(nodes.data(), bytes.data(), bytes.size());
  return nodes;
}

std::int32_t root_of(const temp_dir& d) {
  btree_header h{};
  std::string bytes = d.read_file(HEADER_FILE);
  EXPECT_EQ(bytes.size(), sizeof h);
  std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
  return h.root;
}

// key_tree's tree of the first `count` keys of `keys`.
tree_image reference(const ascending_keys& keys, std::uint64_t count) {
  std::vector<std::string> text;
  for (std::uint64_t n = 0; n < count; ++n) text.push_back(std::to_string(keys.key(n)));
  tree_image tree;
  std::string error;
  EXPECT_TRUE(build_tree_from_keys(text, insert_order::bytes, false, tree, error)) << error;
  return tree;
}

struct plan_case {
  std::uint64_t keys, nodes;
  unsigned threads;
};

TEST(ascending_generator, writes_key_trees_tree_of_its_keys) {
  // Around the root's splits (19 and 20 keys, 3 nodes, 12 and 13 nodes:
  // a level more), a few levels deep, on one thread and on two.
  const plan_case cases[] = {
      {0, 0, 0},  {1, 0, 1},  {19, 0, 0},  {20, 0, 1}, {6000, 0, 0}, {6000, 0, 1},
      {0, 1, 0},  {0, 2, 0},  {0, 3, 1},   {0, 12, 0}, {0, 13, 0},   {0, 2000, 0}, {0, 2000, 1},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keys << " keys, " << c.nodes << " nodes, -j" << c.threads);
    tree_plan plan;
    plan.keys = c.keys;
    plan.nodes = c.nodes;
    plan.seed = 11;
    plan.ascending = true;
    plan.threads = c.threads;
    temp_dir d;
    tree_counts counts;
    std::string error;
    ASSERT_TRUE(write_ascending_tree(write_target{d.path()}, plan, counts, error)) << error;
    std::vector<btree_node> nodes = records_of(d);

    ascending_keys keys(plan.seed, c.nodes > 0 ? most_ascending_keys(c.nodes) : c.keys);
    std::uint64_t count = c.keys;
    if (c.nodes > 0) {
      // As many keys as take the tree to its node count, and no more: one
      // key fewer leaves it short.
      count = counts.keys;
      EXPECT_GE(counts.nodes, c.nodes);
      EXPECT_LT(reference(keys, count - 1).nodes.size(), c.nodes);
    }
    tree_image want = reference(keys, count);
    EXPECT_EQ(root_of(d), want.root);
    ASSERT_EQ(nodes.size(), want.nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      ASSERT_EQ(std::memcmp(&nodes[i], &want.nodes[i], sizeof(btree_node)), 0) << "node " << i;
    }
    tree_counts expected = count_tree(want);
    EXPECT_EQ(counts.nodes, expected.nodes);
    EXPECT_EQ(counts.keys, expected.keys);
    EXPECT_EQ(counts.nodes_per_level, expected.nodes_per_level);
    EXPECT_EQ(counts.keys_per_level, expected.keys_per_level);
  }
}

}  // namespace
