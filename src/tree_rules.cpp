#include "tree_rules.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "count_text.h"
#include "escape.h"

bool is_decimal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int compare_numeric(std::string_view a, std::string_view b) {
  return compare_views(key_order::numeric, view_of(a), view_of(b));
}

int compare_keys(key_order order, std::string_view a, std::string_view b) {
  if (order == key_order::numeric) return compare_numeric(a, b);
  return compare_bytes(a, b);
}

int compare_keys_total(key_order order, std::string_view a, std::string_view b) {
  if (order == key_order::numeric) return compare_views_total(order, view_of(a), view_of(b));
  return compare_bytes(a, b);
}

const char* order_name(key_order order) {
  switch (order) {
    case key_order::bytes: return "bytes";
    case key_order::numeric: return "numeric";
    case key_order::automatic: return "auto";
    case key_order::none: break;
  }
  return "none";
}

bool parse_order(std::string_view text, key_order& order) {
  for (key_order o : {key_order::automatic, key_order::bytes, key_order::numeric, key_order::none}) {
    if (text == order_name(o)) {
      order = o;
      return true;
    }
  }
  return false;
}

const char* order_phrase(key_order order) {
  return order == key_order::numeric ? "as decimal numbers" : "as byte strings";
}

order_choice resolve_order(key_order asked, const order_tally& tally) {
  if (asked != key_order::automatic) return {asked, false};
  bool numeric_fits = tally.all_decimal && tally.numeric_breaks == 0;
  if (numeric_fits) return {key_order::numeric, tally.bytes_breaks == 0};
  if (tally.bytes_breaks == 0) return {key_order::bytes, false};
  bool numbers = tally.all_decimal && tally.numeric_breaks <= tally.bytes_breaks;
  return {numbers ? key_order::numeric : key_order::bytes, false};
}

const char* kind_name(problem_kind kind) {
  static const char* const NAMES[KIND_COUNT] = {
      "link_outside", "cycle", "reached_again", "key_count", "unterminated", "shape",
      "order", "duplicate", "underfull", "leaf_depth", "lost_root",
  };
  return NAMES[kind];
}

std::string_view key_of(const btree_node& node, int i) {
  std::string_view roll = roll_number(node, i);
  return roll.size() > ROLL_NUMBER_FIELD_SIZE ? roll.substr(0, ROLL_NUMBER_FIELD_SIZE) : roll;
}

std::string key_text(int i, std::string_view roll) { return "key " + std::to_string(i) + " " + quoted(roll); }

node_layout judge_node(const btree_node& node, bool is_root, std::uint64_t min_keys,
                       std::vector<node_finding>& findings) {
  node_layout layout;
  std::size_t start = findings.size();
  layout.shown = shown_key_count(node);
  int k = node.key_count;
  if (k < 0) findings.push_back({KEY_COUNT, -1, "key_count " + std::to_string(k) + " is negative"});

  const char* bytes = reinterpret_cast<const char*>(&node);
  int terminated = terminated_key_count(node, layout.shown);
  for (int i = 0; i < terminated; ++i) {
    if (!std::memchr(bytes + roll_number_offset(i), 0, ROLL_NUMBER_FIELD_SIZE)) {
      findings.push_back({UNTERMINATED, i,
                          "roll number of key " + std::to_string(i) + " has no NUL inside its " +
                              std::to_string(KEY_STRIDE) + "-byte key record"});
    }
  }

  for (int s = 0; s < MAX_CHILDREN; ++s) {
    bool in_use = node.children[s] != NO_NODE;
    layout.links += in_use;
    if (in_use != (s <= k)) layout.laid_out = false;
  }
  if (layout.links == 0) {
    layout.laid_out = true;
  } else if (k >= 0 && k <= MAX_KEYS && !layout.laid_out) {
    // The slots' text only for the finding: every node passes here.
    std::string used;
    for (int s = 0; s < MAX_CHILDREN; ++s) {
      if (node.children[s] != NO_NODE) used += (used.empty() ? "" : ",") + std::to_string(s);
    }
    std::string text = count_of(static_cast<std::uint64_t>(k), "key", "keys") + " but children in slots " + used +
                       "; a leaf has none, an inner node exactly slots 0 to " + std::to_string(k);
    // A node written from zeroed memory, its unused slots never set to -1,
    // is the usual cause: said, since its cycles are all that follow.
    bool zeroed = k < MAX_CHILDREN - 1;
    for (int s = k + 1; s < MAX_CHILDREN; ++s) zeroed = zeroed && node.children[s] == 0;
    if (zeroed) {
      text += "; slots " + std::to_string(k + 1) + " to " + std::to_string(MAX_CHILDREN - 1) +
              " hold 0, where an empty slot holds -1";
    }
    findings.push_back({SHAPE, -1, text});
  }

  layout.link_findings = findings.size() - start;
  if (k >= 0 && k <= MAX_KEYS) {
    if (is_root) {
      if (k == 0 && layout.links > 0) findings.push_back({UNDERFULL, -1, "the root holds no keys but has children"});
    } else if (static_cast<std::uint64_t>(k) < min_keys) {
      findings.push_back({UNDERFULL, -1,
                          count_of(static_cast<std::uint64_t>(k), "key", "keys") + ", fewer than the " +
                              std::to_string(min_keys) + " a node other than the root holds"});
    }
  }

  // Keys left empty at the end: a key_count above the keys the node holds.
  // They are found once here and not ordered. An empty key before the last
  // that is not is a key counted but never written, as by an insertion that
  // moved the keys up and did not write the new one: a key has a roll
  // number (mktree takes no empty one, recover keeps none).
  layout.ordered = layout.shown;
  int first = layout.shown;
  while (first > 0 && roll_number(node, first - 1).empty()) --first;
  for (int i = 0; i < first; ++i) {
    if (roll_number(node, i).empty()) {
      findings.push_back({KEY_COUNT, i,
                          "key " + std::to_string(i) + " is empty: key_count " + std::to_string(k) +
                              " counts a key that holds no roll number"});
    }
  }
  if (first != layout.shown) {
    layout.ordered = first;
    int last = layout.shown - 1;
    findings.push_back({KEY_COUNT, first,
                        "key_count " + std::to_string(k) + " looks too high: " +
                            (first == last ? "key " + std::to_string(first) + " is empty"
                                           : "keys " + std::to_string(first) + " to " + std::to_string(last) +
                                                 " are empty")});
  }
  return layout;
}

