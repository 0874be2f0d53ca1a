// find, node, keys, tree and diff end to end, and the search's reads in
// process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "command_context.h"
#include "command_options.h"
#include "commands.h"
#include "tree_rules.h"
#include "inspect_run.h"

namespace {

// Builds an image in memory, with no files written. Its keys are generated_roll_number(seed, n)
// for n below keys, so a test can name a key it expects by passing the same seed and a number, as
// the path-length and key-listing tests below do. Change the seed in one place and the expected
// keys must follow.
tree_image generated(std::uint64_t keys, std::uint64_t seed = 11, bool shuffle = false) {
  tree_plan plan;
  plan.keys = keys;
  plan.seed = seed;
  plan.shuffle = shuffle;
  return build_tree(plan);
}

// ASSERT_TRUE returns from this helper alone: after a failed write the calling test runs on and
// reports its own failures too, so read the first failure of a test first.
void write_image(const temp_dir& d, const tree_image& t) {
  std::string error;
  ASSERT_TRUE(write_tree(d.path(), t, error)) << error;
}

// Root 0 holds 20 and 40 over leaves 1 (10), 2 (30), 3 (50).
void small_tree(const temp_dir& d) {
  // Each entry is a node in file order: its keys, its child links, and a key_count to store in
  // place of the real number of keys where one is given. slots fills the child slots from 0
  // upward, so node 1 hangs left of 20, node 2 between 20 and 40, node 3 right of 40.
  d.write_tree(0, {{{"20", "40"}, slots({1, 2, 3}), {}}, {{"10"}, {}, {}}, {{"30"}, {}, {}}, {{"50"}, {}, {}}});
}

// Covers where a search can end and the exit status that goes with it: 0 for a key found, 1 for a
// key not found, also when damage ended the search, and 2 when there is no tree to read.
TEST(inspect_find, present_absent_and_damaged_paths) {
  temp_dir dir;
  small_tree(dir);
  // The expected text holds one "node, slot" line for each link followed, then the verdict. For
  // 35: 20 < 35 < 40 takes slot 1 to node 2, whose one key 30 is below 35, so the place is after
  // key 0. For 40 the root itself holds the key, so no link line comes before the verdict.
  const struct {
    std::string key;
    std::string out;
    int status;
  } cases[] = {
      {"40", "found: node 0, key 1 (keys compared as byte strings)\n", 0},
      {"30", "node 0, slot 1\nfound: node 2, key 0 (keys compared as byte strings)\n", 0},
      {"35", "node 0, slot 1\nnot found: would be in node 2 after key 0 (searched as byte strings and as decimal numbers)\n", 1},
      // As bytes "5" sorts after "40"; the path shown is the bytes search's.
      {"5", "node 0, slot 2\nnot found: would be in node 3 before key 0 (searched as byte strings and as decimal numbers)\n", 1},
      {"60", "node 0, slot 2\nnot found: would be in node 3 after key 0 (searched as byte strings and as decimal numbers)\n", 1},
  };
  for (const auto& c : cases) {
    run_result r = inspect(dir, {"find", c.key});
    EXPECT_EQ(r.out, c.out) << c.key;
    EXPECT_EQ(r.status, c.status) << c.key;
    EXPECT_EQ(r.err, "");
  }
  // A root that is also a leaf: no link is followed, so the output is the verdict alone. 50 falls
  // between 40 and 60, keys 1 and 2, the one form of the answer that needs a neighbour on both
  // sides.
  temp_dir between;
  between.write_tree(0, {{{"20", "40", "60"}, {}, {}}});
  EXPECT_EQ(inspect(between, {"find", "50"}).out, "not found: would be in node 0 between keys 1 and 2 (searched as byte strings and as decimal numbers)\n");

  // A link on the path past the end: reported as the walk reports it.
  temp_dir damaged;
  // The file holds nodes 0 and 1 only, so the links to 9 and to 3 both point past its end. The
  // search for 30 takes slot 1 and meets 9; the link to 3 is off its path, and the expected stderr
  // does not mention it.
  damaged.write_tree(0, {{{"20", "40"}, slots({1, 9, 3}), {}}, {{"10"}, {}, {}}});
  run_result d = inspect(damaged, {"find", "30"});
  // Both searches meet the damage; it is reported once.
  EXPECT_EQ(d.out, "node 0, slot 1\nnot found: the search ends at node 0, slot 1, whose link is damaged (searched as byte strings and as decimal numbers)\n");
  EXPECT_EQ(d.err, "btree-inspect: node 9: past the end of stu.bin, not followed (slot 1 of node 0)\n");
  EXPECT_EQ(d.status, 1);

  // An empty directory and an empty tree are different answers: without a header file the command
  // fails with 2, while a header whose root is NO_NODE is a tree with no keys and gets a plain
  // "not found".
  temp_dir none;
  EXPECT_EQ(inspect(none, {"find", "1"}).status, 2);
  temp_dir empty;
  empty.write_header(NO_NODE);
  EXPECT_EQ(inspect(empty, {"find", "1"}).out, "not found: the tree is empty (keys compared as byte strings)\n");
}

// With --all the search still runs and prints its path first; the scan of the whole tree then adds
// what the search could not reach. Finding 35 only by the scan keeps status 1, since an ordinary
// lookup of that key in this tree fails.
TEST(inspect_find, all_names_a_key_the_search_misses) {
  temp_dir dir;
  // 35 stands in the leaf left of 20, where the search never looks.
  dir.write_tree(0, {{{"20", "40"}, slots({1, 2, 3}), {}}, {{"10", "35"}, {}, {}}, {{"30"}, {}, {}}, {{"50"}, {}, {}}});
  run_result r = inspect(dir, {"find", "--all", "35"});
  EXPECT_EQ(r.out,
            "node 0, slot 1\nnot found: would be in node 2 after key 0 (searched as byte strings and as decimal numbers)\n"
            "found in node 1, key 1, but the search ends in node 2: keys are out of order on that path\n");
  EXPECT_EQ(r.status, 1);
  // For a key that the search does reach, the scan meets the same place again, and it must appear
  // once in places.
  run_result twice = inspect(dir, {"find", "--all", "--json", "30"});
  json_view v = parse_json(dir, twice.out, false);
  EXPECT_EQ(v["found"], "true");
  EXPECT_EQ(v["node"], "2");
  EXPECT_EQ(v["steps.0.slot"], "1");
  EXPECT_EQ(v["places.size"], "1");
}

// A key is found where its bytes are the query's; another spelling of the
// same number counts only under --order=numeric, which says so.
// find --all lists the damage its scan meets as stats' walk does: in walk
// order, as many as --max-problems lets, the rest counted, however the
// scan is cut into parts and whether it reads the file or a summary.
TEST(inspect_find, all_lists_the_damage_its_scan_meets_within_the_budget) {
  temp_dir sound, damaged;
  write_generated(sound, 3000, true);
  write_damaged_copy(sound, damaged);
  const std::string verdict = "btree-inspect: the tree has ";
  // The budgets run from listing nothing, through cutting the list after one and after seven
  // messages, to a limit far above those. A scan split among jobs has to cut its list at the same
  // message as a scan by one job.
  for (const char* budget : {"0", "1", "7", "100000"}) {
    std::string max = std::string("--max-problems=") + budget;
    // stats on one job serves as the reference for both the order and the number of the messages.
    run_result stats = inspect(damaged, {"stats", "-j1", max});
    // stats states check's verdict, which find does not, on a line of its
    // own before the count of the messages not listed.
    std::size_t at = stats.err.find(verdict);
    ASSERT_NE(at, std::string::npos) << stats.err;
    std::string listed = stats.err;
    // Removes the verdict line with its line feed: the length runs from the start of the line to
    // one past the next '\n'. What remains is the text find must print byte for byte.
    listed.erase(at, listed.find('\n', at) + 1 - at);
    // Guards against a comparison of two empty texts. With budget 0 no problem is listed and the
    // count of those left out must stand there; with a larger budget the damage itself must show,
    // here a negative index.
    ASSERT_NE(listed.find(std::string(budget) == "0" ? "not listed" : "negative index"), std::string::npos) << listed;
    for (const std::vector<std::string>& how :
         std::vector<std::vector<std::string>>{{"-j1"}, {"-j4"}, {"-j4", "--memory=0"}, {"-j2", "--memory=0"}}) {
      std::vector<std::string> args = {"find", "--all", max};
      args.insert(args.end(), how.begin(), how.end());
      // The key goes last, after the options under test. The tree does not hold it, so each run
      // also ends with status 1.
      args.push_back("zz");
      run_result find = inspect(damaged, args);
      EXPECT_EQ(find.err, listed) << testing::PrintToString(args);
      EXPECT_EQ(find.status, 1) << testing::PrintToString(args);
    }
  }
}

// Separates two questions that are easily mixed up: whether the tree holds these exact bytes, and
// whether it holds the same number in another spelling. Only --order=numeric may answer "found" to
// the second; otherwise the other spelling is told in a note and the status stays 1.
TEST(inspect_find, another_spelling_of_a_number_is_not_the_key) {
  // Sound as bytes ("250" < "3"), but every path also ascends as numbers.
  temp_dir bytes_tree;
  // How the two searches part for 0150: as bytes '0' sorts before '1', so the root sends it to
  // slot 0, and in node 1 "0150" comes before "050". As a number 150 lies between 100 and 200,
  // which leads to slot 1 and node 2, key 0, holding 150. The first path is printed and the second
  // gives the note.
  bytes_tree.write_tree(0, {{{"100", "200"}, slots({1, 2, 3}), {}},
                            {{"050", "060"}, {}, {}},
                            {{"150", "160"}, {}, {}},
                            {{"250", "3"}, {}, {}}});
  // Sound as numbers alone ("9" < "50", "300" < "1000"), a leading zero
  // stored.
  temp_dir numeric_tree;
  // The reverse case: bytes fail here because "300" stands before "1000" in one leaf. Looking for
  // 0150 as bytes would go left of "100" to node 1, while as a number it goes right and meets the
  // very bytes asked for, so it counts as found without --order=numeric.
  numeric_tree.write_tree(0, {{{"100"}, slots({1, 2}), {}}, {{"9", "50"}, {}, {}}, {{"0150", "300", "1000"}, {}, {}}});
  const std::string searched = " (searched as byte strings and as decimal numbers)\n";
  const struct {
    const temp_dir& dir;
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {bytes_tree, {"find", "0150"},
       "node 0, slot 0\nnot found: would be in node 1 before key 0" + searched +
           "note: node 2, key 0 holds 150, equal as a number to 0150 but another key; --order=numeric finds it\n",
       1},
      {bytes_tree, {"find", "00150"},
       "node 0, slot 0\nnot found: would be in node 1 before key 0" + searched +
           "note: node 2, key 0 holds 150, equal as a number to 00150 but another key; --order=numeric finds it\n",
       1},
      {bytes_tree, {"find", "--all", "0150"},
       "node 0, slot 0\nnot found: would be in node 1 before key 0" + searched +
           "note: node 2, key 0 holds 150, equal as a number to 0150 but another key; --order=numeric finds it\n",
       1},
      {bytes_tree, {"find", "150"}, "node 0, slot 1\nfound: node 2, key 0 (keys compared as byte strings)\n", 0},
      {bytes_tree, {"find", "3"}, "node 0, slot 2\nfound: node 3, key 1 (keys compared as byte strings)\n", 0},
      {bytes_tree, {"find", "--order=bytes", "0150"}, "node 0, slot 0\nnot found: would be in node 1 before key 0\n", 1},
      {bytes_tree, {"find", "--order=numeric", "0150"},
       "node 0, slot 1\nfound: node 2, key 0 (found 150, equal as a number to 0150)\n", 0},
      {bytes_tree, {"find", "--order=numeric", "150"}, "node 0, slot 1\nfound: node 2, key 0\n", 0},
      {bytes_tree, {"find", "abc"},
       "node 0, slot 2\nnot found: would be in node 3 after key 1 (keys compared as byte strings)\n", 1},
      // The numeric tree's path rules bytes out: the numeric search is shown.
      {numeric_tree, {"find", "150"},
       "node 0, slot 1\nnot found: node 2, key 0 is the same number spelt otherwise" + searched +
           "note: node 2, key 0 holds 0150, equal as a number to 150 but another key; --order=numeric finds it\n",
       1},
      {numeric_tree, {"find", "0150"}, "node 0, slot 1\nfound: node 2, key 0 (keys compared as decimal numbers)\n", 0},
      {numeric_tree, {"find", "--order=numeric", "150"},
       "node 0, slot 1\nfound: node 2, key 0 (found 0150, equal as a number to 150)\n", 0},
      {numeric_tree, {"find", "--order=numeric", "--all", "00150"},
       "node 0, slot 1\nfound: node 2, key 0 (found 0150, equal as a number to 00150)\n", 0},
  };
  for (const auto& c : cases) {
    run_result r = inspect(c.dir, c.args);
    // Labels a failure by the key and the number of arguments, since the same key is run both with
    // and without options.
    std::string what = c.args.back() + " " + std::to_string(c.args.size());
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.err, "") << what;
  }

