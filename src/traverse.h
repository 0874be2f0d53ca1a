// The depth-first pre-order walk over the tree, shared by every printer.
//
// The walk keeps, per level of the current path, only the node's index and
// its remaining child links, so a path a million nodes deep costs a few tens
// of bytes a level and no stack. Nodes are read afresh each time they are
// reached; nothing is cached.
//
// A visitor provides
//   bool on_node(const btree_node&, const node_place&);
//   bool on_damage(const damage&);
// and returns false from either to stop the walk (its output failed).
#ifndef TRAVERSE_H_
#define TRAVERSE_H_

#include <cstdint>
#include <vector>

#include "btree_file.h"
#include "damage.h"
#include "node_set.h"

struct walk_options {
  // Follow no link twice: a node reached again is damage, not walked again.
  bool follow_once = false;
};

struct walk_outcome {
  enum kind_t { done, stopped, failed } kind = done;
  read_result failure;  // for `failed`: reading NODE_FILE went wrong
};

namespace walk_detail {

struct link {
  std::int32_t child;
  std::int32_t slot;
};

// A level's links are links[first, end), where end is the link stack's size
// while the level is on top; `next` is the next link to follow.
struct level {
  std::int32_t index;
  std::uint32_t first;
  std::uint32_t next;
};

}  // namespace walk_detail

template <class Visitor>
walk_outcome traverse(std::int32_t root, Visitor& visitor,
                      const walk_options& options = {}) {
  using walk_detail::level;
  using walk_detail::link;
  walk_outcome outcome;
  std::vector<level> path;
  std::vector<link> links;
  node_set on_path;
  node_set reached;
  btree_node node;

  // Visits one node; false ends the walk.
  auto visit = [&](const node_place& place) -> bool {
    if (place.index < 0) {
      return visitor.on_damage(damage{damage::negative_index, place, 0});
    }
    if (on_path.contains(place.index)) {
      return visitor.on_damage(damage{damage::cycle, place, 0});
    }
    if (options.follow_once && reached.contains(place.index)) {
      return visitor.on_damage(damage{damage::reached_again, place, 0});
    }
    read_result r = read_node(place.index, node);
    if (r.kind == read_result::past_end) {
      return visitor.on_damage(damage{damage::past_end, place, 0});
    }
    if (r.kind == read_result::truncated) {
      return visitor.on_damage(damage{damage::truncated, place, r.bytes});
    }
    if (r.kind != read_result::ok) {
      outcome.kind = walk_outcome::failed;
      outcome.failure = r;
      return false;
    }
    if (options.follow_once) reached.insert(place.index);
    if (!visitor.on_node(node, place)) return false;
    if (node.key_count > MAX_KEYS &&
        !visitor.on_damage(damage{damage::key_count_too_large, place, node.key_count})) {
      return false;
    }
    int shown = shown_key_count(node);
    for (int i = terminated_key_count(node, shown); i < shown; ++i) {
      if (!visitor.on_damage(damage{damage::unterminated, place, i})) return false;
    }
    auto first = static_cast<std::uint32_t>(links.size());
    for (int s = 0; s < MAX_CHILDREN; ++s) {
      if (node.children[s] != NO_NODE) links.push_back(link{node.children[s], s});
    }
    path.push_back(level{place.index, first, first});
    on_path.insert(place.index);
    return true;
  };

  if (root == NO_NODE) return outcome;
  bool going = visit(node_place{root, NO_NODE, -1, 0});
  while (going && !path.empty()) {
    level& top = path.back();
    if (top.next == links.size()) {
      on_path.erase(top.index);
      links.resize(top.first);
      path.pop_back();
      continue;
    }
    link next = links[top.next++];
    node_place place{next.child, top.index, next.slot,
                     static_cast<std::uint32_t>(path.size())};
    going = visit(place);
  }
  if (!going && outcome.kind == walk_outcome::done) outcome.kind = walk_outcome::stopped;
  return outcome;
}

#endif  // TRAVERSE_H_
