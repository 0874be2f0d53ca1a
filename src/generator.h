// Writes real tree files: random distinct roll numbers put in by the
// textbook B-tree insertion with minimum degree 10 (19 keys, 20 children),
// each new node allocated at the end of the node file.
#ifndef GENERATOR_H_
#define GENERATOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "btree_file.h"

inline constexpr int MIN_DEGREE = 10;
static_assert(2 * MIN_DEGREE - 1 == MAX_KEYS);
static_assert(2 * MIN_DEGREE == MAX_CHILDREN);

struct tree_plan {
  std::uint64_t keys = 0;   // insert this many keys,
  std::uint64_t nodes = 0;  // or, where set, insert until there are this many nodes
  std::uint64_t seed = 1;
  bool shuffle = false;     // renumber the nodes at random, as a much rewritten file
};

struct tree_counts {
  std::uint64_t nodes = 0;
  std::uint64_t keys = 0;
  std::uint32_t depth = 0;  // levels; 0 for the empty tree
  std::vector<std::uint64_t> nodes_per_level;
  std::vector<std::uint64_t> keys_per_level;
};

// The tree in memory, node i at index i; root NO_NODE when empty.
struct tree_image {
  std::vector<btree_node> nodes;
  std::int32_t root = NO_NODE;
};

// The roll number of the n-th key of a seed: ten decimal digits, distinct
// for distinct n.
std::string generated_roll_number(std::uint64_t seed, std::uint64_t n);

tree_image build_tree(const tree_plan& plan);
tree_counts count_tree(const tree_image& tree);

// A chain: node i holds one key and links to node i + 1 in slot 0.
// Written as it goes, so any length fits in little memory.
bool write_chain(const std::string& dir, std::uint64_t length, std::string& error);

// Writes btree.bin and stu.bin into `dir`.
bool write_tree(const std::string& dir, const tree_image& tree, std::string& error);

// An empty node: no keys, every child slot NO_NODE, all else zero.
btree_node empty_node();
// Puts `roll` (NUL-terminated, cut to fit its key record) as key i.
void set_roll_number(btree_node& node, int i, std::string_view roll);

#endif  // GENERATOR_H_
