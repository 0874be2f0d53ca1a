// What a tree means, in one place for every command and for the generator:
// how roll numbers compare and when two are equal, how --order=auto is
// resolved, and the rules that one node answers by itself. check reports
// these verdicts; the commands that show the tree mark what check names.
#ifndef TREE_RULES_H_
#define TREE_RULES_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "btree_file.h"

// auto is what the user asks for; a resolved order is bytes, numeric or
// none (not checked).
enum class key_order { none, automatic, bytes, numeric };

// One or more ASCII digits: an unsigned decimal number.
bool is_decimal(std::string_view s);

// The two orders. Bytes: as strcmp, unsigned bytes. Numeric: unsigned
// decimal numbers by value, so leading zeros do not count and "1" equals
// "01"; where either key is not a number, as bytes (a numeric tree holds
// only numbers: check reports any other key).
int compare_numeric(std::string_view a, std::string_view b);
inline int compare_bytes(std::string_view a, std::string_view b);
// In `order` (bytes or numeric): -1, 0 or 1. Two keys are equal, the same
// key, exactly where this is 0.
int compare_keys(key_order order, std::string_view a, std::string_view b);

// "bytes", "numeric", "none": as --order and --json name them.
const char* order_name(key_order order);
// --order's value, for every tool: auto, bytes, numeric or none; false for
// any other (a tool that takes fewer refuses the rest itself).
bool parse_order(std::string_view text, key_order& order);
// "as byte strings", "as decimal numbers".
const char* order_phrase(key_order order);

// A key as the orders compare it, worked out once.
struct key_view {
  std::string_view bytes;
  std::string_view digits;  // without leading zeros, where the key is a number
  bool decimal = false;
};
inline key_view view_of(std::string_view key);
inline int compare_views(key_order order, const key_view& a, const key_view& b);
// Numeric order made total, for sorting and merging keys that need not all
// be numbers (where numbers meet other keys as bytes, "9" < "12" < "12a" <
// "9" would go round): the numbers first, by value, then the others as
// bytes. Among numbers, and in bytes order, it is compare_views.
inline int compare_views_total(key_order order, const key_view& a, const key_view& b);
int compare_keys_total(key_order order, std::string_view a, std::string_view b);
// Whether the keys ascend strictly in `order` (bytes or numeric; in
// numeric, every key a number): what judge_order_in_node returns, without
// its findings, for a scan that only asks.
inline bool keys_ascend(const key_view* keys, int count, key_order order);

// How the keys of a whole tree fit each order: whether all are numbers,
// and how many keys break each order. --order=auto is resolved from it.
struct order_tally {
  bool all_decimal = true;
  std::uint64_t bytes_breaks = 0;
  std::uint64_t numeric_breaks = 0;
};
struct order_choice {
  key_order order = key_order::none;
  bool both_fit = false;  // auto, and the keys ascend both ways
};
// A forced order stands. auto: the order the keys follow (numbers where
// they follow both); where neither fits, the one fewer keys break, numbers
// where they tie; keys that are not all numbers are bytes.
order_choice resolve_order(key_order asked, const order_tally& tally);

// The kinds of problem, as check --json names them, in a stable order.
enum problem_kind {
  LINK_OUTSIDE,   // a link below -1 or past the end of the node file, or to a node cut short
  CYCLE,          // a link to a node on the path from the root
  REACHED_AGAIN,  // a second link to a node
  KEY_COUNT,      // key_count outside 0..19, or above the keys the node holds
  UNTERMINATED,   // a roll number without a NUL inside its key record
  SHAPE,          // children not exactly in slots 0..key_count (a leaf has none)
  ORDER,          // keys out of order in a node or outside their subtree's bounds
  DUPLICATE,      // a key that stands twice
  UNDERFULL,      // fewer keys than a node of a B-tree of minimum degree 10 holds
  LEAF_DEPTH,     // a leaf off the depth of most leaves
  LOST_ROOT,      // the header seems to name the wrong root
  KIND_COUNT,
};
const char* kind_name(problem_kind kind);

// Keys a node other than the root holds at least: t - 1 for t = 10.
inline constexpr std::uint64_t DEFAULT_MIN_KEYS = (MAX_KEYS + 1) / 2 - 1;
static_assert(DEFAULT_MIN_KEYS == 9);

// One thing wrong with one node: its kind, the key it is about (-1 for
// none) and the text after "node N: ".
struct node_finding {
  problem_kind kind;
  int key;
  std::string text;
};

// What the walk of a tree needs from a node's verdict.
struct node_layout {
  int shown = 0;          // keys shown: key_count clamped to 0..19
  int links = 0;          // child slots in use
  bool laid_out = true;   // children exactly in slots 0..key_count, or none
  int ordered = 0;        // keys whose order counts: those before an empty tail
  // Findings about the node's links and records, before those about the
  // keys it holds: check notes a leaf between the two.
  std::size_t link_findings = 0;
};

