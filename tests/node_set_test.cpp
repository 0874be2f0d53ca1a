#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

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
    EXPECT_TRUE(std::equal(members.begin(), members.end(), model.begin(), model.end()));
  }
}

}  // namespace