  // --all under auto lists the bytes alone: the other spelling is no place.
  temp_dir twice;
  // Node 1 holds 030 and node 2 holds 30. Under automatic order they are two keys and only the
  // second is the one sought; under numeric order they are one key standing twice, so the first is
  // reported as a further place.
  twice.write_tree(0, {{{"20", "40"}, slots({1, 2, 3}), {}}, {{"10", "030"}, {}, {}}, {{"30"}, {}, {}}, {{"50"}, {}, {}}});
  EXPECT_EQ(inspect(twice, {"find", "--all", "30"}).out,
            "node 0, slot 1\nfound: node 2, key 0 (keys compared as byte strings)\n");
  EXPECT_EQ(inspect(twice, {"find", "--all", "--order=numeric", "30"}).out,
            "node 0, slot 1\nfound: node 2, key 0\nalso found in node 1, key 1: the key stands twice in the tree\n");

  // equal_as_number appears in two situations: on a miss it gives the node, key and spelling of
  // the other key, and on a numeric hit it gives the stored spelling that was accepted. When the
  // stored bytes equal the query there is nothing to tell, so the member must be absent, as the
  // last check requires.
  json_view miss = parse_json(bytes_tree, inspect(bytes_tree, {"find", "--json", "0150"}).out, false);
  EXPECT_EQ(miss["found"], "false");
  EXPECT_EQ(miss["equal_as_number.node"], "2");
  EXPECT_EQ(miss["equal_as_number.key"], "0");
  EXPECT_EQ(decode_key(miss["equal_as_number.roll"]), "150");
  json_view hit = parse_json(bytes_tree, inspect(bytes_tree, {"find", "--json", "--order=numeric", "0150"}).out, false);
  EXPECT_EQ(hit["found"], "true");
  EXPECT_EQ(decode_key(hit["equal_as_number.roll"]), "150");
  json_view same = parse_json(bytes_tree, inspect(bytes_tree, {"find", "--json", "150"}).out, false);
  EXPECT_EQ(same.count("equal_as_number.roll"), 0u);
}

// One step of the search: only numeric order compares numbers; bytes,
// auto and none compare bytes, as every command does.
TEST(inspect_find, one_step_compares_numbers_in_numeric_order_alone) {
  // The keys ascend as numbers and not as bytes, so the order used shows in the result. The index
  // is that of the first key not below the target: for 50 as a number 9 and 10 are below, giving
  // 2, and 1000 gives 3, one past the last key. For "10" as bytes the first key "9" is already
  // above it, so the step stops at 0 and does not reach the "10" at index 1.
  btree_node node = make_node({{"9", "10", "100"}, {}, {}});
  // Keys that are not numbers must still be searchable when numeric order is asked for: "fig" is
  // found at 1 just as under byte order.
  btree_node words = make_node({{"apple", "fig", "kiwi"}, {}, {}});
  const struct {
    const btree_node& node;
    const char* target;
    key_order order;
    bool found;
    int index;
  } cases[] = {
      {node, "10", key_order::numeric, true, 1},   {node, "010", key_order::numeric, true, 1},
      {node, "50", key_order::numeric, false, 2},  {node, "1000", key_order::numeric, false, 3},
      {node, "10", key_order::bytes, false, 0},    {node, "010", key_order::bytes, false, 0},
      {node, "10", key_order::automatic, false, 0}, {node, "10", key_order::none, false, 0},
      {node, "99", key_order::none, false, 3},     {node, "9", key_order::none, true, 0},
      {words, "fig", key_order::numeric, true, 1}, {words, "grape", key_order::bytes, false, 2},
  };
  for (const auto& c : cases) {
    search_step s = search_node(c.node, c.target, c.order);
    EXPECT_EQ(s.found, c.found) << c.target << " " << order_name(c.order);
    EXPECT_EQ(s.index, c.index) << c.target << " " << order_name(c.order);
  }
}

