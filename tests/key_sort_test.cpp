// The sort in bounded memory against a stable sort of the same keys: the
// same keys in the same order, ties by the order added, whether everything
// fits in memory or every key is a run of its own; the runs' directory
// gone afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "key_sort.h"
#include "key_store.h"
#include "tree_fixture.h"
#include "tree_rules.h"

namespace {

using sorted_keys = std::vector<std::pair<std::string, std::uint64_t>>;

sorted_keys stable_sorted(const std::vector<std::string>& keys, key_order order) {
  sorted_keys out;
  for (std::size_t i = 0; i < keys.size(); ++i) out.emplace_back(keys[i], i);
  std::stable_sort(out.begin(), out.end(),
                   [order](const auto& a, const auto& b) { return compare_keys(order, a.first, b.first) < 0; });
  return out;
}

// Digit keys of many lengths (where bytes and numbers disagree), equal
// numbers spelt two ways, the same key twice, keys that are not numbers.
std::vector<std::string> many_keys(std::size_t count, bool numbers_only) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t v = (i * 7919) % 1009;
    switch (i % 5) {
      case 0: keys.push_back(std::to_string(v)); break;
      case 1: keys.push_back("00" + std::to_string(v)); break;  // equal to a number of case 0
      case 2: keys.push_back(std::to_string(v * 100003)); break;
      case 3: keys.push_back(numbers_only ? std::to_string(v) : "k" + std::to_string(v)); break;
      case 4: keys.push_back(numbers_only ? std::to_string(v % 10) : "K-" + std::to_string(v % 10)); break;
    }
  }
  return keys;
}

struct sort_case {
  const char* name;
  std::vector<std::string> keys;
  key_order runs_in, merged_in;
  std::uint64_t memory;
  bool spills;
};

void PrintTo(const sort_case& c, std::ostream* os) { *os << c.name; }

class key_sort_cases : public ::testing::TestWithParam<sort_case> {};

TEST_P(key_sort_cases, gives_a_stable_sorts_order_and_leaves_nothing_behind) {
  const sort_case& c = GetParam();
  temp_dir dir;
  {
    key_sort sort(dir.path(), c.memory, c.runs_in);
    std::string error;
    for (const std::string& k : c.keys) ASSERT_TRUE(sort.add(k, error)) << error;
    EXPECT_EQ(sort.size(), c.keys.size());
    EXPECT_EQ(sort.runs() > 1, c.spills);
    sorted_keys got;
    ASSERT_TRUE(sort.merge(c.merged_in,
                           [&got](std::string_view k, std::uint64_t n) {
                             got.emplace_back(std::string(k), n);
                             return true;
                           },
                           error))
        << error;
    EXPECT_EQ(got, stable_sorted(c.keys, c.merged_in));
    if (c.spills) {
      EXPECT_EQ(dir_entries(dir.path()).size(), 1u);
    }
  }
  EXPECT_TRUE(dir_entries(dir.path()).empty());
}

std::vector<std::string> same_length_numbers() {
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back(std::to_string(1000000 + (i * 104729) % 900000));
  return keys;
}

INSTANTIATE_TEST_SUITE_P(
    runs, key_sort_cases,
    ::testing::Values(
        sort_case{"none", {}, key_order::bytes, key_order::bytes, 1, false},
        sort_case{"numbers_in_memory", many_keys(3000, true), key_order::numeric, key_order::numeric, 1 << 20, false},
        // A byte of memory: runs of the least a sort holds, 4 KiB.
        sort_case{"numbers_a_run_a_key", many_keys(3000, true), key_order::numeric, key_order::numeric, 1, true},
        // Hundreds of runs: merged 64 at a time in passes, then together.
        sort_case{"numbers_merged_in_passes", many_keys(40000, true), key_order::numeric, key_order::numeric, 1, true},
        sort_case{"words_merged_in_passes", many_keys(40000, false), key_order::bytes, key_order::bytes, 0, true},
        sort_case{"numbers_resorted_then_merged_in_passes", many_keys(40000, true), key_order::numeric,
                  key_order::bytes, 0, true},
        sort_case{"numbers_as_bytes_in_runs", many_keys(3000, true), key_order::bytes, key_order::bytes, 4096, true},
        sort_case{"words_in_runs", many_keys(3000, false), key_order::bytes, key_order::bytes, 2048, true},
        // Runs sorted as numbers, merged as bytes: sorted again first.
        sort_case{"numbers_runs_then_bytes", many_keys(3000, true), key_order::numeric, key_order::bytes, 4096, true},
        sort_case{"mixed_runs_then_bytes", many_keys(3000, false), key_order::numeric, key_order::bytes, 4096, true},
        sort_case{"bytes_runs_then_numbers", many_keys(3000, true), key_order::bytes, key_order::numeric, 4096, true},
        // As long all: numbers and bytes agree, the runs stand.
        sort_case{"same_lengths_runs_then_bytes", same_length_numbers(), key_order::numeric, key_order::bytes, 4096, true}));

// Against the sort in memory it replaces: the same keys kept, each the
// first added of its equals, and the same copies dropped before and after
// the boundary, in memory or in runs of a few keys.
TEST(key_sort, keeps_and_drops_what_the_sort_in_memory_does) {
  std::vector<std::string> keys = many_keys(4000, true), words = many_keys(4000, false);
  const struct {
    std::vector<std::string>* keys;
    key_order order;
    std::uint64_t boundary;
  } cases[] = {
      {&keys, key_order::numeric, 2500}, {&keys, key_order::bytes, 2500},  {&keys, key_order::numeric, 0},
      {&words, key_order::bytes, 1000},  {&keys, key_order::numeric, 4000},
  };
  for (const auto& c : cases) {
    key_store reference;
    for (std::size_t i = 0; i < c.boundary; ++i) reference.add((*c.keys)[i]);
    key_store::ref mark = reference.mark();
    key_store later;
    for (std::size_t i = c.boundary; i < c.keys->size(); ++i) later.add((*c.keys)[i]);
    reference.append(later);
    key_store::dropped want = reference.sort_unique(c.order, mark);
    std::vector<std::string> kept = reference.take_strings();
    for (std::uint64_t memory : {std::uint64_t{1} << 30, std::uint64_t{500}}) {
      temp_dir dir;
      key_sort sort(dir.path(), memory, c.order);
      std::string error;
      for (const std::string& k : *c.keys) ASSERT_TRUE(sort.add(k, error)) << error;
      std::vector<std::string> got;
      key_sort::dropped d;
      ASSERT_TRUE(sort.merge_unique(
          c.order, c.boundary,
          [&got](std::string_view k) {
            got.emplace_back(k);
            return true;
          },
          d, error))
          << error;
      EXPECT_EQ(got, kept) << memory;
      EXPECT_EQ(d.before, want.before) << memory;
      EXPECT_EQ(d.after, want.after) << memory;
      EXPECT_GT(d.before + d.after, 0u);
    }
  }
}

TEST(key_sort, an_unwritable_directory_fails_with_the_reason) {
  temp_dir dir;
  key_sort sort(dir.file("missing"), 1, key_order::bytes);
  std::string error;
  // Past the least memory a sort holds (4 KiB): a run.
  bool added = true;
  for (int i = 0; i < 1000 && added; ++i) added = sort.add("key-" + std::to_string(i), error);
  EXPECT_FALSE(added);
  EXPECT_EQ(error.rfind("cannot create a directory for the sort in " + dir.file("missing") + ": ", 0), 0u) << error;
}

}  // namespace
