// Which links a walk follows, and what it calls those it does not; and a
// node's own damage (a key_count above MAX_KEYS, keys without their NUL).
// Every walk of the tree asks here, so that each reads the same tree:
// the depth-first walker, the level walk of the pictures, dot's paths, the
// unreached scan, recover's walk and diff's pairing.
//
// A link is judged in two steps, because some walks read nodes elsewhere
// (ahead, on other threads, or from a copy): before its node is read
// (negative index, on the path from the root, reached before) and by what
// the read gave (past the end of the node file, cut short by it).
#ifndef TREE_LINKS_H_
#define TREE_LINKS_H_

#include <cstdint>
#include <optional>

#include "btree_file.h"
#include "damage.h"

// Why a link is not followed, with the bytes of a node cut short.
struct link_refusal {
  damage::kind_t kind;
  std::int64_t value = 0;
};

// A node linked again is a cycle where it is on the path from the root
// down to the link, a second link to it otherwise.
inline damage::kind_t repeated_link_kind(bool on_path) { return on_path ? damage::cycle : damage::reached_again; }

// Of two links from one node to the same child, a walk in slot order
// follows the first: the one in the later slot is the second link.
inline int second_link_slot(int slot, int other_slot) { return slot < other_slot ? other_slot : slot; }

// The refusal of a link to `child` before its node is read, or none.
// `on_path(child)` tells whether the node is on the path from the root to
// the link; `reached(child)` whether this walk, which follows each link
// once, has read it before (always false for a walk that follows every
// link). Both are asked only for an index that is not negative.
template <class OnPath, class Reached>
std::optional<link_refusal> refuse_before_read(std::int32_t child, OnPath on_path, Reached reached) {
  if (child < 0) return link_refusal{damage::negative_index};
  if (on_path(child)) return link_refusal{repeated_link_kind(true)};
  if (reached(child)) return link_refusal{repeated_link_kind(false)};
  return std::nullopt;
}

// The refusal the read of a linked node names: past the end of the node
// file, or cut short by it. None where the node was read, or where the
// read failed (an error of the file, not of the tree).
std::optional<link_refusal> refuse_by_read(const read_result& r);

// Whether `child` names a whole node of a file that holds `nodes` of them.
inline bool link_inside_file(std::int32_t child, std::int64_t nodes) { return child >= 0 && child < nodes; }

// What a node itself holds that a sound tree does not, in the terms the
// walks report: its key_count where above MAX_KEYS, and the keys from
// `terminated` to `shown` whose roll number has no NUL.
struct node_faults {
  std::int32_t key_count = 0;
  int shown = 0;
  int terminated = 0;
  bool too_many_keys() const { return key_count > MAX_KEYS; }
  bool any() const { return too_many_keys() || terminated < shown; }
};
node_faults faults_of(const btree_node& node);
// From what a walk keeps of a node it no longer holds: its key_count and
// how many of its keys have their NUL.
node_faults faults_of(std::int32_t key_count, int terminated);

// Tells each of the node's faults at `place` to `tell(const damage&)`, in
// the order the walks report them, while it answers true.
template <class Tell>
bool tell_faults(const node_faults& f, const node_place& place, Tell tell) {
  if (f.too_many_keys() && !tell(damage{damage::key_count_too_large, place, f.key_count})) return false;
  for (int i = f.terminated; i < f.shown; ++i) {
    if (!tell(damage{damage::unterminated, place, i})) return false;
  }
  return true;
}

#endif  // TREE_LINKS_H_
