// The walk's contract: where it reached a node, what a visitor answers, how
// a walk ended. The walk itself is in traverse.h.
#ifndef WALK_H_
#define WALK_H_

#include <concepts>
#include <cstdint>

#include "btree_file.h"

// A level of the walk's current path: the node, the slot of its parent it
// was reached through (-1 for the root) and how many of its links are still
// to be followed. `pending` is at most MAX_CHILDREN and `slot` at most 19,
// so both fit a byte whatever the depth.
struct path_step {
  std::int32_t index;
  std::int8_t slot;
  std::uint8_t pending;
};

// Where a walk reached a node: through slot `slot` of node `parent`, or as
// the root (parent NO_NODE, slot -1). The root has depth 0. `ancestors`
// holds the `depth` nodes from the root down to the parent; it is valid
// only during the call that is given it.
struct node_place {
  std::int32_t index = NO_NODE;
  std::int32_t parent = NO_NODE;
  int slot = -1;
  std::uint32_t depth = 0;
  const path_step* ancestors = nullptr;
};

// A visitor's answer to each event.
enum class walk_step {
  go_on,          // carry on
  skip_children,  // (from on_node) do not walk this node's subtrees
  stop,           // the visitor has what it needs: end the walk, all is well
  output_failed,  // the visitor's output failed: end the walk
};

class node_bitmap;

struct walk_options {
  // Follow no link twice: a node reached again is damage, not walked again.
  bool follow_once = false;
  // Where a walk that follows once keeps the nodes it has read, for the
  // caller to look at afterwards; the walk's own map where null.
  node_bitmap* reached = nullptr;
};

// The walk of the commands that read each node once.
inline constexpr walk_options ONCE = {true};

struct [[nodiscard]] walk_outcome {
  enum kind_t { done, stopped, output_failed, read_failed } kind = done;
  read_result failure;  // for read_failed: reading the node file went wrong
};

struct damage;

// A visitor is told, in walk order, of each node read (pre-order), of each
// piece of damage where it is met, and, if it wants, of each node left
// after its subtrees (`walk_step on_leave(const node_place&)`). A visitor
// with `bool follows(parent, slot, child)` is asked before each link is
// judged or read, and the walk passes over the links it declines.
template <class V>
concept walk_visitor = requires(V& v, const btree_node& node, const node_place& place,
                                const damage& d) {
  { v.on_node(node, place) } -> std::same_as<walk_step>;
  { v.on_damage(d) } -> std::same_as<walk_step>;
};

#endif  // WALK_H_
