/*
 * Pairs a node with the one reached through the same child slot in another tree, and classes the
 * two by their shown keys and used slots.
 */
#include "tree_pairing.h"

bool same_node(const btree_node& a, const btree_node& b) {
  int n = shown_key_count(a);
  if (n != shown_key_count(b)) return false;
  for (int i = 0; i < n; ++i) {
    if (roll_number(a, i) != roll_number(b, i)) return false;
  }
  // Node numbers may differ between matching trees, so only empty against used is compared.
  for (int s = 0; s < MAX_CHILDREN; ++s) {
    if ((a.children[s] == NO_NODE) != (b.children[s] == NO_NODE)) return false;
  }
  return true;
}

bool tree_pairing::pair(const node_pair* parent, int slot, const btree_node& here, node_pair& out) {
  out = node_pair{};
  std::int32_t there = NO_NODE;
  if (!parent) {
    there = other_root_;
  } else if (parent->kind != node_pair::only_here && slot >= 0 && slot < MAX_CHILDREN) {
    there = parent->node.children[slot];
  }
  if (there < 0) return true;
  read_result r = other_.read_node(there, out.node);
  // A link past the file's end is no failure: out.there stays unset and pairing goes on.
  if (r.kind == read_result::past_end || r.kind == read_result::truncated) return true;
  if (r.kind != read_result::ok) {
    failure_ = r;
    return false;
  }
  out.there = there;
  out.kind = same_node(here, out.node) ? node_pair::same : node_pair::differs;
  return true;
}
