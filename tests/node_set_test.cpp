/*
 * Drives node_set and node_bitmap through the same inserts as a std::set model and expects the
 * same answers from both. The set gets a long mixed run of inserts and erases, with one lookup
 * compared after each step and the whole contents at the end. The bitmap is filled once per case,
 * then only queried.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "node_set.h"

namespace {

// Random inserts and erases, checked against std::set; small ranges force
// long probe runs and many backward shifts.
TEST(node_set, agrees_with_std_set) {
  for (std::int32_t range : {16, 1000, 0x7fffffff}) {
    std::mt19937 rng(static_cast<unsigned>(range));
    std::uniform_int_distribution<std::int32_t> pick(0, range - 1);
    node_set set;
    std::set<std::int32_t> model;
    for (int step = 0; step < 20000; ++step) {
      std::int32_t v = pick(rng);
      // About one step in three erases. In the widest range the value is rarely present, so the
      // set mostly grows; in range 16 inserts often meet duplicates.
      if (rng() % 3 == 0) {
        set.erase(v);
        model.erase(v);
      } else {
        EXPECT_EQ(set.insert(v), model.insert(v).second);
      }
      std::int32_t probe = pick(rng);
      ASSERT_EQ(set.contains(probe), model.count(probe) == 1) << range << " " << step;
    }
    EXPECT_EQ(set.size(), model.size());
    std::vector<std::int32_t> members = set.members();
    std::sort(members.begin(), members.end());
    // The four-iterator form also fails on differing lengths; the sort above matches the model's
    // ascending order.
    EXPECT_TRUE(std::equal(members.begin(), members.end(), model.begin(), model.end()));
  }
}

// The map against std::set: membership, the next member and counts over
// ranges, for members near page edges, far apart and at INT32_MAX.
TEST(node_bitmap, agrees_with_std_set_and_skips_pages_never_written) {
  const std::int64_t page = std::int64_t{1} << node_bitmap::PAGE_BITS;
  const std::vector<std::vector<std::int32_t>> cases = {
      {},
      {0},
      {0x7fffffff},
      {0, 1, 63, 64, 65, static_cast<std::int32_t>(page - 1), static_cast<std::int32_t>(page)},
      {5, 1000000, 0x7ffffffe, 0x7fffffff},
      {static_cast<std::int32_t>(3 * page + 17), static_cast<std::int32_t>(3 * page + 18)},
  };
  for (const auto& members : cases) {
    node_bitmap map;
    std::set<std::int64_t> model;
    for (std::int32_t m : members) {
      map.insert(m);
      model.insert(m);
    }
    std::vector<std::int64_t> probes = {0, 1, 62, 63, 64, page - 1, page, page + 1, 3 * page + 17, 999999, 1000000,
                                        1000001, 0x7ffffffe, 0x7fffffff};
    for (std::int64_t p : probes) {
      SCOPED_TRACE(testing::PrintToString(members) + " at " + std::to_string(p));
      EXPECT_EQ(map.contains(static_cast<std::int32_t>(p)), model.count(p) == 1);
      // lower_bound includes p itself, so a member p is its own next member.
      auto next = model.lower_bound(p);
      EXPECT_EQ(map.next_member(p), next == model.end() ? -1 : *next);
      // Ranges are half-open: to == p counts 0, and 1 << 31 takes in INT32_MAX. With {5, 1000000,
      // 0x7ffffffe, 0x7fffffff}, p = 1000000 then counts 3.
      for (std::int64_t to : {p, p + 1, p + page, std::int64_t{1} << 31}) {
        auto expected = std::distance(model.lower_bound(p), model.lower_bound(to));
        EXPECT_EQ(map.count_in(p, to), expected) << "to " << to;
      }
    }
    if (!members.empty()) {
      EXPECT_GT(map.span(), *model.rbegin());
    }
  }
}

}  // namespace
