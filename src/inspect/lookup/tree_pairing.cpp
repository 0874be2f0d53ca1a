#include "tree_pairing.h"

#include "tree_links.h"
#include "tree_rules.h"

bool same_node(const btree_node& a, const btree_node& b) {
  int n = shown_key_count(a);
  if (n != shown_key_count(b)) return false;
  for (int i = 0; i < n; ++i) {
    if (key_of(a, i) != key_of(b, i)) return false;
  }
  for (int s = 0; s < MAX_CHILDREN; ++s) {
    if ((a.children[s] == NO_NODE) != (b.children[s] == NO_NODE)) return false;
  }
  return true;
}

bool tree_pairing::pair_root(const btree_node& here, node_pair& out) { return pair_with(other_root_, here, out); }

bool tree_pairing::pair_child(const std::int32_t* there_children, int slot, const btree_node& here, node_pair& out) {
  bool in_place = there_children && slot >= 0 && slot < MAX_CHILDREN;
  return pair_with(in_place ? there_children[slot] : NO_NODE, here, out);
}

bool tree_pairing::pair_with(std::int32_t there, const btree_node& here, node_pair& out) {
  out = node_pair{};
  // A link the other tree's walk would not follow leaves the place empty.
  auto never = [](std::int32_t) { return false; };
  if (refuse_before_read(there, never, never)) return true;
  read_result r = other_.read_node(there, out.node);
  if (refuse_by_read(r)) return true;
  if (r.kind != read_result::ok) {
    failure_ = r;
    return false;
  }
  out.there = there;
  out.kind = same_node(here, out.node) ? node_pair::same : node_pair::differs;
  return true;
}