// Counts the reads it passes on.
class counting_source : public tree_source {
 public:
  // Wraps another source to measure how much of the node file a command reads. It keeps a
  // reference, so the wrapped source must outlive it. Header and file size reads pass through
  // uncounted, because the limits in the tests are stated in nodes, one for each level.
  explicit counting_source(tree_source& inner) : inner_(inner) {}
  read_result read_header(btree_header& h) override { return inner_.read_header(h); }
  read_result read_node(std::int32_t i, btree_node& n) override {
    // Counted before the read is passed on, so a read that fails counts as well.
    ++reads;
    return inner_.read_node(i, n);
  }
  read_result node_file_size(std::int64_t& s) override { return inner_.node_file_size(s); }
  int reads = 0;

 private:
  tree_source& inner_;
};

// The point of a search tree is that a lookup costs one node per level. The tree has 60000 keys,
// and the first generated key, the last and one between are looked up; a search that read a
// sibling or a node twice on a full-depth path would break the limit.
TEST(inspect_find, reads_only_the_nodes_on_its_path) {
  tree_image t = generated(60000, 5, true);
  tree_counts counts = count_tree(t);
  // The nodes lie one after another in the vector just as in the file, so their raw bytes serve as
  // the file's contents and no disk is needed.
  std::string nodes(reinterpret_cast<const char*>(t.nodes.data()), t.nodes.size() * NODE_SIZE);
  memory_source memory(header_bytes(t.root), nodes);
  for (std::uint64_t n : {0u, 777u, 59999u}) {
    counting_source counted(memory);
    // Sinks opened on -1 write to no file; their text is read back with captured(), after a flush
    // so that nothing is still held in a buffer.
    output_sink out(-1), err(-1);
    reporter report("btree-inspect", out, err);
    command_options options;
    options.args = {generated_roll_number(5, n)};
    command_context c{report, counted, options, {}};
    EXPECT_EQ(run_find(c), 0);
    EXPECT_LE(counted.reads, static_cast<int>(counts.depth)) << n;
    out.flush();
    EXPECT_NE(out.captured().find("found: node"), std::string::npos);
  }
}

// Keys of the three kinds a tree holds: digits of different lengths, so
// that byte and numeric order disagree ("10" < "9" as bytes), and words.
std::vector<std::string> digit_keys() {
  std::vector<std::string> keys;
  for (int i = 1; i <= 400; ++i) keys.push_back(std::to_string(i * 7 % 401));
  return keys;
}
// The running number makes the 300 keys distinct: i = 0 gives "a0", i = 7 gives "hhh7 x". Lengths
// and inner spaces vary. The last four have a leading space, a trailing space, a four-byte
// character and bytes that are not UTF-8, none of which may be trimmed or altered. The total of
// 304 is repeated in the expected output of the diff test.
std::vector<std::string> word_keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) {
    keys.push_back(std::string(1 + i % 5, static_cast<char>('a' + i % 26)) + std::to_string(i) + (i % 3 ? " x" : ""));
  }
  keys.push_back(" lead");
  keys.push_back("trail ");
  keys.push_back("\xf0\x9f\x98\x80");
  keys.push_back("\xff\xfe");
  return keys;
}

// One case for the search tests: the keys, the order the tree is built in, and keys near the
// stored ones that must not be found, such as a stored word without its space or the first three
// bytes of a four-byte character.
struct find_tree {
  const char* name;
  std::vector<std::string> keys;
  insert_order built;
  std::vector<std::string> absent;
};

// Runs find in process on `nodes` with 4 jobs, and counts the reads that
// reach the file.
struct find_run {
  int status;
  std::string out;
  int reads;
};
// Takes the two files as byte strings, so that thousands of lookups need neither a new process nor
// a directory. The header and nodes must belong to the same image.
find_run find_in(const std::string& header, const std::string& nodes, const std::string& key,
                 key_order order = key_order::automatic) {
  memory_source memory(header, nodes);
  auto counted = std::make_unique<counting_source>(memory);
  // The plain pointer is taken before ownership moves into source, since the counter cannot be
  // reached through the base type. It stays valid until source is destroyed at the end of the
  // function, after the count has been copied into the result.
  counting_source* reads = counted.get();
  std::unique_ptr<tree_source> source = std::move(counted);
  output_sink out(-1), err(-1);
  reporter report("btree-inspect", out, err);
  command_options options;
  options.order = order;
  options.args = {key};
  options.jobs = 4;
  command_context c{report, *source, options, {}};
  int status = run_find(c);
  out.flush();
  return {status, out.captured(), reads->reads};
}

// Looks up every key of each tree without naming the order, so automatic order has to work it out,
// and then once more with the order the tree was built in. Absent keys must give 1, which also
// tells a clean miss from a failed read, which gives 2.
TEST(inspect_find, finds_every_key_of_a_sound_tree_in_either_order) {
  const find_tree trees[] = {
      {"digits in byte order", digit_keys(), insert_order::bytes, {"0", "401", "1000", "05x"}},
      {"digits in numeric order", digit_keys(), insert_order::numeric, {"0", "401", "1000"}},
      {"words", word_keys(), insert_order::bytes, {"", "a", "lead", "trail", "\xf0\x9f\x98"}},
  };
  for (const find_tree& t : trees) {
    tree_image image;
    std::string error;
    ASSERT_TRUE(build_tree_from_keys(t.keys, t.built, false, image, error)) << error;
    std::uint32_t levels = count_tree(image).depth;
    // A tree of a single leaf would pass without a link being followed, so at least two levels are
    // demanded before the results count for anything.
    ASSERT_GE(levels, 2u) << t.name;
    std::string header = header_bytes(image.root);
    std::string nodes(reinterpret_cast<const char*>(image.nodes.data()), image.nodes.size() * NODE_SIZE);
    key_order own = t.built == insert_order::numeric ? key_order::numeric : key_order::bytes;
    int found = 0;
    for (const std::string& k : t.keys) {
      find_run r = find_in(header, nodes, k);
      EXPECT_EQ(r.status, 0) << t.name << ": " << k << "\n" << r.out;
      found += r.status == 0;
      // At most both searches' paths, on any number of jobs.
      EXPECT_LE(r.reads, static_cast<int>(2 * levels)) << t.name << ": " << k;
      // With no order given, the answer must say which comparison found the key.
      EXPECT_NE(r.out.find(" (keys compared as "), std::string::npos) << r.out;
      EXPECT_EQ(find_in(header, nodes, k, own).status, 0) << t.name << ": " << k;
    }
    EXPECT_EQ(found, static_cast<int>(t.keys.size())) << t.name;
    for (const std::string& k : t.absent) {
      find_run r = find_in(header, nodes, k);
      EXPECT_EQ(r.status, 1) << t.name << ": " << k << "\n" << r.out;
      EXPECT_NE(r.out.find("not found: "), std::string::npos) << r.out;
    }
  }
}

// Forcing the wrong order must not fall back on the right one. All keys are found in the tree's
// own order and at least some are lost in the other; if none were lost, the option would have been
// ignored.
TEST(inspect_find, a_forced_order_is_the_only_one_searched) {
  // "5" lies left of "10" as numbers and right of it as bytes: each order
  // finds it only in the tree built in that order.
  for (insert_order built : {insert_order::bytes, insert_order::numeric}) {
    tree_image image;
    std::string error;
    ASSERT_TRUE(build_tree_from_keys(digit_keys(), built, false, image, error)) << error;
    std::string header = header_bytes(image.root);
    std::string nodes(reinterpret_cast<const char*>(image.nodes.data()), image.nodes.size() * NODE_SIZE);
    key_order own = built == insert_order::numeric ? key_order::numeric : key_order::bytes;
    key_order other = built == insert_order::numeric ? key_order::bytes : key_order::numeric;
    int missed = 0;
    for (const std::string& k : digit_keys()) {
      EXPECT_EQ(find_in(header, nodes, k, own).status, 0) << k;
      // Adds one for each key that gives a clean "not found"; a run that ended in trouble, with
      // status 2, is not counted as missed.
      missed += find_in(header, nodes, k, other).status == 1;
    }
    EXPECT_GT(missed, 0) << "the other order should lose some keys";
  }
}

