// The fuzzer's seed corpus: small generated trees and crafted damaged ones.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "generator.h"
#include "seed_inputs.h"

namespace {

std::string header_bytes(std::int32_t root) {
  btree_header h{};
  h.root = root;
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

std::string node_bytes(const std::vector<btree_node>& nodes) {
  return std::string(reinterpret_cast<const char*>(nodes.data()), nodes.size() * NODE_SIZE);
}

// Links not passed in stay as empty_node left them. Nothing is bounds-checked here, so a caller
// may pass at most 19 keys and 20 children.
btree_node node(std::vector<std::string> keys, std::vector<std::int32_t> children) {
  btree_node n = empty_node();
  for (std::size_t i = 0; i < keys.size(); ++i) set_roll_number(n, static_cast<int>(i), keys[i]);
  n.key_count = static_cast<std::int32_t>(keys.size());
  for (std::size_t s = 0; s < children.size(); ++s) n.children[s] = children[s];
  return n;
}

}  // namespace

std::vector<named_input> seed_inputs() {
  std::vector<named_input> seeds;
  auto save = [&seeds](const std::string&, const std::string& name, const tree_input& input) {
    seeds.push_back({name, input});
  };
  auto save_tree = [&save](const std::string& dir, const std::string& name, std::int32_t root,
                           const std::vector<btree_node>& nodes) {
    save(dir, name, tree_input{true, true, header_bytes(root), node_bytes(nodes)});
  };
  const std::string dir;
  // A node holds at most 19 keys, so 19 still fits in the root and 20 is the first count that
  // forces a split.
  for (std::uint64_t keys : {0, 1, 19, 20, 60, 400}) {
    for (bool shuffle : {false, true}) {
      tree_plan plan;
      plan.keys = keys;
      plan.seed = keys + 1;
      plan.shuffle = shuffle;
      tree_image t = build_tree(plan);
      save_tree(dir, "generated_" + std::to_string(keys) + (shuffle ? "_shuffled" : ""), t.root, t.nodes);
    }
  }
  btree_node leaf = node({"10"}, {});
  save_tree(dir, "link_past_end", 0, {node({"5", "7"}, {1, 9}), leaf});
  // -1 would mean no child; -3 is a link that can only be damage.
  save_tree(dir, "link_negative", 0, {node({"5"}, {-3, 1}), leaf});
  save_tree(dir, "cycle", 0, {node({"5"}, {1}), node({"6"}, {0})});
  save_tree(dir, "self_link", 0, {node({"5"}, {0})});
  std::vector<btree_node> diamond;
  // Both links of node i lead to node i + 1, so a walk enters node i 2^i times: the last of the 12
  // is printed 2048 times, and the whole walk prints 4095 nodes.
  for (int i = 0; i < 12; ++i) diamond.push_back(node({std::to_string(i)}, i < 11 ? std::vector<std::int32_t>{i + 1, i + 1} : std::vector<std::int32_t>{}));
  save_tree(dir, "shared_chain", 0, diamond);
  btree_node big = node({"1", "2", "3"}, {});
  big.key_count = 25;
  save_tree(dir, "key_count_25", 0, {big});
  btree_node negative = node({"1"}, {});
  negative.key_count = -4;
  save_tree(dir, "key_count_negative", 0, {negative});
  btree_node open_ended = node({"1"}, {});
  // A count of 19 makes readers reach key 18, which starts at 12 + 70 * 18 = 1272. Filling from
  // there up to the links leaves that key no terminating zero in its own bytes.
  open_ended.key_count = 19;
  std::memset(reinterpret_cast<char*>(&open_ended) + 1272, 'x', CHILDREN_OFFSET - 1272);
  save_tree(dir, "unterminated", 0, {open_ended});
  // The file ends 300 bytes into node 1, so the root is whole and its only child is not.
  tree_input cut{true, true, header_bytes(0), node_bytes({node({"5"}, {1}), leaf}).substr(0, NODE_SIZE + 300)};
  save(dir, "truncated", cut);
  // Seven bytes stop inside the root field, which lies at bytes 4 to 7.
  save(dir, "short_header", tree_input{true, true, header_bytes(0).substr(0, 7), node_bytes({leaf})});
  save(dir, "no_header", tree_input{false, true, "", node_bytes({leaf})});
  save(dir, "no_nodes", tree_input{true, false, header_bytes(0), ""});
  // With no root to read, the absent node file is no error here, unlike in no_nodes.
  save(dir, "empty_tree", tree_input{true, false, header_bytes(NO_NODE), ""});
  return seeds;
}
