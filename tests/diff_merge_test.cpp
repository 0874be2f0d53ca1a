// diff's list of keys only in one tree, on trees of many thousand keys:
// the other tree's keys reach the merge in batches, so the lists here
// cross many batch boundaries, checked against the lists worked out from
// the key sets alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "generator.h"
#include "inspect_run.h"
#include "tree_rules.h"

namespace {

void build(const temp_dir& d, const std::vector<std::string>& keys, insert_order order) {
  tree_image t;
  std::string error;
  ASSERT_TRUE(build_tree_from_keys(keys, order, false, t, error)) << error;
  ASSERT_TRUE(write_tree(d.path(), t, error)) << error;
}

// "- "/"+ " lines for the keys of one set only, in `order`.
std::vector<std::string> expected_lines(std::vector<std::string> here, std::vector<std::string> there,
                                        key_order order) {
  auto less = [order](const std::string& a, const std::string& b) { return compare_keys(order, a, b) < 0; };
  std::sort(here.begin(), here.end(), less);
  std::sort(there.begin(), there.end(), less);
  std::vector<std::string> lines;
  std::size_t i = 0, j = 0;
  while (i < here.size() || j < there.size()) {
    if (j == there.size() || (i < here.size() && less(here[i], there[j]))) {
      lines.push_back("- \"" + here[i++] + "\"");
    } else if (i == here.size() || less(there[j], here[i])) {
      lines.push_back("+ \"" + there[j++] + "\"");
    } else {
      ++i;
      ++j;
    }
  }
  return lines;
}

std::vector<std::string> key_lines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& l : lines_of(out)) {
    if (l.rfind("- ", 0) == 0 || l.rfind("+ ", 0) == 0) lines.push_back(l);
  }
  return lines;
}

// Keys 1 to 7 digits long in a scattered order; `prefix` makes them words.
std::vector<std::string> keys_where(int count, const std::string& prefix, bool (*keep)(int)) {
  std::vector<std::string> keys;
  for (int n = 0; n < count; ++n) {
    if (!keep(n)) continue;
    std::uint64_t v = (static_cast<std::uint64_t>(n) * 7919u) % 1000003u;
    keys.push_back(prefix + std::to_string(v));
  }
  return keys;
}

TEST(diff_merge, lists_across_many_batches_match_the_key_sets) {
  struct merge_case {
    const char* name;
    std::string prefix;
    insert_order here_built, there_built;
    std::vector<std::string> options;  // before the command
    key_order compared;
  };
  const std::vector<merge_case> cases = {
      {"numbers, numeric", "", insert_order::numeric, insert_order::numeric, {}, key_order::numeric},
      {"numbers, numeric, one thread", "", insert_order::numeric, insert_order::numeric, {"-j1"}, key_order::numeric},
      {"numbers, bytes", "", insert_order::bytes, insert_order::bytes, {"--order=bytes"}, key_order::bytes},
      {"numbers, bytes, three threads", "", insert_order::bytes, insert_order::bytes, {"-j3", "--order=bytes"},
       key_order::bytes},
      // The tree there ascends as bytes: its keys are sorted into the
      // order here before the merge.
      {"numbers, each its own order", "", insert_order::numeric, insert_order::bytes, {}, key_order::numeric},
      {"words", "k", insert_order::bytes, insert_order::bytes, {}, key_order::bytes},
  };
  const int COUNT = 30000;
  std::vector<std::string> here_keys = keys_where(COUNT, "", [](int n) { return n % 3 != 0; });
  std::vector<std::string> there_keys = keys_where(COUNT, "", [](int n) { return n % 5 != 0 && n % 7000 > 40; });
  for (const merge_case& c : cases) {
    std::vector<std::string> here = here_keys, there = there_keys;
    for (std::string& k : here) k.insert(0, c.prefix);
    for (std::string& k : there) k.insert(0, c.prefix);
    temp_dir a, b;
    build(a, here, c.here_built);
    build(b, there, c.there_built);
    std::vector<std::string> args = c.options;
    args.push_back("diff");
    args.push_back(b.path());
    run_result r = inspect(a, args);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
    std::vector<std::string> want = expected_lines(here, there, c.compared);
    std::size_t only_here = static_cast<std::size_t>(std::count_if(
        want.begin(), want.end(), [](const std::string& l) { return l[0] == '-'; }));
    EXPECT_GT(only_here, 4096u) << c.name << ": more than a batch of each";
    EXPECT_GT(want.size() - only_here, 4096u) << c.name;
    EXPECT_EQ(key_lines(r.out), want) << c.name;
    std::string counts = "keys: " + std::to_string(here.size()) + " here, " + std::to_string(there.size()) +
                         " there; " + std::to_string(only_here) + " only here, " +
                         std::to_string(want.size() - only_here) + " only there";
    EXPECT_NE(r.out.find("\n" + counts + "\n"), std::string::npos) << c.name << "\n" << counts;
    EXPECT_EQ(r.out.find("are not in key order"), std::string::npos) << c.name;
  }
}

// Where both node files cannot be read, the failure here is said once and
// nothing of the tree there, on one thread or many.
TEST(diff_merge, a_failure_here_hides_the_check_there) {
  for (const char* jobs : {"-j1", "-j4"}) {
    temp_dir here, there;
    build(here, keys_where(500, "", [](int) { return true; }), insert_order::numeric);
    build(there, keys_where(400, "", [](int) { return true; }), insert_order::numeric);
    ASSERT_EQ(::unlink(here.file("stu.bin").c_str()), 0);
    ASSERT_EQ(::mkdir(here.file("stu.bin").c_str(), 0755), 0);
    ASSERT_EQ(::unlink(there.file("stu.bin").c_str()), 0);
    ASSERT_EQ(::mkdir(there.file("stu.bin").c_str(), 0755), 0);
    run_result r = inspect(here, {jobs, "diff", there.path()});
    EXPECT_EQ(r.status, 2) << jobs;
    EXPECT_EQ(r.out, "") << jobs;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << jobs << "\n" << r.err;
    EXPECT_NE(r.err.find("stu.bin: Is a directory"), std::string::npos) << jobs << "\n" << r.err;
  }
}

}  // namespace
