// Which nodes of a tree differ from the other tree's node in their place,
// and which hold such a node somewhere below them: the whole tree paired
// with the other, top down, so that a picture that leaves nodes out can
// still mark the boxes that stand for them and the nodes above them.
#ifndef INSPECT_DIFFERENCE_MAP_H_
#define INSPECT_DIFFERENCE_MAP_H_

#include <cstdint>

#include "node_set.h"
#include "tree_source.h"

struct difference_map {
  node_bitmap differs;  // differs from its pair, or has none (only here)
  node_bitmap below;    // a node in its subtree (not itself) differs
  bool holds(std::int32_t index) const { return index >= 0 && (differs.contains(index) || below.contains(index)); }
};

// The map of the tree from `root` against the one from `other_root` in
// `other`. False where a read failed: `failure` tells, `there` whether in
// the other tree. Links that cannot be followed are left out here; the
// walk that draws reports them.
bool map_differences(tree_source& here, std::int32_t root, tree_source& other, std::int32_t other_root,
                     unsigned jobs, difference_map& map, read_result& failure, bool& there);

#endif  // INSPECT_DIFFERENCE_MAP_H_
