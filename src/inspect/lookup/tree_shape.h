// Two trees' shapes as diff and grade compare them: keys and the child
// slots used, node by node in pre-order, not the nodes' numbers.
#ifndef INSPECT_TREE_SHAPE_H_
#define INSPECT_TREE_SHAPE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "btree_file.h"
#include "path_text.h"
#include "damage.h"

// One event of a walk in pre-order, as the shape compares it: a node
// (its index, and a hash of its keys as bytes and of the child slots it
// uses), or a link the walk did not follow (index -1, the link's slot and
// target in the hash). Two trees have the same shape up to the first
// event where they differ: each walk follows the same slots in the same
// order until then, so event k of one stands where event k of the other
// does.
struct shape_event {
  std::int32_t index;
  std::int32_t link_target;  // for a link not followed
  std::uint64_t hash;
};

shape_event node_event(const btree_node& node, std::int32_t index);
// The same, of the node's shown keys found already (key_of each).
shape_event node_event(const btree_node& node, std::int32_t index, const std::string_view* keys, int shown);
shape_event link_event(const damage& d);

// The first event at which two walks part; equal to both sizes where they
// do not.
std::size_t first_parting(const std::vector<shape_event>& here, const std::vector<shape_event>& there);

// A node's keys and used slots, as the shape compares them: "2 keys: "4"
// "9"; children in slots 0,1,2".
std::string node_summary(const btree_node& node);

// The place of the `k`-th event of a walk, for the message: the walk
// again, as far as that event.
struct event_finder {
  std::size_t k;
  std::size_t seen = 0;
  std::string where;
  std::vector<std::int32_t> path;  // node indices from the root
  walk_step on_node(const btree_node&, const node_place& place) { return at(place); }
  walk_step on_damage(const damage& d) { return is_link_damage(d.kind) ? at(d.place) : walk_step::go_on; }
  walk_step at(const node_place& place) {
    if (seen++ < k) return walk_step::go_on;
    where = path_text(place);
    for (std::uint32_t i = 0; i < place.depth; ++i) path.push_back(place.ancestors[i].index);
    path.push_back(place.index);
    return walk_step::stop;
  }
};

// "node 7 here (root 21 → slot 0 → node 7)", or the link not followed.
std::string event_text(const shape_event& e, const char* side_name, const std::string& where);

// The first event where two shapes part, with what stands there on each
// side: the place of this side's event, and each side's node where the
// event is a node.
struct shape_difference {
  bool any = false;
  std::size_t k = 0;
  std::string where;
  std::vector<std::int32_t> path;
  std::optional<btree_node> here_node, there_node;
};

// One side of a difference as diff --json gives it: {"node":7,"path":[..],
// "keys":[..],"slots":[..]}, or null where that side's walk has ended.
// `path` only for this side's.
std::string difference_side_json(const std::vector<shape_event>& events, std::size_t k,
                                 const std::optional<btree_node>& node, const std::vector<std::int32_t>* path);

// The difference in words, as diff's "first difference:" line and the two
// node lines under it give it; `here` and `there` name the sides.
std::string difference_text(const shape_difference& first, const std::vector<shape_event>& here_shape,
                            const std::vector<shape_event>& there_shape, const char* here, const char* there);

#endif  // INSPECT_TREE_SHAPE_H_
