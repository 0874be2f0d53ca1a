// recover end to end: on each kind of damage the new tree is sound and
// holds exactly the keys the report says it kept; the directories it
// refuses; the input never changes; the insertion is mktree's.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "generator.h"
#include "inspect_run.h"
#include "tree_rules.h"
#include "key_store.h"

namespace {

// The tests compare this list whole with a fixed one, so they depend on its order as well as its
// names. A directory that was not made has to give an empty list.
std::vector<std::string> entries(const std::string& path) { return dir_entries(path); }

// btree-inspect run in `path`.
run_result inspect_in(const std::string& path, std::vector<std::string> args) {
  // Takes a plain path rather than a temp_dir, so that the trees recover writes into
  // subdirectories, such as out, can be read back.
  run_options o;
  o.args = std::move(args);
  return run_program(INSPECT, path, o);
}

// Both tree files' bytes, to show the input is left as it was.
std::string tree_bytes(const temp_dir& d) { return d.read_file(HEADER_FILE) + "|" + d.read_file(NODE_FILE); }

// A node whose key `i` fills its roll number field without a NUL.
btree_node with_unterminated_key(const node_desc& desc, int i) {
  btree_node n = make_node(desc);
  // The whole field is overwritten, the key's own text with it, so a test can expect the
  // neighbours back but not this key: {"5", "6", "7"} with i = 1 leaves "5" and "7". The node is
  // built first, because make_node would otherwise write over the damage.
  std::memset(reinterpret_cast<char*>(&n) + roll_number_offset(i), 'x', ROLL_NUMBER_FIELD_SIZE);
  return n;
}

// Every count the report gives and its value where a case does not name it.
const std::pair<const char*, const char*> COUNTS[] = {
    {"kept.unreached", "0"},
    {"duplicates.reached", "0"},
    {"duplicates.unreached", "0"},
    {"not_kept_reached.unterminated", "0"},
    {"not_kept_reached.empty", "0"},
    {"not_kept_reached.key_count_above_19", "0"},
    {"not_kept_reached.not_a_number", "0"},
    {"not_kept_unreached.unterminated", "0"},
    {"not_kept_unreached.empty", "0"},
    {"not_kept_unreached.key_count_above_19", "0"},
    {"not_kept_unreached.not_a_number", "0"},
    {"links_not_followed.negative_index", "0"},
    {"links_not_followed.past_end", "0"},
    {"links_not_followed.truncated", "0"},
    {"links_not_followed.cycle", "0"},
    {"links_not_followed.reached_again", "0"},
    {"nodes_unreached", "0"},
    {"unreached_keys", "0"},
    {"partial_node_bytes", "0"},
    {"numeric_refused", "false"},
};

// One damaged tree and what recover must make of it. The paths in counts have to be spelled as in
// COUNTS, since the test walks COUNTS and looks each one up here; a path that is not in COUNTS
// would go unchecked. The status is 1 where a key of a reached node is lost, and 0 where the
// damage costs only links, duplicates or keys of unreached nodes.
struct recover_case {
  const char* name;
  std::function<void(const temp_dir&)> make;
  std::vector<std::string> args;  // besides recover DIR
  std::vector<std::string> keys;  // the new tree's, in its key order
  const char* order;              // the order the report names
  std::map<std::string, std::string> counts;  // those of COUNTS that differ
  int status;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of a dump of the struct's bytes.
void PrintTo(const recover_case& c, std::ostream* os) { *os << c.name; }

class recover_cases : public ::testing::TestWithParam<recover_case> {};

// Runs recover three times on the same input: into out with a JSON report, into out-text with a
// text report, and into out-runs with almost no memory. The first run is held against the case's
// table, and the other two against the first. A fourth tree, built in the test from the expected
// keys, fixes the bytes of the files.
TEST_P(recover_cases, the_new_tree_is_sound_and_holds_what_the_report_says) {
  const recover_case& c = GetParam();
  temp_dir dir;
  c.make(dir);
  // Read after the damage is made and before the first run, so that it is the damaged input that
  // has to stay the same.
  std::string before = tree_bytes(dir);
  // The positions matter further down: the directory is at index 1 and --json at index 2, and the
  // later runs edit the list by these indexes. The case's own arguments follow.
  std::vector<std::string> args = {"recover", "out", "--json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  run_result r = inspect(dir, args);
  // An assertion, not an expectation: without the right status there may be no report to parse
  // below.
  ASSERT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(tree_bytes(dir), before);

  // The parser gets a directory of its own, so nothing it may put there can mix with the files
  // under test.
  temp_dir view_dir;
  json_view report = parse_json(view_dir, r.out, false);
  EXPECT_EQ(report["version"], "1");
  // A JSON string needs decoding before it is compared; the numbers and booleans below are
  // compared as the text the report holds.
  EXPECT_EQ(decode_key(report["order"]), c.order);
  // Goes through every path of COUNTS, not just those the case names, so damage counted under a
  // second heading fails too. The cycle case names links_not_followed.cycle as "1"; the other link
  // counts must then be "0" and numeric_refused "false".
  for (const auto& [path, otherwise] : COUNTS) {
    auto want = c.counts.find(path);
    EXPECT_EQ(report[path], want == c.counts.end() ? otherwise : want->second) << path;
  }
  // The keys kept are those of the new tree, no more, no fewer.
  EXPECT_EQ(std::stoull(report["kept.reached"]) + std::stoull(report["kept.unreached"]), c.keys.size());
  // Duplicates are dropped before the tree is built, so this is the number of different keys, not
  // of keys read.
  EXPECT_EQ(report["keys_written"], std::to_string(c.keys.size()));

  // The new tree is judged by the program's own check, which has to end with 0 even where recover
  // itself ended with 1.
  run_result check = inspect_in(dir.file("out"), {"check"});
  EXPECT_EQ(check.status, 0) << check.out;
  run_result keys = inspect_in(dir.file("out"), {"keys"});
  // Compares order as well as content: c.keys is written in the new tree's key order, so "10",
  // "100", "9" is right under bytes and wrong under numeric.
  EXPECT_EQ(lines_of(keys.out), c.keys);

  // The text report says the same.
  args[1] = "out-text";
  // Takes out --json, which stands at index 2; the case's own arguments move up behind the
  // directory.
  args.erase(args.begin() + 2);
  run_result text = inspect(dir, args);
  EXPECT_EQ(text.status, c.status);
  // What goes to standard error does not depend on the form of the report.
  EXPECT_EQ(text.err, r.err);
  std::vector<std::string> lines = lines_of(text.out);
  // The two lines are indexed below, so a shorter output has to stop the test here.
  ASSERT_GE(lines.size(), 2u) << text.out;
  // rfind with position 0 can match only at the start, which makes this a test for a prefix. The
  // rest of the line names the directory and the tree's size and is left open, as both differ from
  // case to case.
  EXPECT_EQ(lines[0].rfind("recover: wrote " + std::to_string(c.keys.size()) + (c.keys.size() == 1 ? " key" : " keys"), 0), 0u)
      << lines[0];
  // The numbers come from the JSON report, so the two forms are held to each other and not to a
  // second table.
  EXPECT_EQ(lines[1], "kept: " + report["kept.reached"] + " of reached nodes, " + report["kept.unreached"] +
                          " of unreached nodes");
  EXPECT_EQ(inspect_in(dir.file("out-text"), {"keys"}).out, keys.out);
  EXPECT_EQ(tree_bytes(dir), before);

  // The bytes are those of mktree's insertion of the kept keys in key order.
  tree_image want;
  std::string error;
  // The kept keys are handed over in their final order, and any order name but "numeric" is taken
  // as bytes. If the keys cannot be built into a tree, error says why.
  ASSERT_TRUE(build_tree_from_keys(c.keys, std::string(c.order) == "numeric" ? insert_order::numeric : insert_order::bytes,
                                   false, want, error))
      << error;
  ASSERT_EQ(::mkdir(dir.file("reference").c_str(), 0755), 0);
  ASSERT_TRUE(write_tree(dir.file("reference"), want, error)) << error;
  // Equal keys are not enough: the same keys can sit in nodes of another shape. Comparing the
  // files byte for byte also fixes where the nodes lie and what the unused space in them holds.
  EXPECT_EQ(dir.read_file("out/" + std::string(NODE_FILE)), dir.read_file("reference/" + std::string(NODE_FILE)));
  EXPECT_EQ(dir.read_file("out/" + std::string(HEADER_FILE)), dir.read_file("reference/" + std::string(HEADER_FILE)));

  // A key a run: the same report and tree, the runs gone.
  args[1] = "out-runs";
  // Inserted behind the directory, which gives recover out-runs --json --memory=1 and then the
  // case's arguments. --json has to come back because the text run took it out.
  args.insert(args.begin() + 2, {"--json", "--memory=1"});
  run_result runs = inspect(dir, args);
  std::string expected = r.out;
  // The report names its target, the one difference allowed between the two. The 5 is the length
  // of "out" with its quotes; they keep the search from matching the letters inside another word.
  // If the name were missing, replace would throw and fail the test.
  expected.replace(expected.find("\"out\""), 5, "\"out-runs\"");
  EXPECT_EQ(runs.out, expected);
  EXPECT_EQ(runs.status, r.status);
  EXPECT_EQ(dir.read_file("out-runs/" + std::string(NODE_FILE)), dir.read_file("out/" + std::string(NODE_FILE)));
  // Two entries and no more: files used for sorting must not stay behind in the new directory.
  EXPECT_EQ(entries(dir.file("out-runs")), (std::vector<std::string>{HEADER_FILE, NODE_FILE}));
}

// Under auto, the order of the new tree is the one check finds, whether
// recover sees it from the keys as they come or asks check.
TEST(recover_auto, takes_the_order_check_finds) {
  // Each case is one root between two leaves, so the walk meets the keys as left, root, right. For
  // numbers_of_lengths that is 9, 10, 99, 100, 1000, which ascends as numbers but not as bytes,
  // where "10" comes before "9".
  const struct {
    const char* name;
    std::vector<std::string> left, root, right;
  } cases[] = {
      {"numbers_as_long", {"11", "12"}, {"13"}, {"14", "25"}},         // both orders fit: numbers
      {"numbers_of_lengths", {"9", "10"}, {"99"}, {"100", "1000"}},   // numbers only
      {"bytes_of_numbers", {"10", "100"}, {"11"}, {"2", "9"}},         // bytes only
      {"equal_as_numbers", {"01", "1"}, {"2"}, {"3"}},                // equal numbers, ascending bytes
      {"leading_zeros", {"007", "08"}, {"09"}, {"010", "10x"}},       // a word among them
      {"words", {"apple", "b"}, {"c"}, {"d9", "e10"}},
      {"words_then_numbers", {"1", "10"}, {"2"}, {"20", "a"}},
      {"out_of_both", {"5", "3"}, {"4"}, {"6"}},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    dir.write_tree(0, {{c.root, slots({1, 2}), {}}, {c.left, {}, {}}, {c.right, {}, {}}});
    // The exit status of check is not looked at: the keys of out_of_both, 5, 3, 4, 6, ascend in
    // neither order, and the order reported is all that is needed.
    run_result check = inspect(dir, {"check", "--json"});
    temp_dir views;
    // The expected order is read from check and not written in the table, so the test holds the
    // two commands to each other. A change to the rule for auto has to reach both.
    std::string want = decode_key(parse_json(views, check.out, false)["order"]);
    run_result r = inspect(dir, {"recover", "out", "--json"});
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(decode_key(parse_json(views, r.out, false)["order"]), want) << c.name;
  }
}

// Root 0 holds "20" over leaves "10" and "30": the sound tree most cases break.
std::vector<node_desc> three() { return {{{"20"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"30"}, {}, {}}}; }

// Both ends are included and the keys ascend as numbers: numbered(100, 118) gives 19 keys, as many
// as a node holds. A range with from above to gives none.
std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> keys;
  for (int i = from; i <= to; ++i) keys.push_back(std::to_string(i));
  return keys;
}

// The fields of a case are its name, the tree, the extra arguments, the new tree's keys, the
// order, the counts that differ from COUNTS, and the exit status. The function at the end turns
// the name into the test's name, so names must be unique and made of letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    damage, recover_cases,
    ::testing::Values(
        recover_case{"sound", [](const temp_dir& d) { d.write_tree(0, three()); }, {}, {"10", "20", "30"}, "numeric", {}, 0},
        recover_case{"cycle",
                     [](const temp_dir& d) {
                       std::vector<node_desc> n = three();
                       // A link is a slot and a node index: slot 0 of leaf 1 leads back to node 0,
                       // which the walk is still inside. That counts as a cycle and not as a node
                       // reached again, and no key is lost by it.
                       n[1].links = {{0, 0}};
                       d.write_tree(0, n);
                     },
                     {}, {"10", "20", "30"}, "numeric", {{"links_not_followed.cycle", "1"}}, 0},
        recover_case{"links_outside_the_file",
                     [](const temp_dir& d) {
                       // The file holds two nodes, so index 99 lies past its end and -7 is no
                       // index at all. Each has its own count, and the keys "20" and "40" beside
                       // the bad links are still kept.
                       d.write_tree(0, {{{"20", "40"}, {{0, 1}, {1, 99}, {2, -7}}, {}}, {{"10"}, {}, {}}});
                     },
                     {}, {"10", "20", "40"}, "numeric",
                     {{"links_not_followed.past_end", "1"}, {"links_not_followed.negative_index", "1"}}, 0},
        recover_case{"node_cut_short",
                     [](const temp_dir& d) {
                       d.write_tree(0, three());
                       // Keeps two whole nodes and 700 bytes of the third. The link to node 2 then
                       // counts as truncated, not as past the end, because part of the node is
                       // there. Its key "30" is gone, yet the status stays 0: what is counted is a
                       // link, not a key seen and lost.
                       d.write_file(NODE_FILE, d.read_file(NODE_FILE).substr(0, 2 * NODE_SIZE + 700));
                     },
                     {}, {"10", "20"}, "numeric", {{"links_not_followed.truncated", "1"}, {"partial_node_bytes", "700"}}, 0},
        recover_case{"node_linked_twice",
                     [](const temp_dir& d) { d.write_tree(0, {{{"20"}, slots({1, 1}), {}}, {{"10"}, {}, {}}}); },
                     {}, {"10", "20"}, "numeric", {{"links_not_followed.reached_again", "1"}}, 0},
        recover_case{"lost_root",
                     [](const temp_dir& d) { d.write_tree(1, three()); },
                     {}, {"10"}, "numeric", {{"nodes_unreached", "2"}, {"unreached_keys", "2"}}, 0},
        recover_case{"lost_root_unreached",
                     [](const temp_dir& d) { d.write_tree(1, three()); },
                     {"--unreached"}, {"10", "20", "30"}, "numeric",
                     {{"kept.unreached", "2"}, {"nodes_unreached", "2"}, {"unreached_keys", "2"}}, 0},
        recover_case{"keys_out_of_order",
                     [](const temp_dir& d) { d.write_tree(0, {{{"30", "10", "20"}, {}, {}}}); },
                     {"--order=numeric"}, {"10", "20", "30"}, "numeric", {}, 0},
        recover_case{"unterminated_key",
                     [](const temp_dir& d) {
                       // The header and the node are written separately because the node is
                       // already in its stored form, damage included. The keys on both sides of
                       // the damaged one are kept, and the status is 1 because the lost key was in
                       // a reached node.
                       d.write_header(0);
                       d.write_raw_nodes({with_unterminated_key({{"5", "6", "7"}, {}, {}}, 1)});
                     },
                     {}, {"5", "7"}, "bytes", {{"not_kept_reached.unterminated", "1"}}, 1},
        recover_case{"key_count_above_19",
                     [](const temp_dir& d) { d.write_tree(0, {{numbered(100, 118), {}, 25}}); },
                     {}, numbered(100, 118), "numeric", {{"not_kept_reached.key_count_above_19", "6"}}, 1},
        recover_case{"empty_keys",
                     [](const temp_dir& d) {
                       // One in the middle, two past the keys the node holds;
                       // an empty key rules no order out.
                       d.write_tree(0, {{{"5", "", "7"}, {}, 5}});
                     },
                     {}, {"5", "7"}, "numeric", {{"not_kept_reached.empty", "3"}}, 1},
        recover_case{"negative_key_count",
                     [](const temp_dir& d) { d.write_tree(0, {{{"20"}, slots({1}), {}}, {{"10"}, {}, -3}}); },
                     {}, {"20"}, "numeric", {}, 0},
        recover_case{"duplicates",
                     [](const temp_dir& d) {
                       // Five keys in, three out: the second "20" sits in another node than the
                       // first, the second "30" in the same one. Both are counted as duplicates of
                       // reached nodes, and a dropped copy is no loss, so the status is 0.
                       d.write_tree(0, {{{"20"}, slots({1, 2}), {}}, {{"10", "20"}, {}, {}}, {{"30", "30"}, {}, {}}});
                     },
                     {}, {"10", "20", "30"}, "numeric", {{"duplicates.reached", "2"}}, 0},
        // As numbers "1" and "01" are one key (the first met stays); as bytes, two.
        recover_case{"one_and_zero_one_numeric",
                     [](const temp_dir& d) { d.write_tree(0, {{{"1", "01", "2", "002"}, {}, {}}}); },
                     {"--order=numeric"}, {"1", "2"}, "numeric", {{"duplicates.reached", "2"}}, 0},
        recover_case{"one_and_zero_one_bytes",
                     [](const temp_dir& d) { d.write_tree(0, {{{"1", "01", "2", "002"}, {}, {}}}); },
                     {"--order=bytes"}, {"002", "01", "1", "2"}, "bytes", {}, 0},
        recover_case{"zero_one_first_numeric",
                     [](const temp_dir& d) { d.write_tree(0, {{{"01", "1"}, {}, {}}}); },
                     {"--order=numeric"}, {"01"}, "numeric", {{"duplicates.reached", "1"}}, 0},
        // Digits of different lengths, in both orders, forced and resolved.
        recover_case{"lengths_numeric",
                     [](const temp_dir& d) { d.write_tree(0, {{{"100", "9", "10"}, {}, {}}}); },
                     {"--order=numeric"}, {"9", "10", "100"}, "numeric", {}, 0},
        recover_case{"lengths_bytes",
                     [](const temp_dir& d) { d.write_tree(0, {{{"100", "9", "10"}, {}, {}}}); },
                     {"--order=bytes"}, {"10", "100", "9"}, "bytes", {}, 0},
        recover_case{"auto_resolves_numeric",
                     [](const temp_dir& d) {
                       // The walk meets 9, 10, 100, which ascends as numbers and not as bytes, so
                       // auto settles on numeric.
                       d.write_tree(0, {{{"10"}, slots({1, 2}), {}}, {{"9"}, {}, {}}, {{"100"}, {}, {}}});
                     },
                     {}, {"9", "10", "100"}, "numeric", {}, 0},
        recover_case{"auto_resolves_bytes",
                     [](const temp_dir& d) {
                       // The reverse of the case before: 10, 2, 3 ascends as bytes, while as
                       // numbers 10 would have to come last.
                       d.write_tree(0, {{{"2"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"3"}, {}, {}}});
                     },
                     {}, {"10", "2", "3"}, "bytes", {}, 0},
        recover_case{"words",
                     [](const temp_dir& d) { d.write_tree(0, {{{"pear", "apple", "Fig", "fig10", "fig9"}, {}, {}}}); },
                     {}, {"Fig", "apple", "fig10", "fig9", "pear"}, "bytes", {}, 0},
        recover_case{"numeric_forced_on_a_word",
                     [](const temp_dir& d) { d.write_tree(0, {{{"5", "x7", "3"}, {}, {}}}); },
                     {"--order=numeric"}, {"3", "5"}, "numeric", {{"not_kept_reached.not_a_number", "1"}}, 1},
        // Numbers reached, a word not reached: bytes hold them all.
        recover_case{"auto_numeric_meets_an_unreached_word",
                     [](const temp_dir& d) {
                       // Nothing links to node 3. The reached keys 9, 10, 100 speak for numeric,
                       // but "abc" has no place in that order, so the tree is built in bytes order
                       // and numeric_refused tells of the change. The two unreached keys are
                       // accounted for as one kept, "abc", and one duplicate, "9".
                       d.write_tree(0, {{{"10"}, slots({1, 2}), {}}, {{"9"}, {}, {}}, {{"100"}, {}, {}},
                                        {{"abc", "9"}, {}, {}}});
                     },
                     {"--unreached"}, {"10", "100", "9", "abc"}, "bytes",
                     {{"kept.unreached", "1"}, {"duplicates.unreached", "1"}, {"nodes_unreached", "1"},
                      {"unreached_keys", "2"}, {"numeric_refused", "true"}},
                     0},
        recover_case{"stale_keys_in_freed_nodes",
                     [](const temp_dir& d) {
                       // Nodes 2 and 3 are not linked. Node 2 claims no keys and still counts as
                       // unreached. Of node 3, "15" is new, "20" is a duplicate and the empty key
                       // is not kept; unreached_keys is 2 because it leaves the empty one out.
                       d.write_tree(0, {{{"20"}, slots({1}), {}}, {{"10"}, {}, {}}, {{}, {}, 0}, {{"20", "15", ""}, {}, {}}});
                     },
                     {"--unreached"}, {"10", "15", "20"}, "numeric",
                     {{"kept.unreached", "1"}, {"duplicates.unreached", "1"}, {"nodes_unreached", "2"},
                      {"unreached_keys", "2"}, {"not_kept_unreached.empty", "1"}},
                     0},
        recover_case{"stale_keys_counted_not_taken",
                     [](const temp_dir& d) {
                       // The same tree without --unreached: the two nodes and their two keys are
                       // still counted, but nothing of them is kept, dropped as a duplicate or
                       // listed as not kept, so those counts stay 0.
                       d.write_tree(0, {{{"20"}, slots({1}), {}}, {{"10"}, {}, {}}, {{}, {}, 0}, {{"20", "15", ""}, {}, {}}});
                     },
                     {}, {"10", "20"}, "numeric", {{"nodes_unreached", "2"}, {"unreached_keys", "2"}}, 0},
        recover_case{"empty_header_nodes_all_unreached",
                     [](const temp_dir& d) { d.write_tree(-1, {{{"7"}, {}, {}}, {{"3"}, {}, {}}}); },
                     {"--unreached"}, {"3", "7"}, "numeric",
                     {{"kept.unreached", "2"}, {"nodes_unreached", "2"}, {"unreached_keys", "2"}}, 0},
        recover_case{"subtree_by_root",
                     [](const temp_dir& d) { d.write_tree(0, three()); },
                     {"--root=2"}, {"30"}, "numeric", {{"nodes_unreached", "2"}, {"unreached_keys", "2"}}, 0}),
    [](const ::testing::TestParamInfo<recover_case>& info) { return std::string(info.param.name); });

// Fixes the whole text report, line by line, on a tree with several kinds of loss at once. A
// change to its wording, its order or its plurals shows up here.
TEST(recover_text, lists_what_it_could_not_keep_and_why) {
  temp_dir dir;
  dir.write_header(0);
  // Node 0 links to nodes 1 and 2 and to 9, which is past the end; node 3 is not linked. Kept are
  // 1 key of node 0, 2 of node 1 and 19 of node 2, which makes 22, and "55" of node 3 as the 23rd.
  // Node 2 claims 21 keys, 2 more than it can hold.
  dir.write_raw_nodes({make_node({{"20"}, {{0, 1}, {1, 2}, {2, 9}}, {}}),
                       with_unterminated_key({{"10", "11", "12"}, {}, {}}, 1), make_node({numbered(30, 48), {}, 21}),
                       make_node({{"", "55"}, {}, {}})});
  // The key without a NUL is not a number: check, and so auto, takes bytes.
  run_result r = inspect(dir, {"recover", "out", "--unreached"});
  // The three keys lost from nodes 1 and 2 decide this; the empty key of node 3 alone would leave
  // the status at 0.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "recover: wrote 23 keys to out (3 nodes, 2 levels), in bytes order\n"
            "kept: 22 of reached nodes, 1 of unreached nodes\n"
            "duplicates dropped: 0 of reached nodes, 0 of unreached nodes\n"
            "not kept: 3 keys of reached nodes (1 without a NUL, 2 beyond the 19 a node holds)\n"
            "  node 1 key 1: no NUL inside its 62-byte roll number field\n"
            "  node 2: key_count 21 claims 2 keys beyond the 19 a node holds\n"
            "not kept: 1 key of unreached nodes (1 empty)\n"
            "  unreached node 3 key 0: an empty roll number\n"
            "not followed: 1 link (1 past the end of stu.bin)\n"
            "not reached: 1 node holding 1 key, taken\n");
  // The walk's messages, as every command gives them.
  EXPECT_EQ(r.err,
            "btree-inspect: node 2: key_count 21 is above 19, first 19 keys shown\n"
            "btree-inspect: node 9: past the end of stu.bin, not followed (slot 2 of node 0)\n");
}

