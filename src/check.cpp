// check: every problem of the tree, most useful first, then a summary.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "escape.h"
#include "commands.h"
#include "traverse.h"

namespace {

// Problem classes, in the order they are listed.
enum rank_t {
  // The values index counts_ and listed_, and finish prints the lists in index order, so moving a
  // name here moves its class in the output.
  LINKS,        // links outside the file, cycles, nodes reached twice
  KEY_COUNT,    // key_count outside 0..19
  ROLL_NUMBER,  // roll numbers without their NUL
  CHILD_SLOTS,  // children not in slots 0..key_count
  LEAF_DEPTH,   // leaves at different depths
  ORDER,        // keys out of order
  // Not a class but their number: it sizes both arrays, so it stays last and a new class goes in
  // before it.
  RANK_COUNT,
};


std::string node_prefix(std::int32_t index) { return "node " + std::to_string(index) + ": "; }

// The empty test is needed because all_of holds for no characters at all. Signs and spaces fail
// the digit range, so "+5" is not a number here.
bool is_decimal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares as unsigned decimal numbers of any length.
int compare_numeric(std::string_view a, std::string_view b) {
  // Without leading zeros the length decides first, and only numbers of equal length are compared
  // digit by digit. "007" against "10" becomes "7" against "10" and is smaller by length; "000"
  // becomes empty, just as "0" does, so the two are equal.
  auto strip = [](std::string_view s) {
    std::size_t z = s.find_first_not_of('0');
    return z == std::string_view::npos ? std::string_view{} : s.substr(z);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

int compare_bytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// What a node on the current path leaves to its subtrees: its keys (where
// order is checked) and the bounds it inherited.
struct path_entry {
  std::int32_t index = NO_NODE;
  // Filled for inner nodes only, and in step with comparable, so that one index serves both. The
  // strings are copies and do not depend on the node buffer.
  std::vector<std::string> keys;  // empty entries stand for keys not compared
  std::vector<bool> comparable;
  // Empty means no bound on that side, as for the root, or for the low side all the way down the
  // leftmost edge.
  std::optional<std::string> low, high;
  // The node whose key set each bound, for the message; it means something only where that bound
  // is set.
  std::int32_t low_from = NO_NODE, high_from = NO_NODE;
};

// Visitor for one walk. Problems turn up node by node but are listed class by class, so the
// callbacks only collect and finish prints once the walk is over.
class checker {
 public:
  checker(const command_options& options) : options_(options) {
    for (auto& list : listed_) list.reserve(16);
  }

  bool on_damage(const damage& d) {
    // Kinds other than the two named here count as link problems, so a new kind of damage lands in
    // LINKS unless it gets a case.
    add(d.kind == damage::key_count_too_large ? KEY_COUNT
        : d.kind == damage::unterminated      ? ROLL_NUMBER
                                              : LINKS,
        describe(d));
    return true;
  }

  bool on_node(const btree_node& node, const node_place& place) {
    reached_.push_back(place.index);
    ++nodes_;
    int shown = shown_key_count(node);
    // The clamped count is added: a key_count of 25 adds 19 keys and one of -3 adds none.
    keys_ += static_cast<std::uint64_t>(shown);
    if (node.key_count < 0) {
      add(KEY_COUNT, node_prefix(place.index) + "key_count " + std::to_string(node.key_count) +
                         " is negative");
    }
    check_key_records(node, place, shown);
    // Must come before the next two checks, which depend on whether the node is a leaf.
    bool leaf = check_child_slots(node, place);
    if (leaf) check_leaf_depth(place);
    if (options_.order != key_order::none) check_order(node, place, shown, leaf);
    return true;
  }

  // Call once, after the walk: it gives reached_ away. The counts stay intact, so problems() may
  // still be asked afterwards.
  void finish(output_sink& out, std::int64_t file_size) {
    std::uint64_t total = problems();
    std::uint64_t shown = 0;
    for (const auto& list : listed_) {
      for (const std::string& line : list) {
        // Leaves only the inner loop; each later list then stops at its own first line. With a
        // limit of 0 nothing is listed and the line below gives the whole count.
        if (shown == options_.max_problems) break;
        out.append(line);
        out.append('\n');
        ++shown;
      }
    }
    if (shown < total) {
      out.append("... " + std::to_string(total - shown) + " more problems not listed\n");
    }
    // Whole nodes only: 3000 bytes hold nodes 0 and 1, with 152 bytes over.
    std::int64_t in_file = file_size / static_cast<std::int64_t>(NODE_SIZE);
    std::int64_t rest = file_size % static_cast<std::int64_t>(NODE_SIZE);
    auto gaps = unreached_ranges(std::move(reached_), in_file);
    std::int64_t unreached = 0;
    // Summed over all gaps before any is printed, so the summary is exact even where the list is
    // cut short.
    for (auto [first, last] : gaps) unreached += last - first + 1;
    std::uint64_t notes = 0;
    for (auto [first, last] : gaps) {
      // The limit applies afresh to these notes, and to ranges rather than nodes. They never go
      // through add, so they do not count as problems.
      if (notes++ == options_.max_problems) {
        out.append("info: ... further unreached nodes not listed\n");
        break;
      }
      out.append(first == last ? "info: node " + std::to_string(first)
                               : "info: nodes " + std::to_string(first) + " to " +
                                     std::to_string(last));
      out.append(std::string(" in ") + NODE_FILE + " not reached from the root\n");
    }
    if (rest != 0) {
      out.append(std::string("info: ") + NODE_FILE + " is " + std::to_string(file_size) +
                 " bytes, not a whole number of " + std::to_string(NODE_SIZE) +
                 "-byte nodes (" + std::to_string(rest) + " bytes over)\n");
    }
    std::string summary = "check: ";
    summary += total == 0 ? "no problems" : std::to_string(total) + (total == 1 ? " problem" : " problems");
    summary += " in " + std::to_string(nodes_) + " nodes and " + std::to_string(keys_) +
               " keys reached; " + std::to_string(unreached) + " nodes not reached; ";
    summary += options_.order == key_order::bytes     ? "key order checked byte-wise"
               : options_.order == key_order::numeric ? "key order checked numerically"
                                                       : "key order not checked (see --order)";
    out.append(summary + "\n");
  }

  std::uint64_t problems() const {
    std::uint64_t total = 0;
    for (std::uint64_t c : counts_) total += c;
    return total;
  }

 private:
  // Counts first, whether or not the line is kept, so the total stays exact past the limit.
  void add(rank_t rank, std::string line) {
    ++counts_[rank];
    // No class needs more lines kept than the listing can show.
    if (listed_[rank].size() < options_.max_problems) listed_[rank].push_back(std::move(line));
  }

  void check_key_records(const btree_node& node, const node_place& place, int shown) {
    const char* bytes = reinterpret_cast<const char*>(&node);
    int terminated = terminated_key_count(node, shown);
    for (int i = 0; i < terminated; ++i) {
      // Catches a NUL that exists but lies beyond the key's own record. Key 0's roll number has
      // node bytes 12 to 73, since key 1's record begins at 74. Keys without a NUL up to the
      // node's end are outside this loop; on_damage files the unterminated kind under the same
      // class.
      if (!std::memchr(bytes + roll_number_offset(i), 0, ROLL_NUMBER_FIELD_SIZE)) {
        add(ROLL_NUMBER, node_prefix(place.index) + "roll number of key " + std::to_string(i) +
                             " has no NUL inside its " + std::to_string(KEY_STRIDE) +
                             "-byte key record");
      }
    }
  }

  // Returns whether the node is a leaf.
  bool check_child_slots(const btree_node& node, const node_place& place) {
    std::string used;
    int used_count = 0;
    bool laid_out = true;
    int k = node.key_count;
    for (int s = 0; s < MAX_CHILDREN; ++s) {
      bool in_use = node.children[s] != NO_NODE;
      if (in_use) {
        used += (used_count++ ? "," : "") + std::to_string(s);
      }
      // With key_count 2, slots 0 to 2 must be in use and 3 to 19 empty; children in slots 0 and 2
      // alone fail at slot 1.
      if (in_use != (s <= k)) laid_out = false;
    }
    // No child at all makes a leaf whatever key_count says; laid_out is then meaningless and is
    // not looked at.
    if (used_count == 0) return true;
    // A key_count out of range gives no layout to compare with, and is a KEY_COUNT problem
    // already.
    if (k >= 0 && k <= MAX_KEYS && !laid_out) {
      add(CHILD_SLOTS, node_prefix(place.index) + std::to_string(k) +
                           (k == 1 ? " key" : " keys") + " but children in slots " + used +
                           "; a leaf has none, an inner node exactly slots 0 to " +
                           std::to_string(k));
    }
    return false;
  }

  void check_leaf_depth(const node_place& place) {
    // The first leaf reached sets the depth for all others, right or wrong: depths 2, 3, 3 give
    // two problems, not one.
    if (first_leaf_ == NO_NODE) {
      first_leaf_ = place.index;
      leaf_depth_ = place.depth;
      return;
    }
    if (place.depth != leaf_depth_) {
      add(LEAF_DEPTH, node_prefix(place.index) + "leaf at depth " + std::to_string(place.depth) +
                          ", but the first leaf, node " + std::to_string(first_leaf_) +
                          ", is at depth " + std::to_string(leaf_depth_));
    }
  }

  int compare(std::string_view a, std::string_view b) const {
    return options_.order == key_order::numeric ? compare_numeric(a, b) : compare_bytes(a, b);
  }

  void check_order(const btree_node& node, const node_place& place, int shown, bool leaf) {
    // Drops what earlier siblings and their subtrees left, so that path_[d] is the ancestor at
    // depth d. The push at the end relies on this.
    path_.resize(place.depth);  // pre-order: the parent is the last entry
    path_entry entry;
    entry.index = place.index;
    if (place.depth > 0) {
      // This reference must not be used after the push_back below, which may move the entries.
      const path_entry& parent = path_[place.depth - 1];
      auto s = static_cast<std::size_t>(place.slot);
      entry.low = parent.low;
      entry.low_from = parent.low_from;
      entry.high = parent.high;
      entry.high_from = parent.high_from;
      // Slot s lies between the parent's keys s - 1 and s. Under keys 10 and 20, slot 1 gets both
      // as bounds, slot 0 only 10 as its high and slot 2 only 20 as its low; the other side keeps
      // the inherited bound. So does a side whose key could not be compared.
      if (s > 0 && s - 1 < parent.keys.size() && parent.comparable[s - 1]) {
        entry.low = parent.keys[s - 1];
        entry.low_from = parent.index;
      }
      if (s < parent.keys.size() && parent.comparable[s]) {
        entry.high = parent.keys[s];
        entry.high_from = parent.index;
      }
    }
    std::string_view previous;
    int previous_i = -1;
    // At most one bound problem per node, or a misplaced node would give a line for every key.
    bool bound_reported = false;
    for (int i = 0; i < shown; ++i) {
      std::string_view roll = roll_number(node, i);
      // A roll number without a NUL in its record runs on into the next one; the cut keeps
      // comparison and message to this key's bytes.
      if (roll.size() > ROLL_NUMBER_FIELD_SIZE) roll = roll.substr(0, ROLL_NUMBER_FIELD_SIZE);
      bool comparable = options_.order == key_order::bytes || is_decimal(roll);
      if (!comparable) {
        add(ORDER, node_prefix(place.index) + "key " + std::to_string(i) + " " + quoted(roll) +
                       " is not an unsigned decimal number");
      } else {
        // Equal keys pass, here and against both bounds.
        if (previous_i >= 0 && compare(roll, previous) < 0) {
          add(ORDER, node_prefix(place.index) + "key " + std::to_string(i) + " " +
                         quoted(roll) + " is below key " + std::to_string(previous_i) + " " +
                         quoted(previous));
        }
        if (!bound_reported && entry.low && compare(roll, *entry.low) < 0) {
          add(ORDER, node_prefix(place.index) + "key " + std::to_string(i) + " " +
                         quoted(roll) + " is below " + quoted(*entry.low) + ", a key of node " +
                         std::to_string(entry.low_from) + " that bounds this subtree " +
                         describe_place(place));
          bound_reported = true;
        } else if (!bound_reported && entry.high && compare(roll, *entry.high) > 0) {
          add(ORDER, node_prefix(place.index) + "key " + std::to_string(i) + " " +
                         quoted(roll) + " is above " + quoted(*entry.high) +
                         ", a key of node " + std::to_string(entry.high_from) +
                         " that bounds this subtree " + describe_place(place));
          bound_reported = true;
        }
        // Set even after a problem, so 5, 9, 3, 4 gives one line, for the 3. Keys that are not
        // comparable are skipped: in 5, x, 3 the 3 is measured against key 0.
        previous = roll;
        previous_i = i;
      }
      // Only inner nodes bound anything below them.
      if (!leaf) {
        // The empty placeholder keeps later keys at their own index, which the slot arithmetic for
        // the children needs.
        entry.keys.emplace_back(comparable ? roll : std::string_view{});
        entry.comparable.push_back(comparable);
      }
    }
    path_.push_back(std::move(entry));
  }

  const command_options& options_;
  std::uint64_t counts_[RANK_COUNT] = {};
  std::vector<std::string> listed_[RANK_COUNT];
  std::vector<std::int32_t> reached_;
  std::vector<path_entry> path_;
  std::uint64_t nodes_ = 0, keys_ = 0;
  // Set together with leaf_depth_, which has no meaning while this is NO_NODE.
  std::int32_t first_leaf_ = NO_NODE;
  std::uint32_t leaf_depth_ = 0;
};

}  // namespace

int run_check(reporter& report, const command_options& options) {
  std::optional<file_start> start = start_file(report, options);
  if (!start) return EXIT_FAILED;
  checker c(options);
  walk_outcome outcome = traverse(start->root, c, ONCE);
  // A failed walk prints neither list nor summary, since both would describe only part of the
  // tree.
  if (outcome.kind == walk_outcome::failed) return finish_run(report, outcome, 0);
  c.finish(report.out(), start->node_file_size);
  return finish_run(report, outcome, c.problems());
}
