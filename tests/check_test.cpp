// check end to end: the bugs that insertion and deletion code really has,
// each in a small tree, and sound trees that must pass.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "command_context.h"
#include "command_options.h"
#include "commands.h"
#include "inspect_run.h"
#include "terminal_style.h"
#include "tree_source.h"

namespace {

// A generated tree, held so that a case can break it before it is written.
tree_image generated(std::uint64_t keys, std::uint64_t seed = 3) {
  // The case tables quote roll numbers and node numbers of the trees built here, for example node
  // 21 as the root of generated(400). They hold for the default seed 3 and the plan's other
  // defaults, so a change to either means new expected lines.
  tree_plan plan;
  plan.keys = keys;
  plan.seed = seed;
  return build_tree(plan);
}

// The index must name a node the image holds. NO_NODE would turn into a huge size_t, so callers
// pass the root or a link they know to be set.
btree_node& at(tree_image& t, std::int32_t i) { return t.nodes[static_cast<std::size_t>(i)]; }

// Looks at slot 0 alone, which settles it for a sound tree. Once a case has put a link into a
// leaf's slot 0 the leaf counts as an inner node here, so find the leaf before breaking it.
bool is_leaf(const btree_node& n) { return n.children[0] == NO_NODE; }

// The first leaf of the walk and the inner node above it.
std::int32_t first_leaf(tree_image& t, std::int32_t* parent = nullptr) {
  // Goes down through slot 0 and overwrites *parent at each inner node, so it ends as the node
  // right above the leaf. If the root is itself a leaf, the loop does not run and *parent keeps
  // what the caller put in it.
  std::int32_t i = t.root;
  while (!is_leaf(at(t, i))) {
    if (parent) *parent = i;
    i = at(t, i).children[0];
  }
  return i;
}

// Both ends are included: counted("", 1, 9) gives the nine keys "1" to "9", just enough for a leaf
// under the default minimum, and counted("1", 0, 8) gives "10" to "18". If from is above to, the
// list is empty.
std::vector<std::string> counted(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Takes the first list by value, so the caller's list stays as it was. joined({""}, counted("", 1,
// 9)) makes ten keys with the empty one at index 0.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A root whose first key is empty over three leaves of numbers.
void empty_key_in_the_root(const temp_dir& d) {
  // The first argument is the root that the header names; each node is then its keys, its links
  // and, where given, a key_count that differs from the number of keys. The keys "1" to "9" hang
  // left of the empty key: if it counted as a bound, all nine would be reported as above it, while
  // the cases that use this tree expect one line.
  d.write_tree(0, {{{"", "100"}, slots({1, 2, 3}), {}},
                   {counted("", 1, 9), {}, {}},
                   {counted("", 10, 18), {}, {}},
                   {counted("", 101, 109), {}, {}}});
}

void write_image(const temp_dir& d, const tree_image& t) {
  std::string error;
  // ASSERT_TRUE returns from this helper alone, which is why the helper returns void. After a
  // failed write the calling case still runs on, with the test already marked as failed.
  ASSERT_TRUE(write_tree(d.path(), t, error)) << error;
}

// check (or stats) both ways: by the scan of the file, the default, and by
// the walk of the file (--memory 0). Both must give the same bytes and
// status; the scan's run is returned.
run_result both_ways(const temp_dir& dir, const std::vector<std::string>& args) {
  // The three comparisons are EXPECTs, so a difference between the two ways is reported and the
  // caller still gets a result to check further. The arguments are printed with each, because one
  // test may call this many times.
  run_result scanned = inspect(dir, args);
  std::vector<std::string> walk_args = args;
  // Appended to a copy, so that args still shows the caller's own arguments in the failure
  // messages.
  walk_args.insert(walk_args.end(), {"--memory", "0"});
  run_result walked = inspect(dir, walk_args);
  EXPECT_EQ(scanned.out, walked.out) << testing::PrintToString(args);
  EXPECT_EQ(scanned.err, walked.err) << testing::PrintToString(args);
  EXPECT_EQ(scanned.status, walked.status) << testing::PrintToString(args);
  return scanned;
}

// One row of the tables below. make fills an empty directory, then check runs with args after the
// word "check". name also becomes the end of the test's name, so it must be unique within its
// suite and hold only letters, digits and underscores.
struct check_case {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const temp_dir&)> make;
  std::vector<std::string> problems;  // the listing, in order, before the summary
  int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// check_case. Without it, a failing case would be shown as the raw bytes of the struct.
void PrintTo(const check_case& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own. The one test body below serves the four suites bugs, damage, verdicts
// and orders, which differ only in their rows.
class check_cases : public ::testing::TestWithParam<check_case> {};

// Runs a row as plain text first and keeps that result, then runs it again with --json only to
// compare the scan with the walk. The summary is taken off the end, and what remains, info lines
// included, must match the row line by line and in number, so an extra line fails the case as
// surely as a missing one.
TEST_P(check_cases, lists_each_problem_in_walk_order) {
  const check_case& c = GetParam();
  temp_dir dir;
  c.make(dir);
  std::vector<std::string> args = {"check"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  run_result r = both_ways(dir, args);
  args.push_back("--json");
  (void)both_ways(dir, args);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty()) << r.err;
  // rfind with position 0 can match only at the start of the string, so a result of 0 means
  // "begins with". The same idiom is used for the listed lines and in the tests further down.
  EXPECT_EQ(lines.back().rfind("check: ", 0), 0u) << lines.back();
  lines.pop_back();
  // Each expected line is the start of the listed one.
  ASSERT_EQ(lines.size(), c.problems.size()) << r.out;
  // Indexing c.problems by i is sound because the ASSERT above has already made both lists the
  // same length.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(c.problems[i], 0), 0u) << lines[i];
  }
  EXPECT_EQ(r.status, c.status) << r.out;
  EXPECT_EQ(r.err, "");
}

// A tree of one leaf holding keys a and b.
std::function<void(const temp_dir&)> one_leaf(const char* a, const char* b) {
  // The lambda keeps the two pointers, not copies of the text, so a and b must outlive it, as
  // string literals do. The leaf is also the root, so two keys raise no complaint about the
  // minimum number of keys.
  return [a, b](const temp_dir& d) { d.write_tree(0, {{{a, b}, {}, {}}}); };
}

// Returns a copy, so the text survives later writes to the node. The swap of two keys in the first
// case depends on this: both are read before either is overwritten.
std::string key_of(tree_image& t, std::int32_t node, int i) { return std::string(roll_number(at(t, node), i)); }

INSTANTIATE_TEST_SUITE_P(
    bugs, check_cases,
    ::testing::Values(
        check_case{"swapped_leaf_keys",
                   {},
                   [](const temp_dir& d) {
                     // After the swap only one neighbouring pair is out of order. Key 2 now holds
                     // the larger value and is still above key 1, key 3 is below key 2, and key 4
                     // is above both, so a single line is expected.
                     tree_image t = generated(400);
                     std::int32_t leaf = first_leaf(t);
                     std::string k2 = key_of(t, leaf, 2), k3 = key_of(t, leaf, 3);
                     set_roll_number(at(t, leaf), 2, k3);
                     set_roll_number(at(t, leaf), 3, k2);
                     write_image(d, t);
                   },
                   {"node 0: key 3 \"1025645925\" is below key 2 \"1048759668\" [root 21 \u2192 slot 0 \u2192 node 1 "
                    "\u2192 slot 0 \u2192 node 0]"},
                   1},
        check_case{"median_left_in_the_child_after_a_split",
                   {"--order=numeric"},
                   [](const temp_dir& d) {
                     // With 60 keys the root stands right above the leaves, so key 0 of the root
                     // is the separator that ends the first leaf.
                     tree_image t = generated(60);
                     std::int32_t leaf = first_leaf(t);
                     btree_node& n = at(t, leaf);
                     // The child keeps the key its parent took as separator.
                     set_roll_number(n, n.key_count, key_of(t, t.root, 0));
                     // Raised only after the key is stored, because the old count is the index of
                     // the first free place: a leaf of 16 keys gets the copy as key 16. The copy
                     // is above the leaf's other keys, so it breaks no order inside the node and
                     // shows only as a duplicate of key 0 in node 1.
                     ++n.key_count;
                     write_image(d, t);
                   },
                   {"node 0: key 16 \"2924547266\" is a duplicate of \"2924547266\", key 0 of node 1"},
                   1},
        check_case{"header_names_the_old_root_after_a_root_split",
                   {},
                   [](const temp_dir& d) {
                     tree_image t = generated(400);
                     write_image(d, t);
                     // Must follow write_image, which has already written a header naming node 21.
                     // Now node 1 is the root, and node 21 with the rest of its subtree is left
                     // out: 14 of the 31 nodes are unreached. They follow as info lines, with
                     // neighbouring numbers joined into one range.
                     d.write_header(at(t, t.root).children[0]);
                   },
                   {std::string("node 21 is not reached and links to the root, node 1: was the root split without "
                                "updating btree.bin?"),
                    "info: node 2 in", "info: node 4 in", "info: nodes 7 to 9 in", "info: node 13 in", "info: node 15 in",
                    "info: nodes 18 to 23 in", "info: node 30 in"},
                   1},
        check_case{"non_root_leaf_with_one_key",
                   {},
                   [](const temp_dir& d) {
                     tree_image t = generated(400);
                     // The leaf held 11 keys. The ten past the new count stay in the node, and no
                     // line is expected for them: only the count is used to judge what the node
                     // holds.
                     at(t, first_leaf(t)).key_count = 1;
                     write_image(d, t);
                   },
                   {"node 0: 1 key, fewer than the 9 a node other than the root holds"},
                   1},
        // An insertion that moved the keys up and never wrote the new one:
        // the empty key is the fault, found where it stands, not only at
        // the end; it rules no order out, so numbers around it are still
        // checked as numbers.
        check_case{"empty_first_key",
                   {},
                   [](const temp_dir& d) {
                     // Only decimal order fits the other keys. As byte strings "6", "7", "8" and
                     // "9" would be above the root's "50", so if the empty key ruled numbers out,
                     // four more lines would appear here.
                     d.write_tree(0, {{{"50"}, slots({1, 2}), {}},
                                      {joined({""}, counted("", 1, 9)), {}, {}},
                                      {counted("", 51, 59), {}, {}}});
                   },
                   {"node 1: key 0 is empty: key_count 10 counts a key that holds no roll number"},
                   1},
        check_case{"empty_key_inside",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) { d.write_tree(0, {{{"10", "", "9"}, {}, {}}}); },
                   {"node 0: key 1 is empty: key_count 3 counts a key that holds no roll number"},
                   1},
        // An empty key bounds no subtree, in either order: one line.
        check_case{"empty_key_of_an_inner_node",
                   {},
                   empty_key_in_the_root,
                   {"node 0: key 0 is empty: key_count 2 counts a key that holds no roll number"},
                   1},
        check_case{"empty_key_of_an_inner_node_as_numbers",
                   {"--order=numeric"},
                   empty_key_in_the_root,
                   {"node 0: key 0 is empty: key_count 2 counts a key that holds no roll number"},
                   1},
        check_case{"empty_key_among_words",
                   {},
                   [](const temp_dir& d) {
                     // Key 4 stands between "c4" and "d5". The empty text sorts below "c4" as
                     // bytes, yet no order problem is expected beside the line about the empty
                     // key. Nine of the ten counted keys are real ones.
                     d.write_tree(0, {{{"m"}, slots({1, 2}), {}},
                                      {joined(counted("c", 1, 4), joined({""}, counted("d", 5, 9))), {}, {}},
                                      {counted("w", 1, 9), {}, {}}});
                   },
                   {"node 1: key 4 is empty: key_count 10 counts a key that holds no roll number"},
                   1},
        check_case{"every_key_empty",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) { d.write_tree(0, {{{"", ""}, {}, {}}}); },
                   {"node 0: key_count 2 looks too high: keys 0 to 1 are empty"},
                   1},
        check_case{"key_count_three_too_high",
                   {},
                   [](const temp_dir& d) {
                     tree_image t = generated(400);
                     btree_node& n = at(t, first_leaf(t));
                     // The leaf holds 11 keys, so the count becomes 14 and takes in three places
                     // that hold nothing. Empty keys that run up to the end of the count are laid
                     // on the count in one line, unlike an empty key with real ones after it,
                     // which is named by itself.
                     n.key_count += 3;
                     write_image(d, t);
                   },
                   {"node 0: key_count 14 looks too high: keys 11 to 13 are empty"},
                   1},
        check_case{"stale_child_pointer_in_a_leaf",
                   {},
                   [](const temp_dir& d) {
                     tree_image t = generated(6000);
                     std::int32_t parent = NO_NODE;
                     // The leaf is node 0 and its parent node 1. Both are looked up before the
                     // link is set, since the leaf no longer passes for one afterwards.
                     std::int32_t leaf = first_leaf(t, &parent);
                     // The leaf still names a sibling it was split from.
                     at(t, leaf).children[0] = at(t, parent).children[2];
                     // The walk enters slot 0 of node 1 first and so comes to node 242 through the
                     // leaf, one level too deep, at depth 4. There key 0 of node 1 is still its
                     // upper bound, and all ten keys break it. The proper link, slot 2 of node 1,
                     // is then the second way in and is reported last.
                     write_image(d, t);
                   },
                   {"node 0: 11 keys but children in slots 0; a leaf has none",
                    "node 242: leaf at depth 4, but most leaves are at depth 3 (427 leaves)",
                    // The ancestors' bounds still hold below a node whose slots are wrong:
                    // every key of the leaf lies above its bound.
                    "node 242: key 0 \"1039336373\" is above \"1011053772\", key 0 of node 1, which bounds this subtree",
                    "node 242: key 1 \"1039587965\" is above", "node 242: key 2 \"1041698823\" is above",
                    "node 242: key 3 \"1043832354\" is above", "node 242: key 4 \"1044485542\" is above",
                    "node 242: key 5 \"1047083339\" is above", "node 242: key 6 \"1047927997\" is above",
                    "node 242: key 7 \"1047936076\" is above", "node 242: key 8 \"1048100514\" is above",
                    "node 242: key 9 \"1048759668\" is above \"1011053772\", key 0 of node 1",
                    // Either link may be the stale one: both are named.
                    "node 242: reached a second time through slot 2 of node 1; first reached through slot 0 of node 0"},
                   1},
        check_case{"inherited_lower_bound_broken_two_levels_down",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     // 45 sits left of 70 in node 2, but the whole subtree lies right of 50.
                     d.write_tree(0, {{{"50"}, slots({1, 2}), {}}, {{"20"}, slots({5, 6}), {}}, {{"70"}, slots({3, 4}), {}},
                                      {{"45"}, {}, {}}, {{"80"}, {}, {}}, {{"10"}, {}, {}}, {{"30"}, {}, {}}});
                   },
                   {"node 3: key 0 \"45\" is below \"50\", key 0 of node 0, which bounds this subtree (slot 0 of node 2)"},
                   1},
        check_case{"inherited_upper_bound_broken_two_levels_down",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     // 55 is right of 20, so node 4 agrees with its own parent. Only the bound 50,
                     // handed down from the root through node 1, shows that the key is misplaced;
                     // a check against the parent alone would pass this tree.
                     d.write_tree(0, {{{"50"}, slots({1, 2}), {}}, {{"20"}, slots({3, 4}), {}}, {{"70"}, slots({5, 6}), {}},
                                      {{"10"}, {}, {}}, {{"55"}, {}, {}}, {{"60"}, {}, {}}, {{"80"}, {}, {}}});
                   },
                   {"node 4: key 0 \"55\" is above \"50\", key 0 of node 0"},
                   1},
        check_case{"key_equal_to_a_separator_two_levels_up",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     // The keys "30" and "50" ascend, and both are above 20, so node 4 looks right
                     // beside its parent. A key equal to an inherited bound is called a duplicate,
                     // not an order problem.
                     d.write_tree(0, {{{"50"}, slots({1, 2}), {}}, {{"20"}, slots({3, 4}), {}}, {{"70"}, slots({5, 6}), {}},
                                      {{"10"}, {}, {}}, {{"30", "50"}, {}, {}}, {{"60"}, {}, {}}, {{"80"}, {}, {}}});
                   },
                   {"node 4: key 1 \"50\" is a duplicate of \"50\", key 0 of node 0"},
                   1},
        check_case{"equal_keys_in_one_node", {}, one_leaf("7", "7"),
                   {"node 0: key 1 \"7\" equals key 0 \"7\" of the same node: a duplicate"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    damage, check_cases,
    ::testing::Values(
        check_case{"links_outside_and_cycle_in_walk_order",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     // Walk order decides the listing: first what is wrong in node 0, then all
                     // that lies below slot 0, where node 1 links back to node 0, and only then
                     // slots 1 and 2. Node 9 is past the end of a file of two nodes. A link of -4
                     // is not an empty slot, since only -1 marks one.
                     d.write_tree(0, {{{"20", "40"}, slots({1, 9, -4}), 45}, {{"10"}, slots({0}), {}}});
                   },
                   {"node 0: key_count 45 looks too high", "node 0: key_count 45 is above 19", "node 1: 1 key but",
                    "node 0: already on the path", "node 9: past", "node -4: negative"},
                   1},
        check_case{"shared_node_reached_once", {"--min-keys", "0"},
                   [](const temp_dir& d) { d.write_tree(0, {{{"20"}, slots({1, 1}), {}}, {{"10"}, {}, {}}}); },
                   {"node 1: reached a second time"}, 1},
        check_case{"truncated_node", {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     d.write_tree(0, {{{"20"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"30"}, {}, {}}});
                     // Leaves two whole nodes and the first 5 bytes of the third, so the link to
                     // node 2 leads to a node that starts inside the file but does not end there.
                     // The cut must come after the tree is written.
                     ASSERT_EQ(::truncate(d.file(NODE_FILE).c_str(), 2 * NODE_SIZE + 5), 0);
                   },
                   {"node 2: cut short", "info: stu.bin is"}, 1},
        check_case{"negative_key_count", {}, [](const temp_dir& d) { d.write_tree(0, {{{}, {}, -1}}); },
                   {"node 0: key_count -1 is negative"}, 1},
        check_case{"nul_outside_key_record",
                   {},
                   [](const temp_dir& d) {
                     // The raw nodes are written without a header, so the root has to be named
                     // separately.
                     d.write_header(0);
                     // Key 0's roll number runs over its record into key 1's.
                     btree_node n = make_node({{"1", "2"}, {}, {}});
                     // Fills with the character '0', not with zero bytes: a zero byte would itself
                     // end the roll number.
                     std::memset(reinterpret_cast<char*>(&n) + 12, '0', 65);
                     d.write_raw_nodes({n});
                   },
                   {"node 0: roll number of key 0 has no NUL inside its 70-byte key record"}, 1},
        check_case{"children_not_in_slots_0_to_k", {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     // The links are given as pairs of slot and node, because slots() fills from
                     // slot 0 on and cannot leave a gap. The children are still followed: if node
                     // 2 were not reached through slot 5, an info line for it would be listed as
                     // well.
                     d.write_tree(0, {{{"20"}, {{0, 1}, {5, 2}}, {}}, {{"10"}, {}, {}}, {{"30"}, {}, {}}});
                   },
                   {"node 0: 1 key but children in slots 0,5; a leaf has none, an inner node exactly slots 0 to 1"}, 1},
        // Unused slots left 0 (a node written from zeroed memory): said, for
        // the cycles through node 0 that follow; slots past the count that
        // hold anything else are not.
        check_case{"unused_slots_holding_zero", {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     std::vector<std::pair<int, std::int32_t>> links = {{0, 1}, {1, 2}};
                     // Fills slots 2 to 19, so the root links to itself 18 times. Links are read
                     // as node numbers, and 0 is a real one here, the root.
                     for (int s = 2; s < MAX_CHILDREN; ++s) links.push_back({s, 0});
                     d.write_tree(0, {{{"20"}, links, {}}, {{"10"}, {}, {}}, {{"30"}, {}, {}}});
                   },
                   [] {
                     std::vector<std::string> p = {
                         "node 0: 1 key but children in slots 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19; a "
                         "leaf has none, an inner node exactly slots 0 to 1; slots 2 to 19 hold 0, where an empty "
                         "slot holds -1"};
                     // One line for each of the 18 zero links, after the single line on the shape,
                     // which makes 19 lines in all.
                     for (int s = 2; s < MAX_CHILDREN; ++s) p.push_back("node 0: already on the path");
                     return p;
                   }(),
                   1},
        check_case{"leaf_off_the_common_depth", {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     // Nodes 3, 4, 6 and 7 are leaves at depth 2 and node 2 is one at depth 1. The
                     // depth that most leaves share is taken as the right one, four against one
                     // here, so the odd leaf is named and not the others.
                     d.write_tree(0, {{{"20", "40"}, slots({1, 2, 5}), {}}, {{"10"}, slots({3, 4}), {}},
                                      {{"30"}, {}, {}}, {{"1"}, {}, {}}, {{"15"}, {}, {}},
                                      {{"50"}, slots({6, 7}), {}}, {{"45"}, {}, {}}, {{"55"}, {}, {}}});
                   },
                   {"node 2: leaf at depth 1, but most leaves are at depth 2 (4 leaves)"}, 1},
        check_case{"not_a_number_when_numeric_is_forced", {"--order=numeric"}, one_leaf("12", "x1"),
                   {"node 0: key 1 \"x1\" is not an unsigned decimal number"}, 1},
        check_case{"unreached_nodes_are_information", {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     // The header names node 2, a leaf, so one node is reached. It splits the
                     // unreached ones into two ranges. None of them links to the root or has a
                     // subtree larger than the one node reached, so they are only information and
                     // the status stays 0.
                     d.write_tree(2, {{{"10"}, {}, {}}, {{"30"}, {}, {}}, {{"1"}, {}, {}}, {{"10"}, {}, {}},
                                      {{"10"}, {}, {}}, {{"30"}, {}, {}}});
                   },
                   {"info: nodes 0 to 1 in stu.bin not reached from the root",
                    "info: nodes 3 to 5 in stu.bin not reached from the root"},
                   0},
        check_case{"listing_capped_count_exact", {"--max-problems", "2"},
                   [](const temp_dir& d) { d.write_tree(0, {{{"20"}, slots({5, 6, 7, 8}), {}}}); },
                   {"node 0: 1 key but", "node 5: past", "... 3 more problems not listed"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Zero-filled nodes after the tree, as free space a program preallocates.
std::function<void(const temp_dir&)> with_free_space(std::uint64_t keys, int zero_nodes) {
  // The zeros are added after a complete tree has been written. With 15 keys that tree is node 0
  // alone. A node of zero bytes has key_count 0 and links that all read as 0, so it seems to link
  // to the root; as it holds no lost keys, it must not be reported as an old root.
  return [keys, zero_nodes](const temp_dir& d) {
    write_image(d, generated(keys));
    d.write_file("stu.bin", d.read_file("stu.bin") + std::string(static_cast<std::size_t>(zero_nodes) * NODE_SIZE, '\0'));
  };
}

INSTANTIATE_TEST_SUITE_P(
    verdicts, check_cases,
    ::testing::Values(
        check_case{"header_root_of_minus_one_before_a_whole_tree",
                   {},
                   [](const temp_dir& d) {
                     write_image(d, generated(400));
                     // Overwrites the header that write_image wrote. Nothing is reached now, and
                     // the subtree of node 21 takes in all 31 nodes, more than 0, so it is
                     // reported as a lost root and the status is 1. The other unreached nodes
                     // alone would give 0.
                     d.write_header(NO_NODE);
                   },
                   {"node 21 is not reached and holds, with its subtree, more nodes than the 0 nodes reached: "
                    "btree.bin names no root (-1): does btree.bin name the wrong root?",
                    "info: nodes 0 to 30 in stu.bin not reached from the root"},
                   1},
        check_case{"root_shrunk_by_a_merge_leaves_the_old_root_behind",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     // Node 0 was the root over 1 and 2, merged into node 3
                     // with its key: every key of the old nodes is reached.
                     d.write_tree(3, {{{"20"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"30"}, {}, {}},
                                      {{"10", "20", "30"}, {}, {}}});
                   },
                   {"info: nodes 0 to 2 in stu.bin not reached from the root"},
                   0},
        check_case{"old_root_linking_to_the_merged_new_root",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     // Node 0 links to the root, node 1, just as after an unrecorded root split.
                     // Its key 20 is in the reached tree, though, and so is the 30 of node 2, so
                     // nothing is lost and both nodes are mere information. Reached node 1 lies
                     // between them, which is why they take two lines.
                     d.write_tree(1, {{{"20"}, slots({1, 2}), {}}, {{"10", "20", "30"}, {}, {}}, {{"30"}, {}, {}}});
                   },
                   {"info: node 0 in stu.bin not reached from the root", "info: node 2 in stu.bin not reached from the root"},
                   0},
        check_case{"zero_filled_free_space_is_no_lost_root", {}, with_free_space(15, 10),
                   {"info: nodes 1 to 10 in stu.bin not reached from the root"}, 0},
        check_case{"a_stale_root_holding_lost_keys_is_still_caught",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     // Node 0 links to the root and holds 40, which the tree lacks.
                     d.write_tree(1, {{{"40"}, slots({1, 2}), {}}, {{"10", "20"}, {}, {}}, {{"50"}, {}, {}}});
                   },
                   {"node 0 is not reached and links to the root, node 1: was the root split without updating "
                    "btree.bin?",
                    "info: node 0 in stu.bin", "info: node 2 in stu.bin"},
                   1},
        check_case{"key_equal_to_its_lower_bound",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) { d.write_tree(0, {{{"20"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"20"}, {}, {}}}); },
                   {"node 2: key 0 \"20\" is a duplicate of \"20\", key 0 of node 0"},
                   1},
        check_case{"key_equal_to_its_upper_bound",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) { d.write_tree(0, {{{"20"}, slots({1, 2}), {}}, {{"20"}, {}, {}}, {{"30"}, {}, {}}}); },
                   {"node 1: key 0 \"20\" is a duplicate of \"20\", key 0 of node 0"},
                   1},
        check_case{"a_child_in_slot_19",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) { d.write_tree(0, {{{"20"}, {{19, 1}}, {}}, {{"30"}, {}, {}}}); },
                   {"node 0: 1 key but children in slots 19; a leaf has none, an inner node exactly slots 0 to 1"},
                   1},
        check_case{"a_tie_of_leaf_depths_goes_to_the_shallower",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     // Nodes 2 and 5 are leaves at depth 1, nodes 3 and 4 at depth 2. Two against
                     // two is settled in favour of the smaller depth, so the deeper pair is
                     // reported, whichever is met first in the walk.
                     d.write_tree(0, {{{"40", "80"}, slots({1, 2, 5}), {}}, {{"20"}, slots({3, 4}), {}}, {{"60"}, {}, {}},
                                      {{"10"}, {}, {}}, {{"30"}, {}, {}}, {{"90"}, {}, {}}});
                   },
                   {"node 3: leaf at depth 2, but most leaves are at depth 1 (2 leaves)",
                    "node 4: leaf at depth 2, but most leaves are at depth 1 (2 leaves)"},
                   1},
        check_case{"ancestors_bounds_hold_below_wrong_slots",
                   {"--min-keys", "0"},
                   [](const temp_dir& d) {
                     // Node 2 has one key but its children in slots 1 and 2, so its own key 60
                     // cannot tell which side a child is on and bounds neither. The root's 50
                     // still holds: node 3 is reported for 40 against 50, with no word about 60.
                     d.write_tree(0, {{{"50"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"60"}, {{1, 3}, {2, 4}}, {}},
                                      {{"40"}, {}, {}}, {{"70"}, {}, {}}});
                   },
                   {"node 1: leaf at depth 1", "node 2: 1 key but children in slots 1,2",
                    "node 3: key 0 \"40\" is below \"50\", key 0 of node 0, which bounds this subtree (slot 1 of node 2)"},
                   1},
        // An unreached node whose one link lies one past the end of the file
        // has no subtree beyond itself: no larger than the tree reached, it
        // is no lost root.
        check_case{"unreached_node_linking_one_past_the_end",
                   {},
                   [](const temp_dir& d) {
                     // The file has nodes 0 to 2, so link 3 is the first number outside it. Were
                     // it counted, the subtree of node 1 would have two nodes against the one
                     // reached, and the tree would wrongly be called lost.
                     d.write_tree(0, {{{"10"}, {}, {}}, {{"20"}, {{0, 3}}, {}}, {{"30"}, {}, {}}});
                   },
                   {"info: nodes 1 to 2 in stu.bin not reached from the root"},
                   0},
        // The default minimum without --min-keys: 8 keys are too few, 9 are
        // enough.
        check_case{"default_minimum_is_nine_keys",
                   {},
                   [](const temp_dir& d) {
                     // The root has a single key and is not named, because the minimum applies
                     // only to the nodes below it.
                     d.write_tree(0, {{{"50"}, slots({1, 2}), {}},
                                      {{"10", "11", "12", "13", "14", "15", "16", "17"}, {}, {}},
                                      {{"60", "61", "62", "63", "64", "65", "66", "67", "68"}, {}, {}}});
                   },
                   {"node 1: 8 keys, fewer than the 9 a node other than the root holds"},
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

// The same pairs with and without a forced order. "9" before "10" ascends as numbers, "10" before
// "9" as bytes, since '1' sorts below '9'. Without --order either one passes, while forcing the
// order that does not fit gives one problem.
INSTANTIATE_TEST_SUITE_P(
    orders, check_cases,
    ::testing::Values(
        check_case{"variable_length_numbers_in_numeric_order", {}, one_leaf("9", "10"), {}, 0},
        check_case{"variable_length_numbers_in_byte_order", {}, one_leaf("10", "9"), {}, 0},
        check_case{"forced_bytes_sees_9_above_10", {"--order=bytes"}, one_leaf("9", "10"),
                   {"node 0: key 1 \"10\" is below key 0 \"9\""}, 1},
        check_case{"forced_numeric_sees_10_below_9", {"--order=numeric"}, one_leaf("10", "9"),
                   {"node 0: key 1 \"9\" is below key 0 \"10\""}, 1},
        check_case{"order_none_skips_order", {"--order=none"}, one_leaf("b", "a"), {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The guard matters when a run printed nothing to standard output: back() on an empty list is
// undefined. The empty result then fails the caller's comparison in the ordinary way.
std::string summary_of(const run_result& r) { return lines_of(r.out).empty() ? "" : lines_of(r.out).back(); }

TEST(inspect_check, summary_names_the_order_the_keys_follow) {
  // The summaries are compared in full, not by their start. For "10" and "20" both orders fit and
  // both are named; for "b" and "a" neither fits, and they are checked as byte strings because
  // they are not numbers.
  const struct {
    std::function<void(const temp_dir&)> make;
    const char* summary;
  } cases[] = {
      {one_leaf("9", "10"),
       "check: no problems in 1 node and 2 keys reached; 0 nodes not reached; keys ascend as decimal numbers"},
      {one_leaf("10", "9"),
       "check: no problems in 1 node and 2 keys reached; 0 nodes not reached; keys ascend as byte strings"},
      {one_leaf("a", "b"),
       "check: no problems in 1 node and 2 keys reached; 0 nodes not reached; keys ascend as byte strings"},
      {one_leaf("10", "20"),
       "check: no problems in 1 node and 2 keys reached; 0 nodes not reached; keys ascend as decimal numbers and "
       "as byte strings"},
      {one_leaf("b", "a"),
       "check: 1 problem (1 order) in 1 node and 2 keys reached; 0 nodes not reached; keys checked as byte strings "
       "(1 key breaks that order)"},
  };
  for (const auto& c : cases) {
    // A new directory for each row, so that no row reads files left by the one before.
    temp_dir dir;
    c.make(dir);
    EXPECT_EQ(summary_of(both_ways(dir, {"check"})), c.summary);
  }
  // Where neither order fits, the one that fewer keys break.
  temp_dir mixed;
  // As numbers only the last key is wrong, 2 after 100. As bytes two are: "10" is below "9" and
  // "100" is below "11", while "2" is above "100". One against two, so the keys are judged as
  // numbers, and the listing names key 4 and nothing from the other order.
  mixed.write_tree(0, {{{"9", "10", "11", "100", "2"}, {}, {}}});
  run_result r = both_ways(mixed, {"check"});
  EXPECT_NE(summary_of(r).find("keys checked as decimal numbers (1 key breaks that order; 2 keys break the order "
                               "as byte strings)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(lines_of(r.out)[0].rfind("node 0: key 4 \"2\" is below key 3 \"100\"", 0), 0u) << r.out;
}

// A node under one bound: `before` keys below it, then `beyond`, under a
// root holding `bound` whose right leaf holds `right`.
std::function<void(const temp_dir&)> past_bound(std::string bound, std::vector<std::string> left,
                                                std::vector<std::string> right) {
  // Captures by value, so the lists live on inside the returned function. The root is node 0, the
  // left leaf node 1 and the right leaf node 2, the numbers that the expected lines use.
  return [=](const temp_dir& d) { d.write_tree(0, {{{bound}, slots({1, 2}), {}}, {left, {}, {}}, {right, {}, {}}}); };
}


// Numbers of different lengths but for a key or two: auto checks them as
// byte strings, and the summary names the first key in walk order that is
// not a number, on one thread or many, by the scan or the walk. Keys that
// are none of them numbers, and a tree that breaks no order, get no word.
TEST(inspect_check, summary_names_the_key_that_keeps_numbers_from_being_weighed) {
  // Kept in one place because the test looks for it both ways: it must appear in the first two
  // trees and be absent from the small ones at the end.
  const std::string hint = " is not a number, so numeric order was not weighed)";
  temp_dir few;
  // Two keys are not numbers, "9a" in node 1 and "5 2" in node 2, and node 1 comes first in the
  // walk. Each leaf has ten keys, so none falls short of the default minimum. Byte order is really
  // broken too, for instance by "6" under the bound "50", and that is what calls for the hint.
  few.write_tree(0, {{{"50", "500"}, slots({1, 2, 3}), {}},
                     {joined(counted("", 1, 9), {"9a"}), {}, {}},
                     {joined({"51", "5 2"}, counted("", 53, 60)), {}, {}},
                     {counted("", 501, 510), {}, {}}});
  run_result r = both_ways(few, {"check"});
  EXPECT_EQ(r.status, 1);
  std::string summary = summary_of(r);
  EXPECT_NE(summary.find("keys checked as byte strings ("), std::string::npos) << r.out;
  EXPECT_NE(summary.find("; key 9 \"9a\" of node 1" + hint), std::string::npos) << r.out;

  // A generated tree of numbers of 1 to 4 digits, keys of two leaves far
  // apart in walk order made words: the first of them is named.
  std::vector<std::string> keys;
  // 9973 is prime and does not divide 7919, so the 3000 remainders are all different and no
  // duplicate key gets in. They range from 0 up to at most 9972 and come in scattered order. The
  // largest product, 2999 * 7919, is about 23.7 million and fits an int.
  for (int i = 0; i < 3000; ++i) keys.push_back(std::to_string(i * 7919 % 9973));
  tree_image t;
  std::string error;
  ASSERT_TRUE(build_tree_from_keys(keys, insert_order::numeric, false, t, error)) << error;
  std::vector<std::int32_t> leaves;  // in walk order
  // A std::function, because the lambda has to call itself by name. It collects the leaves from
  // left to right, since node numbers need not follow that order, and it relies on the tree being
  // sound, so it runs before any key is changed.
  std::function<void(std::int32_t)> walk = [&](std::int32_t n) {
    if (is_leaf(at(t, n))) leaves.push_back(n);
    // The bound is inclusive: a node with k keys has k + 1 children, in slots 0 to k.
    for (int s = 0; !is_leaf(at(t, n)) && s <= at(t, n).key_count; ++s) walk(at(t, n).children[s]);
  };
  walk(t.root);
  // With at least 21 leaves the two positions below cannot coincide: 21 / 3 is 7 and 21 / 5 is 4.
  // Fewer leaves could make both picks the same or too close to test anything.
  ASSERT_GT(leaves.size(), 20u);
  std::int32_t later = leaves[leaves.size() / 3], earlier = leaves[leaves.size() / 5];
  auto set_key = [&](std::int32_t n, int i, const char* key) {
    // Writes straight into the key's place in the node, with the closing NUL, hence strlen + 1.
    // The key must fit its record, because nothing here checks the length; those used are a few
    // characters long.
    std::memcpy(reinterpret_cast<char*>(&at(t, n)) + roll_number_offset(i), key, std::strlen(key) + 1);
  };
  // The earlier leaf all words, the later one a word among numbers.
  set_key(later, 1, "x1");
  // Every key of the earlier leaf becomes a word, so the expected name is its key 0, "w0". The
  // single "x1" in the later leaf must not be named, although it is the only word among numbers
  // there.
  for (int i = 0; i < at(t, earlier).key_count; ++i) set_key(earlier, i, ("w" + std::to_string(i)).c_str());
  temp_dir big;
  write_image(big, t);
  // With eight threads the later leaf may be done before the earlier one. The named key must still
  // be the first in walk order and not the first one found.
  for (const char* jobs : {"-j1", "-j8"}) {
    run_result g = both_ways(big, {"check", jobs});
    EXPECT_EQ(g.status, 1);
    EXPECT_NE(summary_of(g).find("; key 0 \"w0\" of node " + std::to_string(earlier) + hint), std::string::npos)
        << jobs << " " << summary_of(g);
  }

  temp_dir words;
  // These keys break the order, but neither is a number, so there is nothing to say about numeric
  // order.
  words.write_tree(0, {{{"b", "a"}, {}, {}}});
  EXPECT_EQ(summary_of(both_ways(words, {"check"})).find(hint), std::string::npos);
  temp_dir sound;
  // One number and one word, which would earn the hint if the order were broken. As bytes "10" is
  // below "9a", so the tree is sound and the summary stays without it.
  sound.write_tree(0, {{{"10", "9a"}, {}, {}}});
  EXPECT_EQ(summary_of(both_ways(sound, {"check"})),
            "check: no problems in 1 node and 2 keys reached; 0 nodes not reached; keys ascend as byte strings");
}

// Every key outside its subtree's bounds is named and counted: one equal
// to the bound hides none beyond it, as after a merge that left the
// separator in the parent.
TEST(inspect_check, names_every_key_outside_its_bounds) {
  // Nine and ten keys, enough for the default minimum, so the rows built from them show only the
  // problems that their added keys cause.
  const std::vector<std::string> ten_to_18 = counted("1", 0, 8), eighties = counted("8", 0, 9);
  const struct {
    const char* name;
    std::function<void(const temp_dir&)> make;
    std::vector<std::string> args;
    std::vector<std::string> problems;
    const char* summary_part;
  } cases[] = {
      {"equal_bound_then_beyond", past_bound("50", joined(ten_to_18, {"50", "60", "70"}), eighties), {},
       {"node 1: key 9 \"50\" is a duplicate of \"50\", key 0 of node 0",
        "node 1: key 10 \"60\" is above \"50\", key 0 of node 0, which bounds this subtree (slot 0 of node 0)",
        "node 1: key 11 \"70\" is above \"50\", key 0 of node 0, which bounds this subtree (slot 0 of node 0)"},
       "3 problems (2 order, 1 duplicate)"},
      {"merged_right_leaf_left_separator", past_bound("50", ten_to_18, joined({"30", "50"}, eighties)), {},
       {"node 2: key 0 \"30\" is below \"50\", key 0 of node 0, which bounds this subtree (slot 1 of node 0)",
        "node 2: key 1 \"50\" is a duplicate of \"50\", key 0 of node 0"},
       "2 problems (1 order, 1 duplicate)"},
      // Digits of different lengths: "700" is above "50" as a number, not
      // as bytes; "100" the other way round.
      {"numeric_lengths", past_bound("50", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "50", "60", "700"}, eighties),
       {"--order=numeric"},
       {"node 1: key 9 \"50\" is a duplicate of \"50\", key 0 of node 0",
        "node 1: key 10 \"60\" is above \"50\"", "node 1: key 11 \"700\" is above \"50\""},
       "3 keys break that order"},
      {"bytes_lengths", past_bound("50", {"1", "10", "2", "3", "4", "5", "50", "6", "700"}, eighties), {"--order=bytes"},
       {"node 1: key 6 \"50\" is a duplicate of \"50\"", "node 1: key 7 \"6\" is above \"50\"",
        "node 1: key 8 \"700\" is above \"50\""},
       "3 keys break that order"},
      {"words", past_bound("m", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "m", "n", "o"},
                           {"p", "q", "r", "s", "t", "u", "v", "w", "x"}),
       {},
       {"node 1: key 9 \"m\" is a duplicate of \"m\"", "node 1: key 10 \"n\" is above \"m\"",
        "node 1: key 11 \"o\" is above \"m\""},
       "3 keys break that order"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    c.make(dir);
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = both_ways(dir, args);
    std::vector<std::string> lines = lines_of(r.out);
    // One line more than the problems, for the summary. It is an ASSERT because the loop below
    // indexes lines by the position in c.problems.
    ASSERT_EQ(lines.size(), c.problems.size() + 1) << c.name << "\n" << r.out;
    for (std::size_t i = 0; i < c.problems.size(); ++i) EXPECT_EQ(lines[i].rfind(c.problems[i], 0), 0u) << lines[i];
    // A key equal to its bound counts as breaking the order too. In the row of words, "m" is the
    // duplicate and "n" and "o" lie beyond the bound, which gives "3 keys break that order".
    EXPECT_NE(lines.back().find(c.summary_part), std::string::npos) << c.name << ": " << lines.back();
    EXPECT_EQ(r.status, 1) << c.name;
  }
  // The listing cap holds: two of three listed, all three counted.
  temp_dir capped;
  // Relies on the first row having three problems and needing no arguments of its own. The output
  // is then two listed problems, one line for the rest and the summary, four lines in all.
  cases[0].make(capped);
  run_result r = both_ways(capped, {"check", "--max-problems", "2"});
  EXPECT_EQ(lines_of(r.out).size(), 4u) << r.out;
  EXPECT_NE(r.out.find("3 problems"), std::string::npos) << r.out;
}

TEST(inspect_check, problem_lines_carry_the_path_and_cut_a_deep_one) {
  temp_dir dir;
  dir.write_tree(0, {{{"50"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"70"}, slots({3, 4}), {}},
                     {{"45"}, {}, {}}, {{"80"}, {}, {}}});
  // Node 3 holds 45 below the root's 50. The path is looked for anywhere in the output, up to the
  // line's end, since it follows the message and other lines, such as the one on the depth of node
  // 1, carry paths too.
  run_result r = both_ways(dir, {"check", "--min-keys", "0"});
  EXPECT_NE(r.out.find("[root 0 \u2192 slot 1 \u2192 node 2 \u2192 slot 0 \u2192 node 3]\n"), std::string::npos)
      << r.out;

  temp_dir chain;
  std::string error;
  ASSERT_TRUE(write_chain(chain.path(), 40, error)) << error;
  // The chain gives 78 problems and the one looked for below belongs to its last node, so the cap
  // is set well above that number.
  run_result deep = both_ways(chain, {"check", "--max-problems", "1000"});
  // Every node but the root is under-full, every one but the last holds a
  // child in slot 0 alone; the last one's path is cut.
  EXPECT_NE(deep.out.find("node 39: 1 key, fewer than the 9 a node other than the root holds [root 0 \u2192 slot 0 "
                          "\u2192 node 1 \u2192 slot 0 \u2192 node 2 \u2192 \u2026 \u2192 slot 0 \u2192 node 37 "
                          "\u2192 slot 0 \u2192 node 38 \u2192 slot 0 \u2192 node 39]\n"),
            std::string::npos)
      << deep.out;
  // Nodes 0 to 38 have a wrong shape and nodes 1 to 39 are under-full: 39 of each, though not the
  // same nodes.
  EXPECT_NE(summary_of(deep).find("(39 shape, 39 underfull)"), std::string::npos) << summary_of(deep);
}

// check in process on the files in `d`, its standard output as a terminal
// (or not) would get it; by the scan, or by the walk (`memory` 0).
std::string check_on(const temp_dir& d, bool terminal, bool colour, std::optional<std::uint64_t> memory) {
  tree_dir dir{-1};
  // An EXPECT, because ASSERT needs a function that returns void and this one returns the text.
  EXPECT_TRUE(open_tree_dir(d.path().c_str(), dir));
  // Held in an optional so that it can be destroyed at a chosen moment: the source was made from
  // dir and has to be gone before the descriptor of dir is closed at the end.
  std::optional<held_source> source;
  source.emplace(dir);
  // The sinks get no real descriptor; the text is read back with captured() once the run is over.
  output_sink out(-1), err(-1);
  reporter report("btree-inspect", out, err);
  command_options options;
  options.max_problems = 1000;
  options.memory = memory;
  command_context c{report, *source, options, {}, {}};
  // Set by hand, since a test has no terminal to detect. That lets one process compare the layouts
  // for a pipe and for a terminal.
  c.style.terminal = terminal;
  c.style.colour = colour;
  // Expects status 1, so this helper suits damaged trees only; a sound one would fail here.
  EXPECT_EQ(run_check(c), 1);
  // Has to come before captured(), so that text still held back in the sink is part of the result.
  out.flush();
  source.reset();
  ::close(dir.fd);
  return out.captured();
}

// Leaves the memory option unset for the scan and sets it to 0 for the walk. It is the in-process
// counterpart of both_ways and also returns the scan's text.
std::string check_on(const temp_dir& d, bool terminal, bool colour) {
  std::string scanned = check_on(d, terminal, colour, std::nullopt);
  EXPECT_EQ(scanned, check_on(d, terminal, colour, 0));
  return scanned;
}

TEST(inspect_check, on_a_terminal_no_line_is_wider_than_100_columns) {
  temp_dir chain;
  std::string error;
  ASSERT_TRUE(write_chain(chain.path(), 40, error)) << error;
  temp_dir swapped;
  swapped.write_tree(0, {{{"50"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"60"}, {{1, 3}, {2, 4}}, {}},
                         {{"40"}, {}, {}}, {{"70"}, {}, {}}});
  // The chain brings long paths and many problems, the other tree long messages with a bound and
  // slots in them.
  for (const temp_dir* d : {&chain, &swapped}) {
    std::string piped = check_on(*d, false, false);
    std::string shown = check_on(*d, true, false);
    std::size_t problems = 0, paths = 0;
    // Counts the lines that report a problem. Info lines and the summary start with other words
    // and are left out.
    for (const std::string& l : lines_of(piped)) problems += l.rfind("node ", 0) == 0;
    for (const std::string& l : lines_of(shown)) {
      std::size_t cols = 0;
      // Counts characters, not bytes, by passing over UTF-8 continuation bytes, those of the form
      // 10xxxxxx. The arrow in a path takes three bytes but one column, so l.size() would make
      // such lines look too wide.
      for (char ch : l) cols += (static_cast<unsigned char>(ch) & 0xc0) != 0x80;
      EXPECT_LE(cols, 100u) << l;
      paths += l.rfind("    at root ", 0) == 0;
    }
    // The same problems, each with its path on a line of its own.
    EXPECT_EQ(paths, problems) << shown;
    // Without this the equality above would also hold for an output with no problems and no paths,
    // 0 against 0.
    EXPECT_GT(problems, 0u);
    // Piped: one line a problem, its path in brackets at the end.
    for (const std::string& l : lines_of(piped)) {
      if (l.rfind("node ", 0) == 0) {
        EXPECT_NE(l.find(" [root "), std::string::npos) << l;
      }
    }
  }
  std::string coloured = check_on(swapped, true, true);
  // The first line is a problem, so the output has to open with that colour's code. In the summary
  // the word "check: " stays plain and the colour starts right after it.
  EXPECT_EQ(coloured.rfind(std::string(colour_of(paint_kind::problem)), 0), 0u) << coloured;
  EXPECT_NE(coloured.find("check: " + std::string(colour_of(paint_kind::damaged))), std::string::npos) << coloured;
  // Being on a terminal changes the layout only; with colour off not a single escape character may
  // be written.
  EXPECT_EQ(check_on(swapped, true, false).find('\033'), std::string::npos);
}

TEST(inspect_check, generated_trees_are_sound) {
  // 0 is the empty tree, 19 keys just fill one node and 20 are the first to need a split. The
  // larger sizes add levels.
  for (std::uint64_t keys : {0u, 1u, 19u, 20u, 400u, 5000u, 30000u}) {
    for (bool shuffle : {false, true}) {
      temp_dir dir;
      write_generated(dir, keys, shuffle);
      run_result r = both_ways(dir, {"check"});
      EXPECT_EQ(r.status, 0) << keys << (shuffle ? " shuffled\n" : "\n") << r.out;
      // The summary alone: a sound generated tree gives no info lines either, so it has no
      // unreached nodes.
      EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(inspect_check, json_verdict_parses_and_names_each_problem) {
  temp_dir dir;
  // Made for three problems of different kinds: one key but three children in node 0, 60 after 70
  // in node 2, and a link to node 9 in a file of three nodes. They are listed in that order, as
  // the walk meets them.
  dir.write_tree(0, {{{"50"}, slots({1, 2, 9}), {}}, {{"10"}, {}, {}}, {{"70", "60"}, {}, {}}});
  run_result r = both_ways(dir, {"check", "--json", "--min-keys", "0"});
  EXPECT_EQ(r.status, 1);
  json_view v = parse_json(dir, r.out, false);
  EXPECT_EQ(v["version"], "1");
  EXPECT_EQ(v["sound"], "false");
  EXPECT_EQ(decode_key(v["order"]), "numeric");  // both orders broken once: numbers as numbers
  EXPECT_EQ(v["nodes_reached"], "3");
  // One key in node 0, one in node 1 and two in node 2. The link to node 9 adds nothing to either
  // total.
  EXPECT_EQ(v["keys_reached"], "4");
  EXPECT_EQ(v["nodes_unreached"], "0");
  EXPECT_EQ(v["truncated"], "false");
  EXPECT_EQ(v["counts.shape"], "1");
  EXPECT_EQ(v["counts.order"], "1");
  EXPECT_EQ(v["counts.link_outside"], "1");
  EXPECT_EQ(v["counts.lost_root"], "0");
  ASSERT_EQ(v["problems.size"], "3");
  EXPECT_EQ(decode_key(v["problems.0.kind"]), "shape");
  EXPECT_EQ(v["problems.0.node"], "0");
  EXPECT_EQ(v["problems.0.parent"], "null");
  EXPECT_EQ(decode_key(v["problems.1.kind"]), "order");
  EXPECT_EQ(v["problems.1.node"], "2");
  EXPECT_EQ(v["problems.1.parent"], "0");
  EXPECT_EQ(v["problems.1.slot"], "1");
  EXPECT_EQ(v["problems.1.key"], "1");
  // The path lists node numbers from the root down to the node itself, here 0 and 2; the slot
  // taken is in a field of its own.
  EXPECT_EQ(v["problems.1.path.size"], "2");
  EXPECT_EQ(v["problems.1.path.1"], "2");
  EXPECT_EQ(decode_key(v["problems.1.message"]).rfind("node 2: key 1 \"60\" is below key 0 \"70\"", 0), 0u);
  EXPECT_EQ(decode_key(v["problems.2.kind"]), "link_outside");
  EXPECT_EQ(v["problems.2.node"], "9");
  EXPECT_EQ(v["problems.2.slot"], "2");

  // The cap shortens only the list. The outside link is the third problem and not listed, yet it
  // is still counted, and "truncated" tells a reader that the list is not complete.
  run_result capped = both_ways(dir, {"check", "--json", "--min-keys", "0", "--max-problems", "1"});
  json_view c = parse_json(dir, capped.out, false);
  EXPECT_EQ(c["problems.size"], "1");
  EXPECT_EQ(c["truncated"], "true");
  EXPECT_EQ(c["counts.link_outside"], "1");

  temp_dir chain;
  std::string error;
  ASSERT_TRUE(write_chain(chain.path(), 30, error)) << error;
  json_view deep = parse_json(chain, both_ways(chain, {"check", "--json", "--max-problems", "100"}).out, false);
  // The last of 29 shape and 29 under-full problems: node 29, 30 nodes down.
  ASSERT_EQ(deep["problems.size"], "58");
  EXPECT_EQ(deep["problems.57.node"], "29");
  // A long path keeps its last 16 nodes, 14 to 29, where the message in plain text keeps both
  // ends. path_cut marks the loss of the upper part.
  EXPECT_EQ(deep["problems.57.path.size"], "16");
  EXPECT_EQ(deep["problems.57.path.0"], "14");
  EXPECT_EQ(deep["problems.57.path.15"], "29");
  EXPECT_EQ(deep["problems.57.path_cut"], "true");
  EXPECT_EQ(deep["problems.0.path_cut"], "");
}

TEST(inspect_check, answers_at_once_on_a_node_shared_a_million_ways) {
  // Twenty levels, each node linking twice to the next: 2^19 paths to the
  // bottom; check and stats read each node once.
  temp_dir dir;
  std::vector<node_desc> nodes;
  // The last node gets no links and ends the chain. For the others both slots name the same node,
  // so the number of paths doubles with each level while the file stays at 20 nodes.
  for (int i = 0; i < 20; ++i) nodes.push_back({{std::to_string(i)}, i < 19 ? slots({i + 1, i + 1}) : slots({}), {}});
  dir.write_tree(0, nodes);
  // A cap of 0 lists nothing and still counts all. As numbers 19 keys would break the order, as
  // bytes 18, so the bytes are chosen; with the 19 second links that makes 37.
  run_result r = both_ways(dir, {"check", "--max-problems", "0", "--min-keys", "0"});
  // Each node's key bounds the next one, reached through slot 0: as bytes
  // "10" lies below "9", so one order problem fewer there.
  EXPECT_EQ(summary_of(r).rfind("check: 37 problems (19 reached_again, 18 order) in 20 nodes", 0), 0u) << r.out;
  // stats must also count a shared node once, 20 in all, and it returns 1 for this tree just as
  // check does.
  run_result s = both_ways(dir, {"stats"});
  EXPECT_NE(s.out.find("Nodes reached: 20\n"), std::string::npos);
  EXPECT_EQ(s.status, 1);
}

}  // namespace