TEST(recover_text, lists_the_first_hundred_and_counts_the_rest) {
  temp_dir dir;
  // Node 0 is the root and has no links, so every node added after it is unreached.
  std::vector<node_desc> nodes = {{{"1"}, {}, {}}};
  // 150 empty keys in unreached nodes, 10 a node.
  for (int n = 0; n < 15; ++n) nodes.push_back({std::vector<std::string>(10, ""), {}, {}});
  dir.write_tree(0, nodes);
  run_result r = inspect(dir, {"recover", "out", "--unreached"});
  EXPECT_EQ(r.status, 0) << r.err;  // only reached keys decide
  std::vector<std::string> lines = lines_of(r.out);
  // Counts the lines that start with two spaces and "unreached", which the listing's entries do
  // and the summary lines do not.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("  unreached", 0) == 0; }),
            100);
  EXPECT_NE(r.out.find("\n  ... 50 more not listed\n"), std::string::npos) << r.out;
  run_result json = inspect(dir, {"recover", "out-json", "--unreached", "--json"});
  temp_dir view_dir;
  json_view v = parse_json(view_dir, json.out, false);
  // The cap holds for the listing alone: the count of empty keys two lines down is still the full
  // 150, and listed_all tells a reader that the list is short.
  EXPECT_EQ(v["not_kept_listed.size"], "100");
  EXPECT_EQ(v["listed_all"], "false");
  EXPECT_EQ(v["not_kept_unreached.empty"], "150");
  // Entries are numbered from 0 and go node by node, 10 to a node from node 1 on. Entry 99 is
  // therefore the last key, 9, of the tenth of these nodes, node 10.
  EXPECT_EQ(v["not_kept_listed.99.node"], "10");
  EXPECT_EQ(v["not_kept_listed.99.key"], "9");
}

