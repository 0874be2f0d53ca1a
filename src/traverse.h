// The depth-first pre-order walk over the tree, shared by every printer:
// the one place that decides which links are followed (cycles, nodes
// reached again, links outside the file) and how many keys a node shows.
//
// The walk keeps, per level of the current path, only the node's index, the
// slot it was reached through and how many of its links are still to be
// followed; the links themselves wait on one stack, last slot deepest. A
// path a million nodes deep thus costs a few tens of bytes a level and no
// call stack. Nodes are read afresh each time they are reached.
#ifndef TRAVERSE_H_
#define TRAVERSE_H_

#include <cstdint>
#include <vector>

#include "btree_file.h"
#include "damage.h"
#include "node_set.h"
#include "tree_source.h"
#include "walk.h"

namespace walk_detail {

struct link {
  std::int32_t child;
  std::int32_t slot;
};

}  // namespace walk_detail

template <walk_visitor Visitor>
walk_outcome traverse(tree_source& source, std::int32_t root, Visitor& visitor,
                      const walk_options& options = {}) {
  using walk_detail::link;
  using level = path_step;
  walk_outcome outcome;
  std::vector<level> path;
  std::vector<link> links;
  node_set on_path;
  node_bitmap reached;
  btree_node node;

  // Whether the walk goes on after the visitor's answer.
  auto going = [&](walk_step step) {
    if (step == walk_step::stop) outcome.kind = walk_outcome::stopped;
    if (step == walk_step::output_failed) outcome.kind = walk_outcome::output_failed;
    return step == walk_step::go_on || step == walk_step::skip_children;
  };
  auto leave = [&](const node_place& place) {
    if constexpr (requires { visitor.on_leave(place); }) {
      return going(visitor.on_leave(place));
    } else {
      (void)place;
      return true;
    }
  };

  // Visits one node; false ends the walk.
  auto visit = [&](const node_place& place) -> bool {
    if (place.index < 0) return going(visitor.on_damage(damage{damage::negative_index, place, 0}));
    if (on_path.contains(place.index)) {
      return going(visitor.on_damage(damage{damage::cycle, place, 0}));
    }
    if (options.follow_once && reached.contains(place.index)) {
      return going(visitor.on_damage(damage{damage::reached_again, place, 0}));
    }
    read_result r = source.read_node_in_walk(place.index, place.depth, node);
    if (r.kind == read_result::past_end) {
      return going(visitor.on_damage(damage{damage::past_end, place, 0}));
    }
    if (r.kind == read_result::truncated) {
      return going(visitor.on_damage(damage{damage::truncated, place, r.bytes}));
    }
    if (r.kind != read_result::ok) {
      outcome.kind = walk_outcome::read_failed;
      outcome.failure = r;
      return false;
    }
    if (options.follow_once) reached.insert(place.index);
    walk_step step = visitor.on_node(node, place);
    if (!going(step)) return false;
    if (node.key_count > MAX_KEYS &&
        !going(visitor.on_damage(damage{damage::key_count_too_large, place, node.key_count}))) {
      return false;
    }
    int shown = shown_key_count(node);
    for (int i = terminated_key_count(node, shown); i < shown; ++i) {
      if (!going(visitor.on_damage(damage{damage::unterminated, place, i}))) return false;
    }
    if (step == walk_step::skip_children) return leave(place);
    std::uint8_t pending = 0;
    for (int s = MAX_CHILDREN - 1; s >= 0; --s) {
      if (node.children[s] != NO_NODE) {
        links.push_back(link{node.children[s], s});
        ++pending;
      }
    }
    path.push_back(level{place.index, static_cast<std::int8_t>(place.slot), pending});
    on_path.insert(place.index);
    return true;
  };

  if (root == NO_NODE) return outcome;
  bool go = visit(node_place{root, NO_NODE, -1, 0});
  while (go && !path.empty()) {
    level& top = path.back();
    if (top.pending == 0) {
      node_place place{top.index, path.size() > 1 ? path[path.size() - 2].index : NO_NODE, top.slot,
                       static_cast<std::uint32_t>(path.size() - 1), path.data()};
      on_path.erase(top.index);
      go = leave(place);
      path.pop_back();
      continue;
    }
    --top.pending;
    link next = links.back();
    links.pop_back();
    // A visitor that follows only some links (a search) says so before the
    // link is judged or read.
    if constexpr (requires { visitor.follows(top.index, next.slot, next.child); }) {
      if (!visitor.follows(top.index, next.slot, next.child)) continue;
    }
    go = visit(node_place{next.child, top.index, next.slot, static_cast<std::uint32_t>(path.size()),
                          path.data()});
  }
  return outcome;
}

#endif  // TRAVERSE_H_