// A large tree in byte order, mostly six-digit keys, a few shorter: no
// spelling with leading zeros of a key it holds is found, under auto
// (where the numeric search runs wherever the path allows numbers); each
// is found, and said to be, under --order=numeric only where the tree's
// order is numbers'.
TEST(inspect_find, no_leading_zero_spelling_is_found_in_a_large_tree) {
  std::vector<std::string> keys;
  // Every 200th number is folded into 1 to 9000, so 30 of the 6000 have one to four digits, while
  // the rest lie from 100000 to 999999. For i = 0 the value is 13 and the key "14"; for i = 1 it
  // is 7932 and the key "107932". No key starts with 0, so no padded spelling tried below is
  // itself stored.
  for (std::uint64_t i = 0; i < 6000; ++i) {
    std::uint64_t v = (i * 7919 + 13) % 900000;
    keys.push_back(std::to_string(i % 200 == 0 ? v % 9000 + 1 : v + 100000));
  }
  // Sorting comes first because std::unique drops only neighbours that are equal. std::string
  // compares as bytes, so the keys also go into the tree in its own order.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  tree_image image;
  std::string error;
  ASSERT_TRUE(build_tree_from_keys(keys, insert_order::bytes, false, image, error)) << error;
  std::string header = header_bytes(image.root);
  std::string nodes(reinterpret_cast<const char*>(image.nodes.data()), image.nodes.size() * NODE_SIZE);
  int found = 0, noted = 0;
  for (const std::string& k : keys) {
    for (const std::string& spelt : {"0" + k, "00" + k}) {
      find_run r = find_in(header, nodes, spelt);
      // Anything but 1 counts, so a run that failed with 2 shows up here as well as a key wrongly
      // found.
      found += r.status != 1;
      noted += r.out.find("note: ") != std::string::npos;
      EXPECT_EQ(r.status, 1) << spelt << "\n" << r.out;
    }
  }
  EXPECT_EQ(found, 0);
  EXPECT_GT(noted, 0);  // where the numeric search ran and met the number
  // Each key itself is found as bytes.
  for (std::size_t i = 0; i < keys.size(); i += 97) EXPECT_EQ(find_in(header, nodes, keys[i]).status, 0) << keys[i];
}

// The tree holds "7". Asked for 007, numeric order accepts it as the same number, while byte order
// must miss, since no stored key has those bytes.
TEST(inspect_find, numeric_order_finds_a_key_written_with_leading_zeros) {
  tree_image image;
  std::string error;
  ASSERT_TRUE(build_tree_from_keys(digit_keys(), insert_order::numeric, false, image, error)) << error;
  std::string nodes(reinterpret_cast<const char*>(image.nodes.data()), image.nodes.size() * NODE_SIZE);
  EXPECT_EQ(find_in(header_bytes(image.root), nodes, "007", key_order::numeric).status, 0);
  EXPECT_EQ(find_in(header_bytes(image.root), nodes, "007", key_order::bytes).status, 1);
}

// A tree built by the generator from `keys` in `order`, written into `d`.
void build_into(const temp_dir& d, const std::vector<std::string>& keys, insert_order order) {
  tree_image t;
  std::string error;
  ASSERT_TRUE(build_tree_from_keys(keys, order, false, t, error)) << error;
  write_image(d, t);
}

// A leaf whose key 1 has no NUL in its record, the header bytes of key 2's
// record `filler`: the roll number runs on into them, the key does not.
void unterminated_leaf(const temp_dir& d, char filler) {
  btree_node n = make_node({{"1", "k", "z"}, {}, {}});
  char* bytes = reinterpret_cast<char*>(&n);
  // Fills the whole field, with no room left for a terminator.
  std::memset(bytes + roll_number_offset(1), 'k', ROLL_NUMBER_FIELD_SIZE);
  // The length is the part of a record that comes before its roll number, so the fill stops
  // exactly where "z" begins.
  std::memset(bytes + key_record_offset(2), filler, ROLL_NUMBER_OFFSET - KEY_AREA_OFFSET);
  d.write_header(0);
  d.write_raw_nodes({n});
}

// One key for every command: keys lists, and diff compares, each key cut
// to its record, as check and find compare it.
TEST(inspect_keys, a_key_is_what_its_record_holds_for_every_command) {
  temp_dir here, there;
  unterminated_leaf(here, 'x');
  unterminated_leaf(there, 'y');
  // The key as it must be seen everywhere: as many k's as the field has bytes. The trees differ
  // only in the filler after it, x here and y there, so a command that read past the record would
  // list a longer key, miss it in find, or report it in diff as present on one side only.
  const std::string k(ROLL_NUMBER_FIELD_SIZE, 'k');
  EXPECT_EQ(inspect(here, {"keys"}).out, "1\n" + k + "\nz\n");
  EXPECT_EQ(inspect(here, {"find", k}).out, "found: node 0, key 1 (keys compared as byte strings)\n");
  run_result d = inspect(here, {"diff", "--min-keys=0", there.path()});
  EXPECT_EQ(lines_of(d.out)[0], "keys: 3 here, 3 there; 0 only here, 0 only there") << d.out;
  EXPECT_NE(d.out.find("same shape\n"), std::string::npos) << d.out;
  EXPECT_EQ(d.status, 1);  // check names the key without a NUL on both sides
}

