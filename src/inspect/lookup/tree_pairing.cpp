/*
 * Walks a second tree in step with the caller's walk of the first, reading at most one node of it
 * per call. pair_root and pair_child only work out which link to follow; pair_with judges the
 * link, reads the node and compares. A parent has to be paired before its children, since the
 * cycle test climbs the parents recorded by earlier calls.
 */
#include "tree_pairing.h"

#include <algorithm>
#include <iterator>

#include "tree_links.h"
#include "tree_rules.h"

bool same_node(const btree_node& a, const btree_node& b) {
  int n = shown_key_count(a);
  if (n != shown_key_count(b)) return false;
  for (int i = 0; i < n; ++i) {
    if (key_of(a, i) != key_of(b, i)) return false;
  }
  // Only whether a slot is used counts, not the number in it: nodes are numbered independently in
  // the two trees.
  for (int s = 0; s < MAX_CHILDREN; ++s) {
    if ((a.children[s] == NO_NODE) != (b.children[s] == NO_NODE)) return false;
  }
  return true;
}

paired_links paired_links_of(const node_pair& p) {
  paired_links l;
  l.there = p.there;
  std::copy(std::begin(p.node.children), std::end(p.node.children), l.children.begin());
  return l;
}

std::string refusal_text(const node_pair& p) { return p.refused ? describe(*p.refused) : std::string(); }

bool tree_pairing::pair_root(const btree_node& here, node_pair& out) {
  return pair_with(other_root_, node_place{other_root_}, here, out);
}

bool tree_pairing::pair_child(std::int32_t there_parent, const std::int32_t* there_children, int slot,
                              const btree_node& here, node_pair& out) {
  bool in_place = there_children && slot >= 0 && slot < MAX_CHILDREN;
  std::int32_t there = in_place ? there_children[slot] : NO_NODE;
  return pair_with(there, node_place{there, there_parent, slot}, here, out);
}

// The climb starts at `below` itself, so a node linking to itself is found too. It ends because a
// node's parent was paired before it and the root's entry is NO_NODE.
bool tree_pairing::on_path(std::int32_t node, std::int32_t below) const {
  for (std::int32_t at = below; at != NO_NODE; at = parent_[static_cast<std::size_t>(at)]) {
    if (at == node) return true;
  }
  return false;
}

bool tree_pairing::pair_with(std::int32_t there, const node_place& place, const btree_node& here, node_pair& out) {
  out = node_pair{};
  if (there == NO_NODE) return true;
  // A link the other tree's walk would not follow leaves the place empty.
  auto reached = [this](std::int32_t i) { return reached_.contains(i); };
  auto up_the_path = [&](std::int32_t i) { return reached(i) && on_path(i, place.parent); };
  std::optional<link_refusal> why = refuse_before_read(there, up_the_path, reached);
  read_result r;
  if (!why) {
    r = other_.read_node(there, out.node);
    why = refuse_by_read(r);
  }
  // A refused link is an answer, not a failure: the node is blanked again, `kind` stays only_here
  // and the call returns true.
  if (why) {
    out.node = btree_node{};
    out.refused = damage{why->kind, place, why->value};
    return true;
  }
  if (r.kind != read_result::ok) {
    failure_ = r;
    return false;
  }
  // Marked only after a good read, so a refused link leaves no trace here.
  reached_.insert(there);
  if (parent_.size() <= static_cast<std::size_t>(there)) parent_.resize(static_cast<std::size_t>(there) + 1, NO_NODE);
  parent_[static_cast<std::size_t>(there)] = place.parent;
  out.there = there;
  out.kind = same_node(here, out.node) ? node_pair::same : node_pair::differs;
  return true;
}
