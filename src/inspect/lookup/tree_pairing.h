// Two trees' nodes paired by their place, as diff's shape comparison
// follows them: the root with the other's root, and the child in slot s
// of a pair with the child in slot s of the other tree's node. A node whose
// place the other tree does not fill (no child there, or a link it cannot
// follow) is only here, and so is its subtree.
#ifndef INSPECT_TREE_PAIRING_H_
#define INSPECT_TREE_PAIRING_H_

#include <cstdint>

#include "btree_file.h"
#include "tree_source.h"

// Two nodes are the same where they hold the same keys (as bytes) and use
// the same child slots.
bool same_node(const btree_node& a, const btree_node& b);

struct node_pair {
  enum kind_t { same, differs, only_here } kind = only_here;
  std::int32_t there = NO_NODE;  // the other tree's node in the place
  btree_node node{};             // its bytes, unless only_here
};

class tree_pairing {
 public:
  tree_pairing(tree_source& other, std::int32_t other_root) : other_(other), other_root_(other_root) {}

  // The pair of the root `here`. Reads the other tree's node once; false
  // where that read failed (`failure` tells).
  bool pair_root(const btree_node& here, node_pair& out);
  // The pair of `here`, which hangs from slot `slot` of a node whose pair
  // has the links `there_children` (null: that node is only here).
  bool pair_child(const std::int32_t* there_children, int slot, const btree_node& here, node_pair& out);
  const read_result& failure() const { return failure_; }

 private:
  bool pair_with(std::int32_t there, const btree_node& here, node_pair& out);
  tree_source& other_;
  std::int32_t other_root_;
  read_result failure_;
};

#endif  // INSPECT_TREE_PAIRING_H_