// diff walks both trees in key order and can pair the keys up only if it compares them in the
// order they were stored in. Choosing bytes for a numeric tree, or the reverse, would show up as
// keys on one side only, even between equal trees.
TEST(inspect_diff, compares_each_tree_in_its_own_order) {
  std::vector<std::string> digits = digit_keys(), words = word_keys();
  std::vector<std::string> fewer_digits(digits.begin() + 1, digits.end());  // without "7"
  const struct {
    const char* name;
    std::vector<std::string> here, there;
    insert_order here_order, there_order;
    std::string first_line;  // of the output
    int status;
  } cases[] = {
      {"digits in byte order against themselves", digits, digits, insert_order::bytes, insert_order::bytes,
       "keys: 400 here, 400 there; 0 only here, 0 only there", 0},
      {"digits in numeric order against themselves", digits, digits, insert_order::numeric, insert_order::numeric,
       "keys: 400 here, 400 there; 0 only here, 0 only there", 0},
      {"words against themselves", words, words, insert_order::bytes, insert_order::bytes,
       "keys: 304 here, 304 there; 0 only here, 0 only there", 0},
      {"one key fewer there, byte order", digits, fewer_digits, insert_order::bytes, insert_order::bytes, "- \"7\"", 1},
      {"one key fewer there, numeric order", digits, fewer_digits, insert_order::numeric, insert_order::numeric, "- \"7\"",
       1},
      {"the same keys in the two orders", digits, digits, insert_order::bytes, insert_order::numeric,
       "note: the keys here ascend as byte strings and those there as decimal numbers; both are compared as byte "
       "strings",
       1},
  };
  for (const auto& c : cases) {
    temp_dir here, there;
    build_into(here, c.here, c.here_order);
    build_into(there, c.there, c.there_order);
    run_result r = inspect(here, {"diff", there.path()});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    ASSERT_FALSE(r.out.empty()) << c.name << r.err;
    EXPECT_EQ(lines_of(r.out).front(), c.first_line) << c.name << "\n" << r.out;
    EXPECT_EQ(r.err, "") << c.name;
    // When the orders differ, the note comes first and the counts follow, so they are looked for
    // separately. Status 1 then comes from the shapes, as no key is missing on either side.
    if (c.here_order != c.there_order) {
      // Same keys: none only on one side, though the shapes differ.
      EXPECT_NE(r.out.find("\nkeys: 400 here, 400 there; 0 only here, 0 only there\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("first difference: "), std::string::npos) << r.out;
    }
    // The tree against itself.
    run_result self = inspect(here, {"diff", "."});
    EXPECT_EQ(self.status, 0) << c.name << "\n" << self.out;
  }
}

// One key is taken away and another added, so both sides hold 400 keys and the difference cannot
// be seen from the totals. "7" sorts before the byte 0xff, which fixes the order of the two
// entries in keys_only.
TEST(inspect_diff, json_gives_the_keys_the_levels_and_the_first_difference) {
  std::vector<std::string> digits = digit_keys();
  std::vector<std::string> fewer(digits.begin() + 1, digits.end());  // without "7"
  fewer.push_back("\xff");                                           // not UTF-8: a hex object
  temp_dir here, there;
  build_into(here, digits, insert_order::bytes);
  build_into(there, fewer, insert_order::bytes);
  run_result r = inspect(here, {"diff", "--json", there.path()});
  EXPECT_EQ(r.status, 1) << r.err;
  json_view v = parse_json(here, r.out, false);
  EXPECT_EQ(v["version"], "1");
  EXPECT_EQ(v["same"], "false");
  EXPECT_EQ(decode_key(v["order"]), "bytes");
  EXPECT_EQ(v["keys_only.size"], "2");
  EXPECT_EQ(decode_key(v["keys_only.0.side"]), "here");
  EXPECT_EQ(decode_key(v["keys_only.0.roll"]), "7");
  EXPECT_EQ(decode_key(v["keys_only.1.side"]), "there");
  EXPECT_EQ(v["keys_only.1.roll"], "hexobj:ff");  // not UTF-8: its bytes in hex
  EXPECT_EQ(v["only_here"], "1");
  EXPECT_EQ(v["only_there"], "1");
  EXPECT_NE(v["per_level.size"], "0");
  EXPECT_EQ(v["first_difference.here.path.0"], v["first_difference.here.node"]);
  EXPECT_NE(v["first_difference.there.keys.size"], "");

  // For equal trees the same members stay in the output: an empty list of keys and a null first
  // difference, so a reader need not test whether they exist.
  run_result same = inspect(here, {"diff", "--json", "."});
  json_view w = parse_json(here, same.out, false);
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(w["same"], "true");
  EXPECT_EQ(w["keys_only.size"], "0");
  EXPECT_EQ(w["first_difference"], "null");
}

// Leaves 1 and 2 have changed places, so a walk gives 30, 20, 10, 40, 50: the same keys as the
// sound tree but not ascending. The note has to name the damaged side whichever argument it is,
// and the status is 1 although no key is missing.
TEST(inspect_diff, notes_keys_out_of_order_on_either_side) {
  temp_dir sound, swapped;
  sound.write_tree(0, {{{"20", "40"}, slots({1, 2, 3}), {}}, {{"10"}, {}, {}}, {{"30"}, {}, {}}, {{"50"}, {}, {}}});
  swapped.write_tree(0, {{{"20", "40"}, slots({1, 2, 3}), {}}, {{"30"}, {}, {}}, {{"10"}, {}, {}}, {{"50"}, {}, {}}});
  run_result there = inspect(sound, {"diff", "--keys-only", swapped.path()});
  EXPECT_NE(there.out.find("note: the keys there are not in key order"), std::string::npos) << there.out;
  EXPECT_EQ(there.status, 1);
  run_result here = inspect(swapped, {"diff", "--keys-only", sound.path()});
  EXPECT_NE(here.out.find("note: the keys here are not in key order"), std::string::npos) << here.out;
  EXPECT_EQ(here.status, 1);
}

TEST(inspect_diff, shape_includes_the_child_slots_each_node_uses) {
  // The same keys in every node, the leaf in slot 0 here and slot 1 there.
  temp_dir a, b;
  // The children are given here as pairs of slot and node rather than through slots, since the
  // slot number is the only thing that differs between the two trees.
  a.write_tree(0, {{{"20"}, {{0, 1}}, {}}, {{"10"}, {}, {}}});
  b.write_tree(0, {{{"20"}, {{1, 1}}, {}}, {{"10"}, {}, {}}});
  run_result r = inspect(a, {"diff", b.path()});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("children in slots 0\n  there: 1 key: \"20\"; children in slots 1"), std::string::npos) << r.out;
}

TEST(inspect_diff, a_failed_read_of_the_other_tree_is_trouble) {
  temp_dir here, there;
  here.write_tree(0, {{{"20"}, {}, {}}});
  there.write_header(0);
  // Puts a directory where the node file belongs. On POSIX a directory can be opened for reading
  // but a read from it fails, so the error arises at the first read and not at the open. diff must
  // end with 2 then, and not report the unreadable tree as a different one.
  ASSERT_EQ(::mkdir(there.file("stu.bin").c_str(), 0755), 0);
  run_result r = inspect(here, {"diff", there.path()});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.err.find("stu.bin: Is a directory"), std::string::npos) << r.err;
}

// A node is 1424 bytes, so node 1 starts at 1424 and its first key, 12 bytes in, at 1436; node 2
// starts at 2848 and its key lies at 2860. The child links begin 1344 bytes into the node, leaving
// 80 bytes for 20 slots of four bytes each.
TEST(inspect_node, decodes_any_node_with_its_offsets) {
  temp_dir dir;
  // Node 2 is not reached.
  dir.write_tree(0, {{{"20"}, slots({1}), {}}, {{"10"}, {}, {}}, {{"a\"b"}, slots({0}), 25}});
  run_result r = inspect(dir, {"node", "1"});
  EXPECT_EQ(r.out,
            "node 1 at offset 1424 of stu.bin (1424 bytes)\n"
            "key_count: 1\n"
            "key 0 at node offset 12, file offset 1436: \"10\"\n"
            "no children: a leaf\n");
  EXPECT_EQ(r.status, 0);
  // node takes an index and needs no path from the root, so it can show a node that nothing links
  // to. Its stored count of 25 is more than a node can hold; the count is printed as stored, but
  // only 19 keys are decoded.
  run_result unreached = inspect(dir, {"node", "2"});
  EXPECT_NE(unreached.out.find("key_count: 25 (above 19: the first 19 keys shown)\n"), std::string::npos);
  EXPECT_NE(unreached.out.find("key 0 at node offset 12, file offset 2860: \"a\\\"b\"\n"), std::string::npos);
  EXPECT_NE(unreached.out.find("child slot 0 at node offset 1344: node 0\n"), std::string::npos);

  run_result hex = inspect(dir, {"node", "--hex", "1"});
  std::vector<std::string> lines = lines_of(hex.out);
  // The first line of bytes starts at the node's file offset: key_count 1, then key 0's record.
  auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("00000590: ", 0) == 0; });
  ASSERT_NE(first, lines.end()) << hex.out;
  EXPECT_EQ(first->substr(0, 50), "00000590: 0100 0000 0000 0000 0000 0000 3130 0000 ");
  EXPECT_NE(first->find("<- key_count, key 0 record, key 0 roll number"), std::string::npos) << *first;
  // Hex ad0 is 2768, which is 1424 + 1344, the start of the child links. A row of 16 bytes holds
  // four of them.
  auto children = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("00000ad0: ", 0) == 0; });
  ASSERT_NE(children, lines.end());
  EXPECT_NE(children->find("slot 0, slot 1, slot 2, slot 3"), std::string::npos) << *children;

  // The JSON gives all 20 child slots even for a leaf. parent is expected to be null although node
  // 0 links to this node.
  run_result json = inspect(dir, {"node", "--json", "1"});
  json_view v = parse_json(dir, json.out, false);
  EXPECT_EQ(v["index"], "1");
  EXPECT_EQ(v["key_count"], "1");
  EXPECT_EQ(decode_key(v["keys.0"]), "10");
  EXPECT_EQ(v["children.size"], "20");
  EXPECT_EQ(v["parent"], "null");

  // The three nodes are 0 to 2, so 3 is the first index outside; the others are far past the end,
  // negative and not a number. Each must end with 2 and leave stdout empty, so no half-decoded
  // node is taken for a result.
  for (const char* outside : {"3", "99999", "-1", "x"}) {
    run_result bad = inspect(dir, {"node", outside});
    EXPECT_EQ(bad.status, 2) << outside;
    EXPECT_EQ(bad.out, "");
    EXPECT_FALSE(bad.err.empty());
  }
  EXPECT_EQ(inspect(dir, {"node", "3"}).err, "btree-inspect: node 3 lies past the end of stu.bin, which holds 3 nodes\n");
}

