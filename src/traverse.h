// The depth-first pre-order walk over the tree, shared by every printer;
// which links it follows, and a node's own damage, tree_links.h decides.
//
// The walk keeps, per level of the current path, only the node's index, the
// slot it was reached through and how many of its links are still to be
// followed; the links themselves wait on one stack, last slot deepest. A
// path a million nodes deep thus costs a few tens of bytes a level and no
// call stack. Nodes are read afresh each time they are reached.
//
// `walker` is that walk as an object whose place can be taken and given
// back (`walk_position`), so that a walk split into parts (parallel_walk.h)
// follows the same rules part by part, and can carry on from any part.
#ifndef TRAVERSE_H_
#define TRAVERSE_H_

#include <cstdint>
#include <vector>

#include "btree_file.h"
#include "damage.h"
#include "node_set.h"
#include "tree_links.h"
#include "tree_source.h"
#include "walk.h"

struct walk_link {
  std::int32_t child;
  std::int32_t slot;
};

// Where a walk stands between two links: its path and the links still to
// be followed. An empty position with `at_root` set is the walk's start.
struct walk_position {
  std::vector<path_step> path;
  std::vector<walk_link> links;
  bool at_root = false;
};

// What the walker remembers of the nodes it has read, for a walk that
// follows each link once: every node read, in a map of the whole file, or
// (for a part of a walk) those of the part, in a set and a list.
struct reached_nodes {
  node_bitmap* all = nullptr;
  node_set* part = nullptr;
  std::vector<std::int32_t>* part_list = nullptr;
  bool contains(std::int32_t index) const {
    return all ? all->contains(index) : part && part->contains(index);
  }
  void insert(std::int32_t index) {
    if (all) {
      all->insert(index);
    } else if (part && part->insert(index) && part_list) {
      part_list->push_back(index);
    }
  }
};

template <walk_visitor Visitor>
class walker {
 public:
  walker(tree_source& source, Visitor& visitor, const walk_options& options, const reached_nodes& reached)
      : source_(source), visitor_(visitor), options_(options), reached_(reached) {}

  // Starts the walk at `root`.
  void start(std::int32_t root) {
    going_ = root != NO_NODE && visit(node_place{root, NO_NODE, -1, 0, nullptr});
  }

  // Walks only the subtree that `place` leads to, below `ancestors` (the
  // path from the root down to place.parent, as run() had it).
  void start_part(const node_place& place, const std::vector<path_step>& ancestors) {
    path_ = ancestors;
    for (path_step& s : path_) {
      s.pending = 0;
      on_path_.insert(s.index);
    }
    floor_ = path_.size();
    going_ = visit(node_place{place.index, place.parent, place.slot, static_cast<std::uint32_t>(path_.size()),
                              path_.data()});
  }

  // Carries on from `position`, taken from another walker of the same walk
  // (whose nodes reached so far this one is given).
  void resume(std::int32_t root, const walk_position& position) {
    if (position.at_root) {
      start(root);
      return;
    }
    path_ = position.path;
    links_ = position.links;
    for (const path_step& s : path_) on_path_.insert(s.index);
    going_ = true;
  }

