// Nodes and keys a level of a tree, by depth from its root, as a walk
// meets them: stats' shape, and each side of diff.
#ifndef INSPECT_LEVEL_COUNTS_H_
#define INSPECT_LEVEL_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <deque>

struct level_counts {
  std::deque<std::uint64_t> nodes, keys;  // no copies as a deep path grows them

  void add(std::size_t depth, std::uint64_t node_keys) {
    if (nodes.size() <= depth) {
      nodes.resize(depth + 1);
      keys.resize(depth + 1);
    }
    ++nodes[depth];
    keys[depth] += node_keys;
  }
  // A later part of the same walk.
  void absorb(const level_counts& later) {
    if (nodes.size() < later.nodes.size()) {
      nodes.resize(later.nodes.size());
      keys.resize(later.nodes.size());
    }
    for (std::size_t d = 0; d < later.nodes.size(); ++d) {
      nodes[d] += later.nodes[d];
      keys[d] += later.keys[d];
    }
  }
};

#endif  // INSPECT_LEVEL_COUNTS_H_
