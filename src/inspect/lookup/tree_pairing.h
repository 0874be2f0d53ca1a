// Two trees' nodes paired by their place, as diff's shape comparison
// follows them: the root with the other's root, and the child in slot s
// of a pair with the child in slot s of the other tree's node. A node whose
// place the other tree does not fill (no child there, or a link its walk
// would not follow) is only here, and so is its subtree.
#ifndef INSPECT_TREE_PAIRING_H_
#define INSPECT_TREE_PAIRING_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "btree_file.h"
#include "damage.h"
#include "node_set.h"
#include "tree_source.h"

// Two nodes are the same where they hold the same keys (as bytes) and use
// the same child slots.
bool same_node(const btree_node& a, const btree_node& b);

struct node_pair {
  enum kind_t { same, differs, only_here } kind = only_here;
  std::int32_t there = NO_NODE;  // the other tree's node in the place
  btree_node node{};             // its bytes, unless only_here
  // The other tree's link into the place where its walk does not follow
  // it, named as check names it there.
  std::optional<damage> refused;
};

// What a pair's children pair with: the other tree's node and its links.
struct paired_links {
  std::int32_t there = NO_NODE;
  std::array<std::int32_t, MAX_CHILDREN> children{};
};
paired_links paired_links_of(const node_pair& p);

// The text that names the other tree's refused link of a place, or "".
std::string refusal_text(const node_pair& p);

class tree_pairing {
 public:
  tree_pairing(tree_source& other, std::int32_t other_root) : other_(other), other_root_(other_root) {}

  // The pair of the root `here`. Reads the other tree's node once; false
  // where that read failed (`failure` tells).
  bool pair_root(const btree_node& here, node_pair& out);
  // The pair of `here`, which hangs from slot `slot` of a node whose pair
  // is the other tree's node `there_parent` with the links `there_children`
  // (null: that node is only here).
  bool pair_child(std::int32_t there_parent, const std::int32_t* there_children, int slot, const btree_node& here,
                  node_pair& out);
  const read_result& failure() const { return failure_; }

 private:
  bool pair_with(std::int32_t there, const node_place& place, const btree_node& here, node_pair& out);
  bool on_path(std::int32_t node, std::int32_t below) const;
  tree_source& other_;
  std::int32_t other_root_;
  read_result failure_;
  // The other tree's nodes paired so far, each with the node it hangs
  // from there (NO_NODE for the root): each is paired once, as check's
  // walk follows each link once, and a link back up its path is a cycle.
  node_bitmap reached_;
  std::vector<std::int32_t> parent_;
};

#endif  // INSPECT_TREE_PAIRING_H_