// The new tree is the one mktree --keys builds from the same keys in key
// order, whichever way the comparison is made.
TEST(recover_insertion, is_mktrees_for_the_keys_in_key_order) {
  std::vector<std::string> ten_digits, padded, words;
  // The largest is 1000000000 + 699 * 7919 = 1005535381, still ten digits, so with equal lengths
  // the order as numbers and the order as bytes are the same.
  for (int i = 0; i < 700; ++i) ten_digits.push_back(std::to_string(1000000000 + i * 7919));
  // Zeros fill each number up to four characters: 7 becomes "0007" and 700 becomes "0700".
  for (int i = 1; i <= 700; ++i) padded.push_back(std::string(4 - std::to_string(i).size(), '0') + std::to_string(i));
  // 37 and 701 share no factor, so the 700 products leave 700 different remainders and no word
  // comes twice.
  for (int i = 0; i < 700; ++i) words.push_back("w" + std::to_string(i * 37 % 701));
  const struct {
    const char* name;
    std::vector<std::string> keys;
    key_order order;
  } cases[] = {
      {"ten_digit_numbers", ten_digits, key_order::numeric},
      {"zero_padded_numbers", padded, key_order::numeric},
      {"numbers_of_many_lengths", numbered(1, 700), key_order::numeric},
      {"numbers_of_many_lengths_as_bytes", numbered(1, 700), key_order::bytes},
      {"words", words, key_order::bytes},
  };
  // Taken by value, because the table is const and the keys are sorted in place below.
  for (auto c : cases) {
    std::string name = c.name;
    // Key order by an oracle of its own: numbers as integers (every one
    // here a different value), anything else as std::string orders bytes.
    std::sort(c.keys.begin(), c.keys.end(), [&](const std::string& a, const std::string& b) {
      return c.order == key_order::numeric ? std::stoull(a) < std::stoull(b) : a < b;
    });
    // The source: the same keys inserted in an order of their own.
    std::vector<std::string> shuffled = c.keys;
    // Turns the first 300 keys around and then moves the first 123 to the end. The order is far
    // from sorted but the same in every run, so a failure can be repeated.
    std::reverse(shuffled.begin(), shuffled.begin() + 300);
    std::rotate(shuffled.begin(), shuffled.begin() + 123, shuffled.end());
    temp_dir dir;
    std::string sorted, mixed;
    for (const std::string& k : c.keys) sorted += k + "\n";
    for (const std::string& k : shuffled) mixed += k + "\n";
    dir.write_file("sorted.txt", sorted);
    dir.write_file("mixed.txt", mixed);
    std::string order = c.order == key_order::numeric ? "--order=numeric" : "--order=bytes";
    // src is built from the shuffled keys and ref from the sorted ones. The tree recovered from
    // src has to equal ref, which it would not do by copying the nodes of src where their shape
    // differs.
    ASSERT_EQ(::mkdir(dir.file("src").c_str(), 0755), 0);
    ASSERT_EQ(mktree(dir, {"-C", "src", "--keys", "mixed.txt", order}).status, 0) << name;
    ASSERT_EQ(::mkdir(dir.file("ref").c_str(), 0755), 0);
    ASSERT_EQ(mktree(dir, {"-C", "ref", "--keys", "sorted.txt", order}).status, 0) << name;
    // The target is relative to the directory given with -C, so the new tree lands in src/new.
    run_result r = inspect(dir, {"-C", "src", "recover", "new", order});
    ASSERT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(dir.read_file("src/new/" + std::string(NODE_FILE)), dir.read_file("ref/" + std::string(NODE_FILE))) << name;
    EXPECT_EQ(dir.read_file("src/new/" + std::string(HEADER_FILE)), dir.read_file("ref/" + std::string(HEADER_FILE)))
        << name;
    EXPECT_EQ(lines_of(inspect_in(dir.file("src/new"), {"keys"}).out), c.keys) << name;

    // The first two keys of node 0 (a leaf) swapped: out of order, the keys
    // are sorted, in memory or a few hundred bytes at a time, into the
    // same tree.
    std::string nodes = dir.read_file("src/" + std::string(NODE_FILE));
    // The first key is saved before the second is copied over it. Each replacement puts in as many
    // bytes as it takes out, so the offsets stay right and the file keeps its size.
    std::string first(nodes, roll_number_offset(0), KEY_STRIDE);
    nodes.replace(roll_number_offset(0), KEY_STRIDE, nodes, roll_number_offset(1), KEY_STRIDE);
    nodes.replace(roll_number_offset(1), KEY_STRIDE, first);
    dir.write_file("src/" + std::string(NODE_FILE), nodes);
    for (const char* memory : {"--memory=64M", "--memory=300"}) {
      // The memory option becomes part of the directory's name, so the second run does not meet
      // the first one's files, which it would refuse to replace without --force.
      std::string out = std::string("swapped") + memory;
      r = inspect(dir, {"-C", "src", "recover", out, order, memory});
      ASSERT_EQ(r.status, 0) << name << r.err;
      EXPECT_EQ(dir.read_file("src/" + out + "/" + NODE_FILE), dir.read_file("ref/" + std::string(NODE_FILE)))
          << name << memory;
      EXPECT_EQ(dir.read_file("src/" + out + "/" + HEADER_FILE), dir.read_file("ref/" + std::string(HEADER_FILE)))
          << name << memory;
      EXPECT_EQ(entries(dir.file("src/" + out)), (std::vector<std::string>{HEADER_FILE, NODE_FILE})) << name;
    }
  }
}

