// The walk's contract, on trees held in memory: the order of its events,
// what each answer of a visitor does, the links it declines, and the path
// it hands over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "traverse.h"
#include "tree_fixture.h"

namespace {

// Writes each event as a word: "n3" a node, "l3" leaving it, "d:KIND@3" damage.
struct recorder {
  std::vector<std::string> events;
  // No node has index -2, so a recorder left at its defaults answers go_on everywhere.
  std::int32_t stop_at = -2, fail_at = -2, skip_at = -2;
  walk_step on_node(const btree_node&, const node_place& place) {
    // The event is stored before the answer is chosen, so the node that ends a walk is still
    // listed: stop_at = 2 gives "n0 n1 l1 n2".
    events.push_back("n" + std::to_string(place.index));
    if (place.index == stop_at) return walk_step::stop;
    if (place.index == fail_at) return walk_step::output_failed;
    if (place.index == skip_at) return walk_step::skip_children;
    return walk_step::go_on;
  }
  walk_step on_leave(const node_place& place) {
    events.push_back("l" + std::to_string(place.index));
    return walk_step::go_on;
  }
  walk_step on_damage(const damage& d) {
    // The kind is written as its enum number, so expected strings must be built from the
    // enumerators. For a bad link the index is the link's target, as in "@9" or "@-5".
    events.push_back("d" + std::to_string(static_cast<int>(d.kind)) + "@" + std::to_string(d.place.index));
    return walk_step::go_on;
  }
};

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Root 0 holds 20 and 40 over leaves 1, 2, 3.
memory_source three_leaves() {
  return memory_source(header_bytes(0), node_bytes({{{"20", "40"}, slots({1, 2, 3}), {}},
                                                    {{"10"}, {}, {}}, {{"30"}, {}, {}}, {{"50"}, {}, {}}}));
}

TEST(walk, answers_of_the_visitor) {
  // A node whose children are skipped is still left, hence "n0 l0". Stopping or failing cuts the
  // walk off at once, with no "l" event for the nodes still open.
  struct {  // NOLINT(clang-analyzer-optin.performance.Padding): a table of cases
    const char* name;
    std::int32_t stop_at, fail_at, skip_at;
    const char* events;
    walk_outcome::kind_t outcome;
  } cases[] = {
      {"all", -2, -2, -2, "n0 n1 l1 n2 l2 n3 l3 l0", walk_outcome::done},
      {"stop", 2, -2, -2, "n0 n1 l1 n2", walk_outcome::stopped},
      {"output_failed", -2, 1, -2, "n0 n1", walk_outcome::output_failed},
      {"skip_children", -2, -2, 0, "n0 l0", walk_outcome::done},
  };
  for (const auto& c : cases) {
    memory_source tree = three_leaves();
    // Events pile up in a recorder, so each row needs a fresh one.
    recorder r;
    r.stop_at = c.stop_at;
    r.fail_at = c.fail_at;
    r.skip_at = c.skip_at;
    walk_outcome o = traverse(tree, 0, r);
    EXPECT_EQ(joined(r.events), c.events) << c.name;
    EXPECT_EQ(o.kind, c.outcome) << c.name;
  }
}

TEST(walk, damage_is_met_in_walk_order_and_not_followed) {
  // Node 0 links to 1, past the end (9), below -1 (-5) and to itself.
  memory_source tree(header_bytes(0), node_bytes({{{"20", "40", "60"}, slots({1, 9, -5, 0}), 25}, {{"10"}, {}, {}}}));
  recorder r;
  walk_outcome o = traverse(tree, 0, r);
  // The count of 25 is reported right after n0, before any child. The slots then follow in order:
  // 1 is walked, 9 lies past the two nodes, -5 is negative, and 0 is its own ancestor and so a
  // cycle.
  std::string expected = "n0 d" + std::to_string(damage::key_count_too_large) + "@0 n1 l1 d" +
                         std::to_string(damage::past_end) + "@9 d" + std::to_string(damage::negative_index) +
                         "@-5 d" + std::to_string(damage::cycle) + "@0 l0";
  EXPECT_EQ(joined(r.events), expected);
  // Damage does not change the outcome as long as on_damage answers go_on.
  EXPECT_EQ(o.kind, walk_outcome::done);
}

TEST(walk, follow_once_meets_a_shared_node_once) {
  memory_source tree(header_bytes(0), node_bytes({{{"20"}, slots({1, 1}), {}}, {{"10"}, {}, {}}}));
  // Both slots of the root lead to node 1. It is not its own ancestor, so this is no cycle and the
  // default walk visits it twice; with walk_options{true} the second link becomes reached_again
  // damage instead.
  recorder twice, once;
  EXPECT_EQ(traverse(tree, 0, twice).kind, walk_outcome::done);
  EXPECT_EQ(traverse(tree, 0, once, walk_options{true}).kind, walk_outcome::done);
  EXPECT_EQ(joined(twice.events), "n0 n1 l1 n1 l1 l0");
  EXPECT_EQ(joined(once.events), "n0 n1 l1 d" + std::to_string(damage::reached_again) + "@1 l0");
}

// Follows slot 1 only, and records the path it is handed.
struct one_slot {
  std::vector<std::string> seen;
  walk_step on_node(const btree_node&, const node_place& place) {
    std::string path;
    // Ancestors run from the root down, and each entry holds the slot by which that ancestor was
    // itself reached, -1 for the root. Node 2 at depth 2 therefore gives "0/-1 1/1 -> 2 via 1".
    for (std::uint32_t i = 0; i < place.depth; ++i) {
      path += std::to_string(place.ancestors[i].index) + "/" + std::to_string(place.ancestors[i].slot) + " ";
    }
    seen.push_back(path + "-> " + std::to_string(place.index) + " via " + std::to_string(place.slot));
    return walk_step::go_on;
  }
  // This visitor has no on_leave and recorder has no follows, yet traverse takes both, so a
  // visitor may leave out either one.
  bool follows(std::int32_t, int slot, std::int32_t) const { return slot == 1; }
  walk_step on_damage(const damage&) { return walk_step::go_on; }
};

TEST(walk, declined_links_are_neither_judged_nor_read) {
  // Slots 0 and 2 hold damaged links; only slot 1 is followed, twice down.
  memory_source tree(header_bytes(0), node_bytes({{{"20", "40"}, slots({-7, 1, 99}), {}},
                                                  {{"30"}, slots({-7, 2}), {}}, {{"35"}, {}, {}}}));
  one_slot v;
  EXPECT_EQ(traverse(tree, 0, v).kind, walk_outcome::done);
  // This must be an ASSERT, because the lines below index seen and would read out of range if the
  // walk were shorter.
  ASSERT_EQ(v.seen.size(), 3u);
  EXPECT_EQ(v.seen[0], "-> 0 via -1");
  EXPECT_EQ(v.seen[1], "0/-1 -> 1 via 1");
  EXPECT_EQ(v.seen[2], "0/-1 1/1 -> 2 via 1");
}

TEST(walk, a_read_that_fails_ends_the_walk_with_its_error) {
  // The header is present but the node bytes are absent, so the first node read fails before
  // on_node can be called, and the event list stays empty.
  memory_source no_nodes(header_bytes(0), std::nullopt);
  recorder r;
  walk_outcome o = traverse(no_nodes, 0, r);
  EXPECT_EQ(o.kind, walk_outcome::read_failed);
  // The outcome's kind says only that a read failed; failure carries the read's own error.
  EXPECT_EQ(o.failure.kind, read_result::open_failed);
  EXPECT_TRUE(r.events.empty());
}

}  // namespace
