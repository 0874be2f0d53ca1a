#include "difference_map.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "level_walk.h"
#include "tree_pairing.h"

bool map_differences(tree_source& here, std::int32_t root, tree_source& other, std::int32_t other_root,
                     unsigned jobs, difference_map& map, read_result& failure, bool& there) {
  // Every node read, in the walk's order (each level after the one above),
  // with its parent's place in this list: a node comes after its parent.
  struct read_node {
    std::int32_t index;
    std::uint32_t parent;
    bool marked;
  };
  std::vector<read_node> nodes;
  using links = paired_links;
  std::vector<std::optional<links>> pairs, next_pairs;
  std::vector<std::uint32_t> places, next_places;  // each entry's place in `nodes`
  tree_pairing pairing(other, other_root);
  level_walk walk(here, root);
  walk.set_jobs(jobs);
  bool paired = true;
  while (!walk.links().empty()) {
    std::size_t n = walk.links().size();
    next_pairs.assign(n, std::nullopt);
    next_places.assign(n, NO_ENTRY);
    bool ok = walk.follow_all([&](std::uint32_t entry, const level_link& link, const level_walk::result& r) {
      if (!r.node || !paired) return;
      node_pair p;
      std::uint32_t parent = NO_ENTRY;
      if (link.from == NO_ENTRY) {
        paired = pairing.pair_root(*r.node, p);
      } else {
        const std::optional<links>& above = pairs[link.from];
        parent = places[link.from];
        paired = pairing.pair_child(above ? above->there : NO_NODE, above ? above->children.data() : nullptr,
                                    link.slot, *r.node, p);
      }
      next_places[entry] = static_cast<std::uint32_t>(nodes.size());
      nodes.push_back({link.child, parent, p.kind != node_pair::same});
      // The other's links, kept for the children to pair with: a leaf has
      // none, and the leaves are most of a tree.
      bool leaf = std::all_of(std::begin(r.node->children), std::end(r.node->children),
                              [](std::int32_t ch) { return ch == NO_NODE; });
      if (p.kind != node_pair::only_here && !leaf) {
        next_pairs[entry] = paired_links_of(p);
      }
    });
    if (!ok || !paired) {
      failure = ok ? pairing.failure() : walk.failure();
      there = ok;
      return false;
    }
    pairs.swap(next_pairs);
    places.swap(next_places);
  }
  // Children before parents: each marks the one above it.
  std::vector<bool> holds(nodes.size(), false);
  for (std::size_t i = nodes.size(); i-- > 0;) {
    const read_node& r = nodes[i];
    if (r.marked) map.differs.insert(r.index);
    if (holds[i]) map.below.insert(r.index);
    if ((r.marked || holds[i]) && r.parent != NO_ENTRY) holds[r.parent] = true;
  }
  return true;
}