// The target is compared with the tree's directory as a place and not as text: through ".", an
// absolute path, a symbolic link or a detour by the parent it is still the same directory. --force
// does not lift the refusal, since the new files would replace the input being read.
TEST(recover_target, refuses_the_trees_own_directory_by_any_spelling) {
  temp_dir parent;
  std::string tree = parent.file("tree");
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(tree.c_str(), parent.file("link").c_str()), 0);
  // A link inside the tree to the tree itself, so that "self" looks like a subdirectory and is
  // none.
  ASSERT_EQ(::symlink(".", (tree + "/self").c_str()), 0);
  temp_dir& files = parent;  // for write_file under tree/
  files.write_file("tree/" + std::string(HEADER_FILE), header_bytes(0));
  files.write_file("tree/" + std::string(NODE_FILE), node_bytes({{{"1"}, {}, {}}}));
  std::string before = files.read_file("tree/" + std::string(HEADER_FILE)) + files.read_file("tree/" + std::string(NODE_FILE));
  const struct {
    // Where the program is started; a -C among the arguments moves it on from there before DIR is
    // resolved.
    std::string cwd;
    std::vector<std::string> args;
  } cases[] = {
      {tree, {"recover", "."}},
      {tree, {"recover", tree}},
      {tree, {"recover", "self"}},
      {tree, {"recover", "../link", "--force"}},
      {parent.path(), {"-C", "tree", "recover", "."}},  // DIR is taken from -C's directory
      {parent.path(), {"-C", "tree", "recover", "self", "--force"}},
      {parent.path(), {"-C", "link", "recover", tree + "/./"}},
      {"/", {"-C", tree, "recover", "../tree"}},
  };
  for (const auto& c : cases) {
    run_result r = inspect_in(c.cwd, c.args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
    EXPECT_NE(r.err.find("is the directory the tree is read from"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The link "self" belongs to the setup; a further name would mean that the refusal came after
    // something had been written.
    EXPECT_EQ(entries(tree), (std::vector<std::string>{HEADER_FILE, "self", NODE_FILE}));
  }
  EXPECT_EQ(files.read_file("tree/" + std::string(HEADER_FILE)) + files.read_file("tree/" + std::string(NODE_FILE)),
            before);
}

// The starting directory and the one given with -C are kept apart, so that a target resolved from
// the wrong one shows up.
TEST(recover_target, relative_dir_is_taken_from_the_C_directory) {
  temp_dir parent;
  ASSERT_EQ(::mkdir(parent.file("tree").c_str(), 0755), 0);
  parent.write_file("tree/" + std::string(HEADER_FILE), header_bytes(0));
  parent.write_file("tree/" + std::string(NODE_FILE), node_bytes({{{"1"}, {}, {}}}));
  EXPECT_EQ(inspect(parent, {"-C", "tree", "recover", "out"}).status, 0);
  EXPECT_EQ(entries(parent.file("tree/out")), (std::vector<std::string>{HEADER_FILE, NODE_FILE}));
  // Nothing may appear under the directory the program was started in.
  EXPECT_TRUE(entries(parent.file("out")).empty());
  // An absolute DIR stands as it is.
  temp_dir elsewhere;
  EXPECT_EQ(inspect(parent, {"-C", "tree", "recover", elsewhere.file("new")}).status, 0);
  EXPECT_EQ(entries(elsewhere.file("new")), (std::vector<std::string>{HEADER_FILE, NODE_FILE}));
}

TEST(recover_target, never_replaces_tree_files_unless_forced) {
  // Either file alone has to be enough for a refusal, so each is tried with the other absent.
  for (const char* existing : {HEADER_FILE, NODE_FILE}) {
    temp_dir dir;
    dir.write_tree(0, {{{"1", "2"}, {}, {}}});
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
    // These bytes are not a tree, so after the forced run the keys command can succeed only if the
    // file was replaced.
    dir.write_file("out/" + std::string(existing), "the user's own bytes");
    std::string before = tree_bytes(dir);
    run_result r = inspect(dir, {"recover", "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "btree-inspect: out/" + std::string(existing) + " already exists; use --force to replace it\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read_file("out/" + std::string(existing)), "the user's own bytes");
    // The missing file of the pair must not have been added before the refusal.
    EXPECT_EQ(entries(dir.file("out")), std::vector<std::string>{existing});
    run_result forced = inspect(dir, {"recover", "out", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(entries(dir.file("out")), (std::vector<std::string>{HEADER_FILE, NODE_FILE}));
    EXPECT_EQ(inspect_in(dir.file("out"), {"keys"}).out, "1\n2\n");
    EXPECT_EQ(tree_bytes(dir), before);
  }
}

// Three kinds of trouble: a target or option that is refused, a tree that is not there, and a node
// file that fails in the middle of the run. All end with 2, and the directories are listed
// afterwards to show that nothing new stays.
TEST(recover_target, trouble_exits_2_and_leaves_no_directory_it_made) {
  temp_dir dir;
  dir.write_tree(0, {{{"1"}, {}, {}}});
  // Stands in the way as a target that exists and is not a directory.
  dir.write_file("a_file", "x");
  std::string before = tree_bytes(dir);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"recover", "no/such/dir"}, "cannot write the new tree: cannot create directory no/such/dir: No such file or directory"},
      {{"recover", "a_file"}, "a_file is not a directory"},
      {{"recover", "out", "--order=none"}, "recover: --order=none leaves no order to build a tree in (auto, bytes or numeric)"},
      {{"recover", ""}, "recover: DIR is empty"},
  };
  for (const auto& c : cases) {
    run_result r = inspect(dir, c.args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
    // The message is compared whole, so it must be the only one. The first case also shows that
    // recover makes the last directory of a path but not its parents.
    EXPECT_EQ(r.err, "btree-inspect: " + c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
  // Under --json each gives the one error object, a refusal as a wrong
  // command line, a directory that cannot be made as a failed write.
  const struct {
    std::vector<std::string> args;
    const char* kind;
  } kinds[] = {
      {{"recover", "no/such/dir", "--json"}, "cannot_write"},
      {{"recover", "a_file", "--json"}, "usage"},
      {{"recover", ".", "--json"}, "usage"},
      {{"recover", "out", "--order=none", "--json"}, "usage"},
  };
  for (const auto& k : kinds) {
    run_result r = inspect(dir, k.args);
    EXPECT_EQ(r.status, 2);
    temp_dir view_dir;
    // With --json the error goes to standard output, where the text runs above leave nothing.
    json_view v = parse_json(view_dir, r.out, false);
    EXPECT_EQ(v["version"], "1");
    EXPECT_EQ(decode_key(v["error.kind"]), k.kind) << testing::PrintToString(k.args) << r.out;
  }
  EXPECT_EQ(inspect(dir, {"recover"}).err, "btree-inspect: recover needs DIR\ntry 'btree-inspect help recover'\n");
  // No tree to read: nothing made.
  temp_dir none;
  temp_dir no_nodes;
  no_nodes.write_header(0);
  // One directory has neither file, the other a header without nodes. Each is expected to hold
  // afterwards just what it held before.
  for (const temp_dir* d : {&none, &no_nodes}) {
    run_result r = inspect(*d, {"recover", "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(d->path()), d == &none ? std::vector<std::string>{} : std::vector<std::string>{HEADER_FILE});
  }
  // A node file that fails once the walk reads it: the directory made is removed.
  temp_dir unreadable;
  unreadable.write_header(0);
  // A directory in the place of the node file can be opened for reading, but reading from it
  // fails. This gives the late failure for root too, whom file permissions would not stop.
  ASSERT_EQ(::mkdir(unreadable.file(NODE_FILE).c_str(), 0755), 0);
  run_result r = inspect(unreadable, {"recover", "out"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "btree-inspect: cannot read stu.bin: Is a directory\n");
  // The second name is the directory made above; "out" must be missing.
  EXPECT_EQ(entries(unreadable.path()), (std::vector<std::string>{HEADER_FILE, NODE_FILE}));
  EXPECT_EQ(tree_bytes(dir), before);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a_file", HEADER_FILE, NODE_FILE}));
}

TEST(recover_target, a_failed_write_exits_2_and_leaves_no_tree_files) {
  run_options o;
  // The directory's mode would not hold root back, so as root the program is run under another
  // user id. Without that change the write would succeed and the test would fail.
  if (::geteuid() == 0) o.uid = 65534u;  // root writes anywhere
  temp_dir bin("/tmp");  // where that user can reach a copy of btree-inspect
  ::chmod(bin.path().c_str(), 0755);
  // The copy is needed only under the other user id, which may have no access to the place the
  // program was built in.
  std::string program = o.uid ? reachable_copy(INSPECT, bin) : INSPECT;
  temp_dir tree("/tmp");
  ::chmod(tree.path().c_str(), 0755);
  tree.write_tree(0, {{{"1"}, {}, {}}});
  // Mode 0555 lets the directory be listed and entered but no file be made in it.
  temp_dir closed("/tmp");
  ::chmod(closed.path().c_str(), 0555);
  o.args = {"-C", tree.path(), "recover", closed.path()};
  // Started in "/" with absolute paths for both directories, so the other user needs no access to
  // the directory the test itself runs in.
  run_result r = run_program(program, "/", o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "btree-inspect: cannot write the new tree: cannot create a file in " + closed.path() +
                       ": Permission denied\n");
  EXPECT_EQ(r.out, "");
  // Under --json, the one object a failed run gives, of its kind.
  o.args.push_back("--json");
  r = run_program(program, "/", o);
  EXPECT_EQ(r.status, 2);
  temp_dir view_dir;
  json_view v = parse_json(view_dir, r.out, false);
  EXPECT_EQ(decode_key(v["error.kind"]), "cannot_write") << r.out;
  // Keys out of order, to be sorted a key a run: the new tree's files are
  // made first, and fail first (key_sort_test has the sort's own failure).
  tree.write_tree(0, {{{"2", "1"}, {}, {}}});
  // The arguments are set anew, which also drops --json, so that the error comes back as text.
  o.args = {"-C", tree.path(), "recover", closed.path(), "--memory=1"};
  r = run_program(program, "/", o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "btree-inspect: cannot write the new tree: cannot create a file in " + closed.path() +
                       ": Permission denied\n");
  ::chmod(closed.path().c_str(), 0755);
  // Covers all three runs: none may leave a file or part of one.
  EXPECT_TRUE(entries(closed.path()).empty());
}

// Parts of the walk on other threads give their keys, losses and listing
// back in walk order: one thread or many, the same report and tree.
TEST(recover_threads, the_same_report_and_tree_on_any_number) {
  // The seed is fixed, so the tree and its damage are the same in every run. The run with -j1
  // gives the reference, and the others have to match it in report, messages and node file.
  tree_plan plan;
  plan.keys = 6000;
  plan.seed = 5;
  tree_image t = build_tree(plan);
  // Damage all over: every fifth node loses a key's NUL and gets a key_count
  // above 19, and a link turns back to the root.
  int damaged = 0;
  // Starts at node 0 and takes inner nodes as well as leaves, so losses turn up at more than one
  // level of the walk.
  for (std::size_t i = 0; i < t.nodes.size(); i += 5, ++damaged) {
    btree_node& n = t.nodes[i];
    std::memset(reinterpret_cast<char*>(&n) + roll_number_offset(1), 'x', ROLL_NUMBER_FIELD_SIZE);
    // Leaves alone get the high count, from 20 to 26 depending on the index: node 5 would get 25
    // and node 10 would get 23. The amount lost differs from leaf to leaf, so parts put together
    // in the wrong order are easier to tell apart.
    if (n.children[0] == NO_NODE) n.key_count = 20 + static_cast<std::int32_t>(i % 7);
  }
  btree_node& root = t.nodes[static_cast<std::size_t>(t.root)];
  std::int32_t inner = root.children[1];
  // Node inner hangs directly under the root, so following its first link leads back to a node the
  // walk is still in. The subtree that hung there is no longer reached by this link.
  t.nodes[static_cast<std::size_t>(inner)].children[0] = t.root;
  temp_dir dir;
  std::string error;
  ASSERT_TRUE(write_tree(dir.path(), t, error)) << error;
  run_result one = inspect(dir, {"recover", "one", "-j1", "--json"});
  ASSERT_EQ(one.status, 1) << one.err;
  EXPECT_GT(damaged, 50);  // more losses than the listing holds
  for (const char* jobs : {"-j2", "-j4", "-j16"}) {
    std::string name = std::string("many") + jobs;
    run_result many = inspect(dir, {"recover", name, jobs, "--json"});
    std::string expected = one.out;
    // The report names its directory.
    expected.replace(expected.find("\"one\""), 5, "\"" + name + "\"");
    EXPECT_EQ(many.out, expected) << jobs;
    // The messages have to come in the same order too, not merely be the same set, whichever
    // thread met the damage.
    EXPECT_EQ(many.err, one.err) << jobs;
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(dir.read_file(name + "/" + NODE_FILE), dir.read_file(std::string("one/") + NODE_FILE)) << jobs;
  }
}

TEST(recover_output, a_report_that_cannot_be_written_exits_2) {
  temp_dir dir;
  dir.write_tree(0, {{{"1"}, {}, {}}});
  run_options o;
  o.args = {"recover", "out"};
  // Writing to /dev/full fails with "No space left on device" on Linux. The tree in out is not
  // affected, so it is the lost report alone that makes the status 2.
  o.stdout_path = "/dev/full";
  run_result r = run_program(INSPECT, dir.path(), o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "btree-inspect: cannot write standard output: No space left on device\n");
}

// The store keeps the first added of equal keys, in either order, and
// tells the copies it drops apart by where they were added.
TEST(recover_key_store, sorts_and_keeps_the_first_of_equal_keys) {
  const struct {
    key_order order;
    std::vector<std::string> kept;
    // Copies added before the boundary are counted apart from those added after it. As numbers,
    // "10" repeats "010" before it, and "01", "100" and "9" repeat earlier keys after it: 1 and 3.
    // As bytes, "10" and "01" are keys of their own, which leaves "100" and "9": 0 and 2.
    std::uint64_t dropped_before, dropped_after;
  } cases[] = {
      // As numbers "010" comes before "10", and "1" before "01".
      {key_order::numeric, {"1", "9", "010", "100"}, 1, 3},
      {key_order::bytes, {"01", "010", "1", "10", "100", "9"}, 0, 2},
  };
  for (const auto& c : cases) {
    // Built afresh for each order, because sort_unique rearranges the store and drops keys from
    // it.
    key_store s;
    for (const char* k : {"010", "9", "1", "100", "10"}) s.add(k);
    key_store later;
    for (const char* k : {"01", "100", "9"}) later.add(k);
    // Taken between the first five keys and the append; taken later, it would put the appended
    // copies on the wrong side of the count.
    key_store::ref boundary = s.mark();
    // The appended keys count as added later, so where both stores hold an equal key, the one
    // already in s stays: "1" and not "01" under numeric.
    s.append(later);
    key_store::dropped d = s.sort_unique(c.order, boundary);
    std::vector<std::string> got;
    // The size is read after the sort, when the dropped copies are gone: 4 keys under numeric and
    // 6 under bytes, out of the 8 added.
    for (std::size_t i = 0; i < s.size(); ++i) got.emplace_back(s.at(i));
    EXPECT_EQ(got, c.kept);
    EXPECT_EQ(d.before, c.dropped_before);
    EXPECT_EQ(d.after, c.dropped_after);
  }
}

}  // namespace
