/*
 * Turns a read's result into a link refusal, and a node's counts into the faults that tell_faults
 * reports.
 */
#include "tree_links.h"

std::optional<link_refusal> refuse_by_read(const read_result& r) {
  if (r.kind == read_result::past_end) return link_refusal{damage::past_end};
  if (r.kind == read_result::truncated) return link_refusal{damage::truncated, r.bytes};
  return std::nullopt;
}

node_faults faults_of(const btree_node& node) {
  int shown = shown_key_count(node);
  return node_faults{node.key_count, shown, terminated_key_count(node, shown)};
}

node_faults faults_of(std::int32_t key_count, int terminated) {
  // The raw key_count is kept beside this clamped one, since too_many_keys() needs it.
  int shown = key_count <= 0 ? 0 : (key_count > MAX_KEYS ? MAX_KEYS : key_count);
  return node_faults{key_count, shown, terminated};
}
