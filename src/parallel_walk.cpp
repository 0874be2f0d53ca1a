/*
 * Estimates a tree's height by following each node's first present child link, reading one node
 * per level.
 */
#include "parallel_walk.h"

namespace parallel_detail {

std::uint32_t first_leaf_depth(tree_source& source, std::int32_t root) {
  btree_node node;
  std::int32_t at = root;
  for (std::uint32_t depth = 0; depth < MAX_PROBE; ++depth) {
    // A node that cannot be read at depth 3 gives 2, the last level read.
    if (at < 0 || source.read_node(at, node).kind != read_result::ok) return depth > 0 ? depth - 1 : 0;
    std::int32_t next = NO_NODE;
    for (std::int32_t child : node.children) {
      if (child != NO_NODE) {
        next = child;
        break;
      }
    }
    if (next == NO_NODE) return depth;
    at = next;
  }
  return MAX_PROBE;
}

}  // namespace parallel_detail