namespace {

// The first NUL of the `n` bytes at `p`, or null: a word at a time, as a
// key is a few words long and the scan looks for the NUL of every key of
// the file (a call of memchr a key cost more than the search).
const char* find_nul(const char* p, std::size_t n) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101, HIGHS = 0x8080808080808080;
    for (; i + sizeof(std::uint64_t) <= n; i += sizeof(std::uint64_t)) {
      std::uint64_t x;
      std::memcpy(&x, p + i, sizeof x);
      // The lowest byte flagged is the first zero byte: a borrow only
      // flags bytes above a zero one.
      if (std::uint64_t zero = (x - ONES) & ~x & HIGHS) return p + i + std::countr_zero(zero) / 8;
    }
  }
  for (; i < n; ++i) {
    if (p[i] == '\0') return p + i;
  }
  return nullptr;
}

}  // namespace

bool sound_by_itself(const btree_node& node, bool is_root, std::uint64_t min_keys, std::string_view* keys) {
  // judge_node's rules in its order, each as the condition under which it
  // finds nothing.
  int k = node.key_count;
  if (k < 0 || k > MAX_KEYS) return false;
  int links = 0;
  bool laid_out = true;
  for (int s = 0; s < MAX_CHILDREN; ++s) {
    bool in_use = node.children[s] != NO_NODE;
    links += in_use;
    laid_out = laid_out && in_use == (s <= k);
  }
  if (links > 0 && !laid_out) return false;
  if (is_root ? k == 0 && links > 0 : static_cast<std::uint64_t>(k) < min_keys) return false;
  const char* bytes = reinterpret_cast<const char*>(&node);
  for (int i = 0; i < k; ++i) {
    const char* begin = bytes + roll_number_offset(i);
    const char* nul = find_nul(begin, ROLL_NUMBER_FIELD_SIZE);
    // An empty key is a key_count that counts a key not written.
    if (!nul || nul == begin) return false;
    keys[i] = {begin, static_cast<std::size_t>(nul - begin)};
  }
  return true;
}

node_layout sound_layout(const btree_node& node) {
  node_layout layout;
  layout.shown = layout.ordered = shown_key_count(node);
  for (std::int32_t child : node.children) layout.links += child != NO_NODE;
  return layout;
}

bool judge_order_in_node(const key_view* keys, int count, key_order order, bool forced, bool* broken,
                         std::vector<node_finding>& findings) {
  bool ascending = true;
  int previous = -1;
  for (int i = 0; i < count; ++i) {
    // An empty key is judge_node's key_count finding, in no order.
    if (keys[i].bytes.empty()) continue;
    if (order == key_order::numeric && !keys[i].decimal) {
      ascending = false;
      if (forced) {
        broken[i] = true;
        findings.push_back({ORDER, i, key_text(i, keys[i].bytes) + " is not an unsigned decimal number"});
      }
      continue;
    }
    if (previous >= 0) {
      int c = compare_views(order, keys[i], keys[previous]);
      if (c <= 0) {
        broken[i] = true;
        ascending = false;
        findings.push_back({c < 0 ? ORDER : DUPLICATE, i,
                            key_text(i, keys[i].bytes) + (c < 0 ? " is below " : " equals ") +
                                key_text(previous, keys[previous].bytes) +
                                (c < 0 ? "" : " of the same node: a duplicate")});
      }
    }
    previous = i;
  }
  return ascending;
}

search_step search_node(const btree_node& node, std::string_view target, key_order order) {
  // As everywhere, only numeric order compares numbers.
  key_order as = order == key_order::numeric ? key_order::numeric : key_order::bytes;
  int shown = shown_key_count(node);
  int i = 0;
  while (i < shown && compare_keys(as, key_of(node, i), target) < 0) ++i;
  return {i < shown && compare_keys(as, key_of(node, i), target) == 0, i};
}