TEST(inspect_keys, lists_the_generator_keys_in_order) {
  // The sizes sit on the edges: no tree at all, a single key, 19 keys that just fill one node, 20
  // that force a second level, and 5000 for a deeper tree. The list must be the same whether or
  // not the nodes are shuffled.
  for (std::uint64_t keys : {0u, 1u, 19u, 20u, 5000u}) {
    for (bool shuffle : {false, true}) {
      temp_dir dir;
      tree_image t = generated(keys, 9, shuffle);
      write_image(dir, t);
      std::vector<std::string> expected;
      for (std::uint64_t n = 0; n < keys; ++n) expected.push_back(generated_roll_number(9, n));
      std::sort(expected.begin(), expected.end());
      run_result r = inspect(dir, {"keys"});
      EXPECT_EQ(lines_of(r.out), expected) << keys;
      EXPECT_EQ(r.status, 0);
    }
  }
  temp_dir dir;
  small_tree(dir);
  // Keys are written as one JSON object per line, addressed here by the line's number. The order
  // is the walk's: 10 from leaf 1, then 20 from the root, and so on to 50 as entry 4, so the node
  // number goes back and forth between leaves and root.
  run_result json = inspect(dir, {"keys", "--json"});
  json_view v = parse_json(dir, json.out, true);
  EXPECT_EQ(v["0.version"], "1");
  EXPECT_EQ(decode_key(v["0.roll"]), "10");
  EXPECT_EQ(v["0.node"], "1");
  EXPECT_EQ(decode_key(v["1.roll"]), "20");
  EXPECT_EQ(v["1.node"], "0");
  EXPECT_EQ(v["1.key"], "0");
  EXPECT_EQ(decode_key(v["4.roll"]), "50");
}

// The test directory is empty; the tree comes from the directory given with -C. The locale decides
// the drawing: a UTF-8 one gives line-drawing characters and a one-character ellipsis, while the C
// locale must get plain ASCII for the same tree.
TEST(inspect_tree, outlines_the_example_tree) {
  temp_dir dir;
  std::string example = std::string(SOURCE_DIR) + "/examples";
  run_options utf8;
  utf8.args = {"-C", example, "tree"};
  utf8.env = {"LC_ALL=C.UTF-8"};
  run_result r = run_program(INSPECT, dir.path(), utf8);
  EXPECT_EQ(r.out,
            "node 1 (3 keys) 2924547266 \u2026 8403698743\n"
            "\u251c\u2500\u2500 node 0 (16 keys) 1129570290 \u2026 2834128678\n"
            "\u251c\u2500\u2500 node 3 (15 keys) 3037817125 \u2026 6280098358\n"
            "\u251c\u2500\u2500 node 2 (12 keys) 6601120989 \u2026 8380793982\n"
            "\u2514\u2500\u2500 node 4 (14 keys) 8503976417 \u2026 9556722796\n");
  EXPECT_EQ(r.status, 0);
  run_options ascii = utf8;
  ascii.env = {"LC_ALL=C"};
  run_result a = run_program(INSPECT, dir.path(), ascii);
  EXPECT_EQ(lines_of(a.out)[1], "|-- node 0 (16 keys) 1129570290 ... 2834128678");
  EXPECT_EQ(lines_of(a.out)[4], "`-- node 4 (14 keys) 8503976417 ... 9556722796");
  // With depth 0 only the root is drawn, and the line says how many children were left out, so a
  // cut outline cannot be mistaken for a tree of one node.
  ascii.args.push_back("--depth=0");
  EXPECT_EQ(run_program(INSPECT, dir.path(), ascii).out, "node 1 (3 keys) 2924547266 ... 8403698743  (4 children not shown)\n");
}

TEST(inspect_tree, marks_damage_and_problems_on_their_lines) {
  temp_dir dir;
  // Each mark has its cause here. Node 1 has one key but a single child where two are needed, and
  // falls below the minimum of 2. Node 3 hangs one level deeper than leaf 2. Node 2 holds 50
  // before 45. The link to 9 leads nowhere, so it gets a line of its own in the place of the
  // missing child.
  dir.write_tree(0, {{{"20", "40"}, slots({1, 9, 2}), {}}, {{"10"}, slots({3}), {}}, {{"50", "45"}, {}, {}},
                     {{"5"}, {}, {}}});
  run_options o;
  o.args = {"tree", "--min-keys", "2"};
  o.env = {"LC_ALL=C"};
  run_result r = run_program(INSPECT, dir.path(), o);
  EXPECT_EQ(r.out,
            "node 0 (2 keys) 20 40\n"
            "|-- node 1 (1 key) 10  ! shape, underfull\n"
            "|   `-- node 3 (1 key) 5  ! underfull, leaf_depth\n"
            "|-- ! node 9: past the end of stu.bin, not followed (slot 1 of node 0)\n"
            "`-- node 2 (2 keys) 50 45  ! order\n");
  EXPECT_EQ(r.status, 1);
}

// The nodes a tree outline marks, and those check's listing names for a
// node's own problems (not a link's, which the outline gives a line).
std::set<std::string> marked_nodes(const std::string& outline) {
  std::set<std::string> marked;
  // From "|-- node 1 (1 key) 10  ! shape, underfull" this takes "1", the text between "node " and
  // the next space. A line without a mark is passed over, and so is the line of a damaged link,
  // which has "! node" and names a node that is not drawn.
  for (const std::string& l : lines_of(outline)) {
    std::size_t at = l.find("node ");
    if (at == std::string::npos || l.find("  ! ") == std::string::npos || l.find("! node") != std::string::npos) continue;
    marked.insert(l.substr(at + 5, l.find(' ', at + 5) - at - 5));
  }
  return marked;
}
std::set<std::string> named_nodes(const temp_dir& d, const std::vector<std::string>& extra) {
  // The limit on listed problems is raised so that the list is not cut short; a node dropped from
  // it would look like a mark too many in the outline.
  std::vector<std::string> args = {"check", "--json", "--max-problems", "1000"};
  args.insert(args.end(), extra.begin(), extra.end());
  json_view v = parse_json(d, inspect(d, args).out, false);
  std::set<std::string> named;
  for (int i = 0; i < std::stoi(v["problems.size"]); ++i) {
    std::string kind = decode_key(v["problems." + std::to_string(i) + ".kind"]);
    // These kinds concern a link or the root rather than the contents of a node. Leaving them out
    // here matches the lines that marked_nodes skips, so the two sets can be compared directly.
    if (kind == "link_outside" || kind == "cycle" || kind == "reached_again" || kind == "lost_root") continue;
    named.insert(v["problems." + std::to_string(i) + ".node"]);
  }
  return named;
}