// The rules a node answers by itself, in the order check lists them:
// a negative key_count, roll numbers without a NUL in their record, the
// child slots, the keys it must hold (the root: at least one where it has
// children; `min_keys` 0 turns the rule off for the others) and keys left
// empty at its end.
node_layout judge_node(const btree_node& node, bool is_root, std::uint64_t min_keys,
                       std::vector<node_finding>& findings);
// Whether judge_node finds nothing wrong with the node and a walk meets no
// damage in it (key_count at most MAX_KEYS, each roll number ended inside
// its record), told in one pass over the keys, without the findings' text:
// the scan of the whole file asks it of every node. Where true, `keys`
// holds key_of of each of the node's keys.
bool sound_by_itself(const btree_node& node, bool is_root, std::uint64_t min_keys, std::string_view* keys);
// The layout judge_node gives a node in which it finds nothing wrong: every
// key shown and ordered, the children in slots 0 to key_count or none. For
// a node judged before, by a scan of the file, without judging it again.
node_layout sound_layout(const btree_node& node);

// The keys of one node against each other in `order` (bytes or numeric):
// each key that breaks it is set in `broken` and found once. `forced`: the
// user asked for this order, so a key that is not a number breaks numeric
// order (under auto, such keys rule numbers out and are skipped). True
// where the keys ascend, every one of them a number in numeric order.
bool judge_order_in_node(const key_view* keys, int count, key_order order, bool forced, bool* broken,
                         std::vector<node_finding>& findings);

// Key i of `node` as every command compares it, the one definition of a
// key: its roll number cut to its key record (one without a NUL there
// runs no further).
std::string_view key_of(const btree_node& node, int i);

// One step of the textbook search in `node`: where `target` stands (found,
// `index` the key) or the slot it goes down (`index` the slot). In
// `numeric` keys compare as numbers where both are, in every other order as
// byte strings.
struct search_step {
  bool found;
  int index;
};
search_step search_node(const btree_node& node, std::string_view target, key_order order);

// "key 3 \"1025645925\"".
std::string key_text(int i, std::string_view roll);

// Inline, and compared a word at a time: check compares every key of
// every node. Neighbours in a leaf of a dense tree of ten-digit keys share
// their first eight digits, so the word at the end of the shorter key
// (overlapping the first where it is shorter than sixteen bytes) settles
// them without a call of memcmp.
inline int compare_bytes(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n >= sizeof(std::uint64_t)) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data(), sizeof x);
    std::memcpy(&y, b.data(), sizeof y);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    if (n <= 2 * sizeof(std::uint64_t)) {
      // The bytes before the last word are in the first: equal.
      std::memcpy(&x, a.data() + n - sizeof x, sizeof x);
      std::memcpy(&y, b.data() + n - sizeof y, sizeof y);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
      return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }
  }
  // string_view compares as unsigned bytes (char_traits<char>::compare is
  // memcmp), as strcmp does.
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

inline int compare_views(key_order order, const key_view& a, const key_view& b) {
  if (order == key_order::numeric && a.decimal && b.decimal) {
    if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size() ? -1 : 1;
    return compare_bytes(a.digits, b.digits);
  }
  return compare_bytes(a.bytes, b.bytes);
}

inline int compare_views_total(key_order order, const key_view& a, const key_view& b) {
  if (order == key_order::numeric && a.decimal != b.decimal) return a.decimal ? -1 : 1;
  return compare_views(order, a, b);
}

namespace tree_rules_detail {

// Whether each of the eight bytes of `x` is an ASCII digit: 0x30 to 0x3f,
// and still 0x3_ with 6 added (no byte carries into the next where the
// first holds).
inline bool eight_digits(std::uint64_t x) {
  constexpr std::uint64_t HIGH = 0xf0f0f0f0f0f0f0f0, THREES = 0x3030303030303030, SIXES = 0x0606060606060606;
  return (x & HIGH) == THREES && ((x + SIXES) & HIGH) == THREES;
}

}  // namespace tree_rules_detail

// Inline: the scan works out a view for every key of the file, and a view
// returned from a call comes back through memory.
inline key_view view_of(std::string_view key) {
  // Whether all are digits, eight bytes at a time, then the leading zeros.
  // Every key check and the merge of diff compare comes through here.
  if (key.empty()) return {key, {}, false};
  std::size_t i = 0, n = key.size();
  for (; i + sizeof(std::uint64_t) <= n; i += sizeof(std::uint64_t)) {
    std::uint64_t x;
    std::memcpy(&x, key.data() + i, sizeof x);
    if (!tree_rules_detail::eight_digits(x)) return {key, {}, false};
  }
  for (; i < n; ++i) {
    if (key[i] < '0' || key[i] > '9') return {key, {}, false};
  }
  std::size_t z = 0;
  while (z < n && key[z] == '0') ++z;
  return {key, z == n ? std::string_view{} : key.substr(z), true};
}

inline bool keys_ascend(const key_view* keys, int count, key_order order) {
  for (int i = 0; i < count; ++i) {
    if (order == key_order::numeric && !keys[i].decimal) return false;
    if (i > 0 && compare_views(order, keys[i], keys[i - 1]) <= 0) return false;
  }
  return true;
}

#endif  // TREE_RULES_H_
