#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "generator.h"

namespace {

// Walks a generated tree in order and checks what a B-tree of minimum
// degree 10 must hold.
struct shape_check {
  const tree_image& tree;
  std::vector<std::string> in_order;
  int leaf_depth = -1;
  bool sound = true;

  void walk(std::int32_t index, int depth, bool is_root) {
    const btree_node& n = tree.nodes[static_cast<std::size_t>(index)];
    if (n.key_count > MAX_KEYS || (!is_root && n.key_count < MIN_DEGREE - 1)) sound = false;
    bool leaf = n.children[0] == NO_NODE;
    for (int s = 0; s < MAX_CHILDREN; ++s) {
      bool used = s <= n.key_count && !leaf;
      if ((n.children[s] != NO_NODE) != used) sound = false;
    }
    if (leaf) {
      if (leaf_depth == -1) leaf_depth = depth;
      if (leaf_depth != depth) sound = false;
    }
    for (int i = 0; i <= n.key_count; ++i) {
      if (!leaf) walk(n.children[i], depth + 1, false);
      if (i < n.key_count) in_order.emplace_back(roll_number(n, i));
    }
  }
};

TEST(generator, builds_sound_b_trees) {
  for (std::uint64_t keys : {0, 1, 19, 20, 1000, 30000}) {
    for (bool shuffle : {false, true}) {
      tree_plan plan;
      plan.keys = keys;
      plan.seed = 7;
      plan.shuffle = shuffle;
      tree_image tree = build_tree(plan);
      tree_counts counts = count_tree(tree);
      EXPECT_EQ(counts.keys, keys);
      EXPECT_EQ(counts.nodes, tree.nodes.size());
      if (keys == 0) {
        EXPECT_EQ(tree.root, NO_NODE);
        continue;
      }
      shape_check check{tree, {}, -1, true};
      check.walk(tree.root, 0, true);
      EXPECT_TRUE(check.sound) << keys << " keys";
      EXPECT_EQ(check.leaf_depth + 1, static_cast<int>(counts.depth));
      EXPECT_TRUE(std::is_sorted(check.in_order.begin(), check.in_order.end()));
      EXPECT_EQ(std::set<std::string>(check.in_order.begin(), check.in_order.end()).size(), keys);
    }
  }
}

TEST(generator, node_target_and_seed_reproduce) {
  tree_plan plan;
  plan.nodes = 500;
  plan.seed = 3;
  tree_image a = build_tree(plan);
  tree_image b = build_tree(plan);
  EXPECT_EQ(a.nodes.size(), 500u);
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  EXPECT_EQ(std::memcmp(a.nodes.data(), b.nodes.data(), a.nodes.size() * NODE_SIZE), 0);
  plan.seed = 4;
  tree_image c = build_tree(plan);
  EXPECT_NE(roll_number(c.nodes[0], 0), roll_number(a.nodes[0], 0));
}

TEST(generator, roll_numbers_have_ten_digits) {
  for (std::uint64_t n : {0ULL, 1ULL, 12345ULL, (1ULL << 33) - 1}) {
    std::string r = generated_roll_number(9, n);
    EXPECT_EQ(r.size(), 10u) << r;
  }
}

// The generator's compact builder and the record tree of --keys are two
// codings of one insertion: the same keys in the same order give the same
// bytes, node for node.
TEST(generator, record_tree_and_compact_builder_agree_byte_for_byte) {
  for (std::uint64_t keys : {1, 19, 20, 400, 20000}) {
    for (insert_order order : {insert_order::bytes, insert_order::numeric}) {
      tree_plan plan;
      plan.keys = keys;
      plan.seed = 5;
      tree_image generated = build_tree(plan);
      std::vector<std::string> lines;
      for (std::uint64_t n = 0; n < keys; ++n) lines.push_back(generated_roll_number(plan.seed, n));
      tree_image from_keys;
      std::string error;
      ASSERT_TRUE(build_tree_from_keys(lines, order, false, from_keys, error)) << error;
      EXPECT_EQ(from_keys.root, generated.root) << keys;
      ASSERT_EQ(from_keys.nodes.size(), generated.nodes.size()) << keys;
      EXPECT_EQ(std::memcmp(from_keys.nodes.data(), generated.nodes.data(), generated.nodes.size() * NODE_SIZE), 0)
          << keys;
    }
  }
}

// Deleting every key again, in another order, leaves nothing; halfway the
// tree still holds exactly the keys not deleted (the record tree by itself).
TEST(generator, record_tree_deletes_down_to_nothing) {
  for (insert_order order : {insert_order::bytes, insert_order::numeric}) {
    key_tree t(order);
    std::vector<std::string> keys;
    for (int k = 0; k < 3000; ++k) keys.push_back(std::to_string(k * 7919 % 3001));
    for (const std::string& k : keys) t.insert(k);
    std::vector<std::string> order_of_deletion(keys.rbegin(), keys.rend());
    std::rotate(order_of_deletion.begin(), order_of_deletion.begin() + 1234, order_of_deletion.end());
    for (std::size_t i = 0; i < order_of_deletion.size(); ++i) {
      std::string found;
      ASSERT_TRUE(t.find(order_of_deletion[i], found)) << order_of_deletion[i];
      t.remove(order_of_deletion[i]);
      EXPECT_FALSE(t.find(order_of_deletion[i], found)) << order_of_deletion[i];
      if (i == 1500) {
        for (std::size_t j = 0; j < order_of_deletion.size(); ++j) {
          EXPECT_EQ(t.find(order_of_deletion[j], found), j > i) << order_of_deletion[j];
        }
      }
    }
    EXPECT_EQ(t.root(), NO_NODE);
    EXPECT_EQ(t.live(), 0u);
    tree_image left;
    t.survivors(left, nullptr);
    EXPECT_TRUE(left.nodes.empty());
    EXPECT_EQ(left.root, NO_NODE);
  }
}

// Built in parts on several threads, the tree is the one thread's, byte
// for byte: to a key count and to a node count (where the parts stop short
// and one thread finishes), shuffled or not, on as many threads as there
// are frontier nodes to share and more.
TEST(generator, parts_on_any_number_of_threads_build_the_same_tree) {
  const struct {
    std::uint64_t keys, nodes, seed;
    bool shuffle;
  } cases[] = {
      {0, 16384, 1, false}, {0, 16385, 2, false}, {0, 40000, 3, true}, {0, 70001, 4, false},
      {250000, 0, 5, false}, {400001, 0, 6, true},
  };
  for (const auto& c : cases) {
    tree_plan plan;
    plan.keys = c.keys;
    plan.nodes = c.nodes;
    plan.seed = c.seed;
    plan.shuffle = c.shuffle;
    plan.threads = 1;
    tree_image one = build_tree(plan);
    if (c.nodes > 0) {
      EXPECT_EQ(one.nodes.size(), c.nodes);
    }
    for (unsigned threads : {2u, 3u, 8u, 40u}) {
      plan.threads = threads;
      tree_image parts = build_tree(plan);
      EXPECT_EQ(parts.root, one.root) << c.seed << " on " << threads;
      ASSERT_EQ(parts.nodes.size(), one.nodes.size()) << c.seed << " on " << threads;
      EXPECT_EQ(std::memcmp(parts.nodes.data(), one.nodes.data(), one.nodes.size() * NODE_SIZE), 0)
          << c.seed << " on " << threads;
    }
  }
}

}  // namespace