  // Walks on until the end, or (given `handed`) until a link to a node at
  // depth `hand_off_depth` comes up: then returns true with that link taken
  // off the walk, and `handed` telling where it leads and the position
  // before it was taken. Returns false once the walk is over.
  struct handed_link {
    node_place place;
    walk_position before;
  };
  bool run(std::uint32_t hand_off_depth = UINT32_MAX, handed_link* handed = nullptr) {
    while (going_ && path_.size() > floor_) {
      path_step& top = path_.back();
      if (top.pending == 0) {
        node_place place{top.index, path_.size() > 1 ? path_[path_.size() - 2].index : NO_NODE, top.slot,
                         static_cast<std::uint32_t>(path_.size() - 1), path_.data()};
        on_path_.erase(top.index);
        going_ = leave(place);
        path_.pop_back();
        continue;
      }
      bool hand = handed && path_.size() == hand_off_depth;
      if (hand) {
        handed->before.path = path_;
        handed->before.links = links_;
      }
      --top.pending;
      walk_link next = links_.back();
      links_.pop_back();
      // A visitor that follows only some links (a search) says so before the
      // link is judged or read.
      if constexpr (requires { visitor_.follows(top.index, next.slot, next.child); }) {
        if (!visitor_.follows(top.index, next.slot, next.child)) continue;
      }
      node_place place{next.child, top.index, next.slot, static_cast<std::uint32_t>(path_.size()),
                       path_.data()};
      if (hand) {
        handed->place = place;
        return true;
      }
      going_ = visit(place);
    }
    return false;
  }

  // The position after the last link run() handed off.
  walk_position position() const { return walk_position{path_, links_, false}; }
  const std::vector<path_step>& path() const { return path_; }
  const walk_outcome& outcome() const { return outcome_; }
  reached_nodes& reached() { return reached_; }

 private:
  // Whether the walk goes on after the visitor's answer.
  bool going(walk_step step) {
    if (step == walk_step::stop) outcome_.kind = walk_outcome::stopped;
    if (step == walk_step::output_failed) outcome_.kind = walk_outcome::output_failed;
    return step == walk_step::go_on || step == walk_step::skip_children;
  }
  bool leave(const node_place& place) {
    if constexpr (requires { visitor_.on_leave(place); }) {
      return going(visitor_.on_leave(place));
    } else {
      (void)place;
      return true;
    }
  }

  // Visits one node; false ends the walk.
  bool visit(const node_place& place) {
    auto refused = [&](const link_refusal& why) {
      return going(visitor_.on_damage(damage{why.kind, place, why.value}));
    };
    if (auto why = refuse_before_read(
            place.index, [this](std::int32_t i) { return on_path_.contains(i); },
            [this](std::int32_t i) { return options_.follow_once && reached_.contains(i); })) {
      return refused(*why);
    }
    read_result r = source_.read_node(place.index, node_);
    if (auto why = refuse_by_read(r)) return refused(*why);
    if (r.kind != read_result::ok) {
      outcome_.kind = walk_outcome::read_failed;
      outcome_.failure = r;
      return false;
    }
    if (options_.follow_once) reached_.insert(place.index);
    walk_step step = visitor_.on_node(node_, place);
    if (!going(step)) return false;
    if (!tell_faults(faults_of(node_), place, [this](const damage& d) { return going(visitor_.on_damage(d)); })) {
      return false;
    }
    if (step == walk_step::skip_children) return leave(place);
    std::uint8_t pending = 0;
    for (int s = MAX_CHILDREN - 1; s >= 0; --s) {
      if (node_.children[s] != NO_NODE) {
        links_.push_back(walk_link{node_.children[s], s});
        ++pending;
      }
    }
    path_.push_back(path_step{place.index, static_cast<std::int8_t>(place.slot), pending});
    on_path_.insert(place.index);
    return true;
  }

  tree_source& source_;
  Visitor& visitor_;
  const walk_options& options_;
  reached_nodes reached_;
  std::vector<path_step> path_;
  std::vector<walk_link> links_;
  node_set on_path_;
  walk_outcome outcome_;
  btree_node node_{};
  std::size_t floor_ = 0;  // a part ends where it would leave its ancestors
  bool going_ = false;
};

template <walk_visitor Visitor>
walk_outcome traverse(tree_source& source, std::int32_t root, Visitor& visitor,
                      const walk_options& options = {}) {
  node_bitmap reached;
  walker<Visitor> w(source, visitor, options, reached_nodes{options.reached ? options.reached : &reached});
  w.start(root);
  w.run();
  return w.outcome();
}

#endif  // TRAVERSE_H_