// tree and check judge nodes in separate commands and must agree. check's list is first held
// against the set written in the table, so that both being wrong in the same way is noticed, and
// then the outline is held against check's list.
TEST(inspect_tree, marks_a_node_exactly_where_check_names_it) {
  std::vector<std::string> digits;
  for (int i = 1; i <= 200; ++i) digits.push_back(std::to_string(i));
  auto built = [](const std::vector<std::string>& keys, insert_order order) {
    // The keys are captured by value, because the returned function is stored in the table and
    // runs after the call to built has ended.
    return [keys, order](const temp_dir& d) {
      tree_image t;
      std::string error;
      ASSERT_TRUE(build_tree_from_keys(keys, order, false, t, error)) << error;
      write_image(d, t);
    };
  };
  // The one-key leaves need --min-keys 0, or they would be named as underfull and hide the problem
  // under test. In the last case leaf 2 is in order by itself, but its 40 lies to the right of the
  // root's 50: the bound handed down from above is what it breaks, and the leaf is named, not the
  // root.
  const struct {
    const char* name;
    std::function<void(const temp_dir&)> make;
    std::vector<std::string> args;
    std::optional<std::set<std::string>> marked;  // unset: some nodes
  } cases[] = {
      {"digits in byte order", built(digits, insert_order::bytes), {}, std::set<std::string>{}},
      {"digits in numeric order", built(digits, insert_order::numeric), {}, std::set<std::string>{}},
      {"digits in byte order, forced numeric", built(digits, insert_order::bytes), {"--order=numeric"}, std::nullopt},
      {"children in slots 0, 1 and 5 under 2 keys",
       [](const temp_dir& d) {
         d.write_tree(0, {{{"20", "40"}, {{0, 1}, {1, 2}, {5, 3}}, {}}, {{"10"}, {}, {}}, {{"30"}, {}, {}}, {{"50"}, {}, {}}});
       },
       {"--min-keys", "0"},
       std::set<std::string>{"0"}},
      {"a key_count of -3",
       [](const temp_dir& d) { d.write_tree(0, {{{"20"}, slots({1, 2}), {}}, {{}, {}, -3}, {{"30"}, {}, {}}}); },
       {"--min-keys", "0"},
       std::set<std::string>{"1"}},
      {"keys out of order, --order=none",
       [](const temp_dir& d) { d.write_tree(0, {{{"9", "10", "8"}, {}, {}}}); },
       {"--order=none"},
       std::set<std::string>{}},
      {"keys out of order below a bound",
       [](const temp_dir& d) { d.write_tree(0, {{{"50"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"40"}, {}, {}}}); },
       {"--min-keys", "0"},
       std::set<std::string>{"2"}},
  };
  for (const auto& c : cases) {
    temp_dir d;
    c.make(d);
    std::vector<std::string> args = {"tree"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = inspect(d, args);
    std::set<std::string> named = named_nodes(d, c.args);
    if (c.marked) {
      EXPECT_EQ(named, *c.marked) << c.name;
    } else {
      EXPECT_FALSE(named.empty()) << c.name;
    }
    EXPECT_EQ(marked_nodes(r.out), named) << c.name << "\n" << r.out;
    EXPECT_EQ(r.status, named.empty() ? 0 : 1) << c.name;
  }
}

// The shape of a B-tree depends on the order of insertion, so the same 3000 keys give two trees
// with equal contents and different nodes. A full diff must report that with status 1, while
// --keys-only must find nothing and give 0.
TEST(inspect_diff, equal_reordered_and_one_key_apart) {
  std::vector<std::string> keys;
  for (std::uint64_t n = 0; n < 3000; ++n) keys.push_back(generated_roll_number(4, n));
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  auto build = [](const temp_dir& d, const std::vector<std::string>& k) {
    tree_image t;
    std::string error;
    ASSERT_TRUE(build_tree_from_keys(k, insert_order::bytes, false, t, error)) << error;
    write_image(d, t);
  };
  temp_dir a, same, reordered, fewer;
  build(a, keys);
  build(same, keys);
  build(reordered, sorted);
  std::vector<std::string> less = keys;
  std::string gone = less[1234];
  // Removes one key from the middle of the insertion order. Seen from the full tree it is marked
  // "-", and with the arguments exchanged the same key is marked "+" and the counts change places.
  less.erase(less.begin() + 1234);
  build(fewer, less);

  run_result r = inspect(a, {"diff", same.path()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines_of(r.out).front(), "keys: 3000 here, 3000 there; 0 only here, 0 only there");
  EXPECT_EQ(lines_of(r.out).back(), "same shape");

  run_result shape = inspect(a, {"diff", reordered.path()});
  EXPECT_EQ(shape.status, 1);
  EXPECT_EQ(lines_of(shape.out).front(), "keys: 3000 here, 3000 there; 0 only here, 0 only there");
  EXPECT_NE(shape.out.find("(differs)"), std::string::npos) << shape.out;
  EXPECT_NE(shape.out.find("first difference: node "), std::string::npos);
  EXPECT_NE(shape.out.find("\n  here:  "), std::string::npos);
  EXPECT_NE(shape.out.find("\n  there: "), std::string::npos);
  EXPECT_EQ(inspect(a, {"diff", "--keys-only", reordered.path()}).status, 0);

  run_result apart = inspect(a, {"diff", "--keys-only", fewer.path()});
  EXPECT_EQ(apart.out, "- \"" + gone + "\"\nkeys: 3000 here, 2999 there; 1 only here, 0 only there\n");
  EXPECT_EQ(apart.status, 1);
  run_result back = inspect(fewer, {"diff", "--keys-only", a.path()});
  EXPECT_EQ(back.out, "+ \"" + gone + "\"\nkeys: 2999 here, 3000 there; 0 only here, 1 only there\n");

  // An empty roll number, a trailing space and a line feed read as they are.
  temp_dir odd, plain;
  // Only "a " with its space is on both sides. If it were trimmed it would be listed as a
  // difference, and if the line feed were printed raw one key would take two lines of the list, so
  // it is expected as \x0a.
  odd.write_tree(0, {{{"", "a ", "b\nc"}, {}, {}}});
  plain.write_tree(0, {{{"a "}, {}, {}}});
  run_result quoted_keys = inspect(odd, {"diff", "--keys-only", plain.path()});
  EXPECT_EQ(quoted_keys.out, "- \"\"\n- \"b\\x0ac\"\nkeys: 3 here, 1 there; 2 only here, 0 only there\n");

  temp_dir missing;
  run_result trouble = inspect(a, {"diff", missing.path()});
  EXPECT_EQ(trouble.status, 2);
  EXPECT_EQ(trouble.err, "btree-inspect: cannot open " + missing.path() + "/btree.bin: No such file or directory\n");
}

}  // namespace

namespace {

enum class damage_kind { swapped, changed };

// A textbook tree of `keys`, and a copy damaged in its first leaf: two
// keys swapped (the same keys, out of order), or one key replaced by one
// above all the others.
struct damaged_pair {
  tree_image sound, damaged;
  std::string lost, added;  // changed: the key gone, the one in its place
};

// diff's count line.
std::string keys_line(const std::string& here, const std::string& there, const std::string& only_here,
                      const std::string& only_there) {
  std::string line = "keys: ";
  line.append(here).append(" here, ").append(there).append(" there; ").append(only_here).append(" only here, ");
  return line.append(only_there).append(" only there\n");
}

// Damages a copy and returns both trees, which differ in that leaf alone. It returns a value, so
// failures are recorded with EXPECT: gtest's ASSERT can be used only in functions that return
// void. above must exceed every key in the given order, or the damage may not break the order.
damaged_pair make_damaged(const std::vector<std::string>& keys, insert_order order, damage_kind kind,
                          const std::string& above) {
  damaged_pair p;
  std::string error;
  EXPECT_TRUE(build_tree_from_keys(keys, order, false, p.sound, error)) << error;
  p.damaged = p.sound;
  // Searches in file order, not from the root. At least two keys are needed, since with one there
  // would be nothing to swap or to be out of order with.
  auto leaf = std::find_if(p.damaged.nodes.begin(), p.damaged.nodes.end(),
                           [](const btree_node& n) { return n.children[0] == NO_NODE && n.key_count >= 2; });
  EXPECT_NE(leaf, p.damaged.nodes.end());
  // Both texts are copied before the node is written to; after the first write the old key 0 would
  // no longer be there to put in place 1.
  std::string first(roll_number(*leaf, 0)), second(roll_number(*leaf, 1));
  if (kind == damage_kind::swapped) {
    set_roll_number(*leaf, 0, second);
    set_roll_number(*leaf, 1, first);
  } else {
    p.lost = first;
    p.added = above;
    // Key 0 now exceeds key 1 beside it, so this kind of damage also breaks the order and does not
    // just exchange one key for another.
    set_roll_number(*leaf, 0, above);
  }
  return p;
}

}  // namespace

// Keys out of order on one side are sorted before the merge: the lists
// and counts are those of the two sets of keys, whichever side is
// damaged, in either order of digit keys of different lengths and in
// words, with the sort held in memory or spilled to runs.
TEST(inspect_diff, keys_out_of_order_are_sorted_so_the_lists_are_exact) {
  std::vector<std::string> numbers, words;
  // 2503 is prime, so the products give 2500 distinct remainders in a scattered order, between one
  // and four digits long. Such keys sort differently as numbers and as bytes, which is also why
  // the key placed above all others differs: 100000 is the largest as a number, but as bytes it
  // would sort before "2".
  for (int i = 1; i <= 2500; ++i) numbers.push_back(std::to_string(i * 37 % 2503));
  for (int i = 0; i < 2500; ++i) words.push_back("w" + std::to_string(i * 37 % 2503) + "x");
  const struct {
    const char* name;
    const std::vector<std::string>* keys;
    insert_order order;
    const char* option;
    const char* above;
  } kinds[] = {
      {"numbers in numeric order", &numbers, insert_order::numeric, "--order=numeric", "100000"},
      {"numbers in byte order", &numbers, insert_order::bytes, "--order=bytes", "999999"},
      {"words", &words, insert_order::bytes, "--order=auto", "zzz"},
  };
  for (const auto& k : kinds) {
    for (damage_kind kind : {damage_kind::swapped, damage_kind::changed}) {
      damaged_pair p = make_damaged(*k.keys, k.order, kind, k.above);
      temp_dir sound, damaged;
      write_image(sound, p.sound);
      write_image(damaged, p.damaged);
      for (bool damaged_here : {true, false}) {
        for (const char* memory : {"--memory=64M", "--memory=4K"}) {
          SCOPED_TRACE(testing::Message() << k.name << (kind == damage_kind::swapped ? ", swapped" : ", changed")
                                          << (damaged_here ? ", damaged here" : ", damaged there") << ", " << memory);
          const temp_dir& here = damaged_here ? damaged : sound;
          const temp_dir& there = damaged_here ? sound : damaged;
          // --keys-only leaves the shape out, so the expected text can be given in full and
          // compared as a whole.
          run_result r = inspect(here, {"diff", "--keys-only", k.option, memory, there.path()});
          EXPECT_EQ(r.status, 1) << r.err;
          std::string side = damaged_here ? "here" : "there";
          std::string n = std::to_string(k.keys->size());
          std::string want;
          if (kind == damage_kind::changed) {
            // The key lost first, the one above all the others last.
            std::string gone = damaged_here ? "+ \"" + p.lost + "\"\n" : "- \"" + p.lost + "\"\n";
            std::string come = damaged_here ? "- \"" + p.added + "\"\n" : "+ \"" + p.added + "\"\n";
            want = gone;
            want.append(come).append(keys_line(n, n, "1", "1"));
          } else {
            want = keys_line(n, n, "0", "0");
          }
          // A forced order is named, so that check weighs the same one.
          std::string check = std::string(k.option) == "--order=auto" ? "check" : std::string("check ") + k.option;
          want.append("note: the keys ").append(side).append(" are not in key order, so they were sorted to be compared; run ");
          want.append(check).append("\n");
          // The same keys: only the damage tells the trees apart.
          if (kind == damage_kind::swapped) want += "not the same: check finds 1 problem " + side + "\n";
          EXPECT_EQ(r.out, want);
        }
      }
    }
  }
}

// The sort's runs live in $TMPDIR and are gone when diff ends; where no
// run can be written, diff fails (status 2) with the reason and prints no
// list, since without all the keys of a side no line of it is true.
TEST(inspect_diff, the_sort_of_keys_out_of_order_leaves_nothing_and_fails_plainly) {
  std::vector<std::string> keys;
  for (int i = 1; i <= 2500; ++i) keys.push_back(std::to_string(i * 37 % 2503));
  damaged_pair p = make_damaged(keys, insert_order::bytes, damage_kind::swapped, "");
  temp_dir sound, damaged, runs;
  write_image(sound, p.sound);
  write_image(damaged, p.damaged);
  for (bool damaged_here : {true, false}) {
    SCOPED_TRACE(damaged_here ? "damaged here" : "damaged there");
    const temp_dir& here = damaged_here ? damaged : sound;
    const temp_dir& there = damaged_here ? sound : damaged;
    {
      // The block ends the first setting of TMPDIR before the next one is made. The directory is
      // new and belongs to this test, so any entry found in it afterwards was left by the sort.
      scoped_tmpdir tmp(runs.path());
      run_result r = inspect(here, {"diff", "--keys-only", "--memory=4K", there.path()});
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(dir_entries(runs.path()).empty());
    }
    // A wrapper (valgrind) keeps files of its own in $TMPDIR and cannot
    // start without it.
    if (std::getenv("BTREE_TEST_WRAPPER")) continue;
    // This path is never created, so the first attempt to spill fails. The small memory limit
    // matters here: with enough memory the sort need not write a run and the failure would not
    // occur.
    scoped_tmpdir tmp(runs.file("missing"));
    run_result r = inspect(here, {"diff", "--keys-only", "--memory=4K", there.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::string side = damaged_here ? "here" : "there";
    EXPECT_NE(r.err.find("btree-inspect: cannot sort the keys " + side + " to compare them: cannot create a directory "
                         "for the sort in " + runs.file("missing")),
              std::string::npos)
        << r.err;
    // Under --json the error object alone, as for any run that fails
    // before it has written anything.
    run_result j = inspect(here, {"diff", "--json", "--memory=4K", there.path()});
    EXPECT_EQ(j.status, 2);
    json_view v = parse_json(here, j.out, false);
    EXPECT_EQ(decode_key(v["error.kind"]), "cannot_write") << j.out;
    EXPECT_EQ(v["keys_only"], "");
  }
}

// Numbers against keys that are not all numbers, compared as numbers:
// there numeric order is made total (the numbers by value, then the rest
// as bytes), so that "9" < "12" < "12a" < "9" cannot go round and the
// sort, spilled or not, and the merge agree. diff and grade count the key
// sets exactly, either way round.
TEST(inspect_diff, numbers_against_keys_that_are_not_all_numbers) {
  std::vector<std::string> numbers, mixed;
  for (int i = 1; i <= 3000; ++i) {
    std::string k = std::to_string(i * 7 % 3001);
    numbers.push_back(k);
    // Skipping i = 3, 13, 23 up to 2993 leaves out 300 of the 3000 numbers, the first being "21".
    // The other 2700 are in both trees and must cancel out.
    if (i % 10 != 3) mixed.push_back(k);  // 300 numbers only in the numeric tree
  }
  // None of these is a plain decimal, though most start with digits or differ from a number by one
  // character. With the 200 made below there are 207, the count expected on that side alone.
  std::vector<std::string> others = {"12a", "5 ", "9x", "007b", "1000-", "z", "3.5"};
  for (int i = 0; i < 200; ++i) others.push_back(std::to_string(i * 13) + "k");
  mixed.insert(mixed.end(), others.begin(), others.end());
  temp_dir numeric, bytes;
  tree_image a, b;
  std::string error;
  ASSERT_TRUE(build_tree_from_keys(numbers, insert_order::numeric, false, a, error)) << error;
  ASSERT_TRUE(build_tree_from_keys(mixed, insert_order::bytes, false, b, error)) << error;
  write_image(numeric, a);
  write_image(bytes, b);
  std::string n = std::to_string(numbers.size()), m = std::to_string(mixed.size());
  std::string only_there = std::to_string(others.size());
  for (const char* memory : {"--memory=64M", "--memory=4K"}) {
    SCOPED_TRACE(memory);
    run_result r = inspect(numeric, {"diff", "--keys-only", memory, bytes.path()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find(keys_line(n, m, "300", only_there)),
              std::string::npos)
        << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
    // Every key of the other tree that is not a number is listed once, after the numbers.
    std::vector<std::string> lines = lines_of(r.out);
    std::size_t plus = 0, last_number = 0, first_other = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Passes over the count line and any notes, so that only listed keys are weighed.
      if (lines[i].rfind("+ ", 0) != 0 && lines[i].rfind("- ", 0) != 0) continue;
      plus += lines[i][0] == '+';
      // A line such as + "12a" has seven characters; starting at 3 and taking 7 - 4 leaves the
      // three characters 12a.
      std::string key = lines[i].substr(3, lines[i].size() - 4);  // the quotes off
      if (is_decimal(key)) last_number = i;
      else first_other = std::min(first_other, i);
    }
    // The number of "+" lines must equal the number of keys that are not numbers, so none is
    // dropped and none is listed twice in place of another.
    EXPECT_EQ(plus, others.size());
    EXPECT_LT(last_number, first_other);

    run_result back = inspect(bytes, {"diff", "--keys-only", memory, numeric.path()});
    EXPECT_EQ(back.status, 1) << back.err;
    EXPECT_NE(back.out.find(keys_line(m, n, only_there, "300")),
              std::string::npos);
  }
  // grade compares the tree at "." with the reference and has to reach the same two counts as
  // diff. The graded tree is the "here" side, so the 300 numbers absent from the reference stand
  // under only_here.
  run_result g = inspect(numeric, {"grade", "--json", "--ref", bytes.path(), "."});
  json_view v = parse_json(numeric, g.out, true);
  EXPECT_EQ(v["0.only_here"], "300") << g.out.substr(0, 300);
  EXPECT_EQ(v["0.only_there"], only_there);
}
