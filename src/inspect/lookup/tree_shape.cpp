/*
 * Turns each step of a tree walk into an event with a 64-bit hash, finds the first event where two
 * such lists part, and words that place as text or JSON. Node numbers stay out of the hashes, so a
 * tree renumbered but otherwise equal gives the same list. The texts are built from the events and
 * the nodes the caller hands in; nothing is read from a tree here.
 */
#include "tree_shape.h"

#include <algorithm>
#include <cstring>

#include "count_text.h"
#include "escape.h"
#include "json_writer.h"
#include "tree_rules.h"

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  // splitmix64's finaliser over an FNV-like chain: 64 bits a node.
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

}  // namespace

shape_event node_event(const btree_node& node, std::int32_t index) {
  std::string_view keys[MAX_KEYS];
  int shown = shown_key_count(node);
  for (int i = 0; i < shown; ++i) keys[i] = key_of(node, i);
  return node_event(node, index, keys, shown);
}

shape_event node_event(const btree_node& node, std::int32_t index, const std::string_view* keys, int shown) {
  // The keys' bytes in a multiplying chain, a multiply a word, mixed
  // whole once a node: every node of every tree compared is hashed.
  constexpr std::uint64_t PRIME = 0x100000001b3ULL;
  // The key count and each key's length go in ahead of the bytes, so keys "ab","c" and "a","bc" do
  // not feed the chain the same values.
  std::uint64_t h = (0x42 ^ static_cast<std::uint64_t>(shown)) * PRIME;
  for (int i = 0; i < shown; ++i) {
    std::string_view k = keys[i];
    h = (h ^ k.size()) * PRIME;
    for (std::size_t at = 0; at < k.size(); at += 8) {
      // Zeroed for each word because the last one may be short: an 11-byte key gives one word of 8
      // bytes and one of 3 bytes with the rest zero.
      std::uint64_t word = 0;
      std::memcpy(&word, k.data() + at, std::min<std::size_t>(8, k.size() - at));
      h = (h ^ word) * PRIME;
    }
  }
  h = mix(h, 0);
  std::uint64_t slots = 0;
  // One bit a slot: children in slots 0 and 2 give 5, whatever nodes they lead to.
  for (int c = 0; c < MAX_CHILDREN; ++c) slots |= std::uint64_t{node.children[c] != NO_NODE} << c;
  return {index, NO_NODE, mix(h, slots)};
}

shape_event link_event(const damage& d) {
  // The hash takes the slot and the kind of damage. The target is kept in link_target for the
  // message but not hashed, so two trees whose links are refused alike in the same slot still
  // match there.
  return {-1, d.place.index, mix(mix(0x17, static_cast<std::uint64_t>(d.place.slot)), static_cast<std::uint64_t>(d.kind))};
}

// Stops at the end of the shorter list, so where one walk is a prefix of the other the result is
// the shorter size, and the caller must test k against each size before indexing.
std::size_t first_parting(const std::vector<shape_event>& here, const std::vector<shape_event>& there) {
  std::size_t k = 0;
  while (k < here.size() && k < there.size() && here[k].hash == there[k].hash) ++k;
  return k;
}

std::string node_summary(const btree_node& node) {
  std::string s = count_of(static_cast<std::uint64_t>(shown_key_count(node)), "key", "keys") + ":";
  for (int i = 0; i < shown_key_count(node); ++i) s += " " + quoted(roll_number(node, i));
  std::string slots;
  for (int i = 0; i < MAX_CHILDREN; ++i) {
    if (node.children[i] != NO_NODE) slots += (slots.empty() ? "" : ",") + std::to_string(i);
  }
  return s + (slots.empty() ? "; no children" : "; children in slots " + slots);
}

std::string event_text(const shape_event& e, const char* side_name, const std::string& where) {
  std::string t = e.index >= 0 ? "node " + std::to_string(e.index) + " " + side_name
                               : std::string(side_name) + " a link to node " + std::to_string(e.link_target) +
                                     " that is not followed";
  return where.empty() ? t : t + " (" + where + ")";
}

std::string difference_side_json(const std::vector<shape_event>& events, std::size_t k,
                                 const std::optional<btree_node>& node, const std::vector<std::int32_t>* path) {
  std::string t;
  json_writer j(t);
  // This side's walk ended before the other's, so there is no event k to describe.
  if (k >= events.size()) {
    j.null();
    return t;
  }
  const shape_event& e = events[k];
  j.begin_object().key("node").number_or_null(e.index);
  if (e.index < 0) j.field("link_to", e.link_target);
  if (path) j.key("path").numbers(*path);
  if (node) {
    j.key("keys").begin_array();
    for (int i = 0; i < shown_key_count(*node); ++i) j.bytes(roll_number(*node, i));
    j.end_array().key("slots").begin_array();
    for (int i = 0; i < MAX_CHILDREN; ++i) {
      if (node->children[i] != NO_NODE) j.number(i);
    }
    j.end_array();
  }
  j.end_object();
  return t;
}

// `any` has to be tested first: without a difference k equals both sizes and there_shape[k] would
// lie past the end. After that at most one side can have ended, so the other side's event k
// exists.
std::string difference_text(const shape_difference& first, const std::vector<shape_event>& here_shape,
                            const std::vector<shape_event>& there_shape, const char* here, const char* there) {
  std::size_t k = first.k;
  if (!first.any) return "same shape\n";
  std::string text = "first difference: ";
  if (k >= here_shape.size()) {
    return text + "the tree " + here + " ends where " + event_text(there_shape[k], there, "") + " stands\n";
  }
  if (k >= there_shape.size()) {
    return text + event_text(here_shape[k], here, first.where) + " stands where the tree " + there + " ends\n";
  }
  text += event_text(here_shape[k], here, first.where) + ", " + event_text(there_shape[k], there, "") + "\n";
  // Both nodes are needed to set the lines side by side; where either side's event is a refused
  // link, the first line stands alone.
  if (first.here_node && first.there_node) {
    std::string left = std::string("  ") + here + ":";
    std::string right = std::string("  ") + there + ":";
    // Pads both labels to the longer one plus a space: "  here:" is 7 wide and "  there:" 8, so
    // both summaries start at column 9.
    std::size_t width = std::max(left.size(), right.size()) + 1;
    left.resize(width, ' ');
    right.resize(width, ' ');
    text += left + node_summary(*first.here_node) + "\n" + right + node_summary(*first.there_node) + "\n";
  }
  return text;
}
