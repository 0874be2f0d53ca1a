// The nodes of the file that a walk did not reach: read once, in file
// order and in large reads, for check's info lines and for a root that the
// header lost.
#ifndef INSPECT_UNREACHED_SCAN_H_
#define INSPECT_UNREACHED_SCAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "check_problems.h"
#include "node_set.h"
#include "tree_source.h"
#include "tree_rules.h"

// What the lost-root rule weighs the unreached nodes against: the tree the
// walk reached from the header's root.
struct reached_tree {
  std::int32_t root = NO_NODE;
  std::uint64_t nodes = 0;
  key_order order = key_order::bytes;  // as its keys were checked
};

struct lost_root_note {
  std::int32_t node;
  std::string message;  // "node 7 is not reached and ..."
};

// Lists the unreached whole nodes of a node file of `file_size` bytes (at
// most `max_ranges` ranges) and, where `tree` is given, finds the nodes
// that hold keys the reached tree lacks and either link to its root or
// head an unreached subtree larger than it. Only a node's links up to its
// key_count, in a node with 1 to 19 keys, count: zero-filled free space and
// the links a node left above its keys are no evidence. The key counts and
// links come from `links` (the file, or a summary of it that holds them),
// the keys from `file`. False where a read fails, with the failure in
// `failure`.
bool scan_unreached(tree_source& links, tree_source& file, std::int64_t file_size, const node_bitmap& reached,
                    std::uint64_t max_ranges, const reached_tree* tree, unreached_nodes& listing,
                    std::vector<lost_root_note>& lost, read_result& failure);

#endif  // INSPECT_UNREACHED_SCAN_H_
