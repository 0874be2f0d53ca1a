// A tree in memory as the generator builds it: whole node records, node i
// at index i, and the limits every builder keeps to.
#ifndef TREE_IMAGE_H_
#define TREE_IMAGE_H_

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "btree_file.h"

inline constexpr int MIN_DEGREE = 10;
static_assert(2 * MIN_DEGREE - 1 == MAX_KEYS);
static_assert(2 * MIN_DEGREE == MAX_CHILDREN);

// The longest roll number a key record holds, its NUL aside.
inline constexpr std::size_t MAX_ROLL_NUMBER = ROLL_NUMBER_FIELD_SIZE - 1;

// A link is a 32-bit signed index: stu.bin can hold 2^31 - 1 nodes.
inline constexpr std::uint64_t MAX_NODE_COUNT = 0x7fffffff;

// Thrown where a tree would pass MAX_NODE_COUNT nodes.
struct too_many_nodes : std::length_error {
  too_many_nodes() : std::length_error("the tree would pass 2147483647 nodes, the most stu.bin can index") {}
};

struct tree_counts {
  std::uint64_t nodes = 0;
  std::uint64_t keys = 0;
  std::uint32_t depth = 0;  // the number of levels; 0 for the empty tree
  std::vector<std::uint64_t> nodes_per_level;
  std::vector<std::uint64_t> keys_per_level;
};

// The tree in memory, node i at index i; root NO_NODE when empty.
struct tree_image {
  std::vector<btree_node> nodes;
  std::int32_t root = NO_NODE;
};

// An empty node: no keys, every child slot NO_NODE, all else zero.
btree_node empty_node();
// Puts `roll` (NUL-terminated, cut to fit its key record) as key i.
void set_roll_number(btree_node& node, int i, std::string_view roll);

#endif  // TREE_IMAGE_H_
