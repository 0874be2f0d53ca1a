// btree-inspect end to end: each command on generated and crafted trees.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "generator.h"
#include "tree_fixture.h"

namespace {

// TRAV_PATH, INSPECT_PATH and JSON_VIEW are macros. JSON_VIEW has to be a string literal, because
// parse_json joins it to its neighbours by literal concatenation.
const std::string TRAV = TRAV_PATH;
const std::string INSPECT = INSPECT_PATH;

// args holds what follows the program name, starting with the command or with a global option such
// as -C. An empty vector runs the tool with no command at all.
run_result inspect(const temp_dir& dir, std::vector<std::string> args) {
  run_options o;
  o.args = std::move(args);
  return run_program(INSPECT, dir.path(), o);
}

// Newlines are dropped and a final newline adds no empty element, so "a\n\nb\n" gives "a", "" and
// "b". Empty text gives an empty vector, which callers must rule out before they use back().
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// JSON parsed by Python's own parser (tests/json_view.py), as PATH=VALUE.
using json_view = std::map<std::string, std::string>;

json_view parse_json(const temp_dir& dir, const std::string& json, bool lines) {
  dir.write_file("in.json", json);
  // The paths stand in single quotes for the shell, so they may hold spaces but no single quote.
  std::string cmd = "python3 '" JSON_VIEW "' " + std::string(lines ? "--lines" : "") + " < '" +
                    dir.file("in.json") + "' > '" + dir.file("view.txt") + "'";
  json_view view;
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "not valid JSON:\n" << json;
    return view;
  }
  for (const std::string& line : lines_of(dir.read_file("view.txt"))) {
    // Only the first '=' splits the line, so a value may itself contain '='.
    std::size_t eq = line.find('=');
    view[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return view;
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  // Testing i + 1 < size avoids the unsigned wrap that size() - 1 would give on an empty string. A
  // leftover odd digit is ignored; "c3a9" gives the two bytes C3 and A9.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// A roll number from the JSON, decoded as documented: a string's UTF-8
// bytes, or the bytes a {"hex": ...} object spells.
std::string decode_key(const std::string& value) {
  // Both forms carry hex after the colon, so the prefix can be skipped unread: "str:3130" gives
  // "10". The prefix matters only to tests that ask which form was chosen. An absent entry arrives
  // as "" and decodes to an empty key.
  std::size_t colon = value.find(':');
  return from_hex(value.substr(colon + 1));
}

// The name goes into the shell command unquoted, so pass plain tool names only.
bool tool_present(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// A node_spec gives the keys, the child links and the stored key count. With the count left as {},
// the node stores the number of keys given. The keys 10 and 30 fit on either side of a parent key
// 20, in byte order as well as numeric order.
const node_spec LEAF_A{{"10"}, {}, {}};
const node_spec LEAF_B{{"30"}, {}, {}};

// A crafted tree: files written by `make` into a fresh directory.
struct crafted {
  const char* name;
  std::function<void(const temp_dir&)> make;
};

// ASSERT_TRUE needs a void function and leaves only this one, so after a failed write the calling
// test still runs on, with the failure recorded. The fixed seed keeps the plan the same from run
// to run.
void write_generated(const temp_dir& d, std::uint64_t keys, bool shuffle) {
  tree_plan plan;
  plan.keys = keys;
  plan.seed = 11;
  plan.shuffle = shuffle;
  std::string error;
  ASSERT_TRUE(write_tree(d.path(), build_tree(plan), error)) << error;
}

// Overlays bytes on a finished node at byte offset at, counted from the start of the node. There
// is no bounds check, so at + bytes.size() must stay within the node. No NUL is added, which lets
// a caller build a roll number that does not end.
btree_node node_with_raw_bytes(const node_spec& desc, std::size_t at, const std::string& bytes) {
  btree_node n = make_node(desc);
  std::memcpy(reinterpret_cast<char*>(&n) + at, bytes.data(), bytes.size());
  return n;
}

// Sound and damaged trees, each kind of damage once.
const std::vector<crafted>& all_trees() {
  // Built on the first call and shared by the dump and dot tests. An entry added here is run
  // through both, so it must suit a comparison with trav as well as Graphviz.
  static const std::vector<crafted> trees = {
      {"generated", [](const temp_dir& d) { write_generated(d, 3000, false); }},
      {"generated_shuffled", [](const temp_dir& d) { write_generated(d, 3000, true); }},
      {"empty", [](const temp_dir& d) { d.write_header(NO_NODE); }},
      {"shared_node", [](const temp_dir& d) { d.write_tree(0, {{{"20"}, slots({1, 1}), {}}, LEAF_A}); }},
      {"past_end_and_negative",
       [](const temp_dir& d) { d.write_tree(0, {{{"20", "40"}, slots({1, 9, -4}), {}}, LEAF_A}); }},
      {"cycle", [](const temp_dir& d) { d.write_tree(0, {{{"20"}, slots({1, 0}), {}}, {{"10"}, slots({0}), {}}}); }},
      {"truncated",
       [](const temp_dir& d) {
         // Three nodes are written, then the file is cut to two whole nodes and 5 bytes, so the
         // root's link to node 2 leads to a node that is only partly there.
         d.write_tree(0, {{{"20"}, slots({1, 2}), {}}, LEAF_A, LEAF_B});
         ASSERT_EQ(::truncate(d.file(NODE_FILE).c_str(), 2 * NODE_SIZE + 5), 0);
       }},
      {"key_count_too_large", [](const temp_dir& d) { d.write_tree(0, {{{"1", "2"}, {}, 40}}); }},
      {"negative_key_count", [](const temp_dir& d) { d.write_tree(0, {{{"1"}, {}, -5}}); }},
      {"unterminated",
       [](const temp_dir& d) {
         // Roll numbers start at byte 12 and records are 70 bytes apart, so 12 + 18 * 70 = 1272 is
         // the roll number of key 18, the last of the 19 the count claims. The fill stops at
         // CHILDREN_OFFSET, which leaves the child slots as make_node set them.
         btree_node n = make_node({{"1", "2"}, {}, 19});
         std::memset(reinterpret_cast<char*>(&n) + 1272, 'Z', CHILDREN_OFFSET - 1272);
         d.write_header(0);
         d.write_raw_nodes({n});
       }},
      {"root_past_end", [](const temp_dir& d) { d.write_tree(3, {LEAF_A}); }},
      {"non_utf8_keys",
       [](const temp_dir& d) { d.write_tree(0, {{{"\xff\xfe", "caf\xc3\xa9", "a\"b\\c\x01", "{x|y} <z>"}, {}, {}}}); }},
  };
  return trees;
}

// Removes "program: " where a line starts with it and keeps other lines whole, so messages from
// two programs can be compared. Every line gets a newline back, so a missing final newline does
// not show up as a difference.
std::string without_prefix(const std::string& err, const std::string& program) {
  std::string out;
  for (const std::string& line : lines_of(err)) {
    out += line.rfind(program + ": ", 0) == 0 ? line.substr(program.size() + 2) : line;
    out += '\n';
  }
  return out;
}

// Uses trav as the reference: standard output and exit status must match exactly, and the messages
// must match once the program names are removed. The checks are EXPECTs, so one differing tree
// does not hide the rest.
TEST(inspect_dump, equals_trav_on_every_tree) {
  for (const crafted& t : all_trees()) {
    temp_dir dir;
    t.make(dir);
    run_result a = run_program(TRAV, dir.path());
    run_result b = inspect(dir, {"dump"});
    EXPECT_EQ(a.out, b.out) << t.name;
    EXPECT_EQ(a.status, b.status) << t.name;
    EXPECT_EQ(without_prefix(a.err, "trav"), without_prefix(b.err, "btree-inspect")) << t.name;
  }
}

TEST(inspect_dump, json_lines_parse_and_round_trip_every_byte) {
  temp_dir dir;
  // Every byte value but NUL, in roll numbers both valid and invalid UTF-8.
  std::vector<std::string> keys;
  // Gives eight keys, starting at bytes 1, 33 and so on up to 225; the last has 31 bytes because
  // it stops at 255. The first three are plain ASCII. The fourth, 97 to 128, ends in 0x80 and so
  // is already invalid UTF-8.
  for (int start = 1; start < 256; start += 32) {
    std::string k;
    for (int b = start; b < start + 32 && b < 256; ++b) k += static_cast<char>(b);
    keys.push_back(k);
  }
  keys.push_back("\xe2\x82\xac \xf0\x9f\x8c\xb3");  // valid UTF-8: a JSON string
  keys.push_back("\xed\xa0\x80");                  // a surrogate: not UTF-8
  keys.push_back("\xc0\xaf");                      // overlong: not UTF-8
  dir.write_tree(0, {{keys, slots({1, 7}), {}}, LEAF_A});
  run_result r = inspect(dir, {"dump", "--json"});
  EXPECT_EQ(r.status, 1);  // slot 1 is past the end
  // One line for each of the two nodes; the bad link in slot 1 adds no line of its own to standard
  // output.
  ASSERT_EQ(lines_of(r.out).size(), 2u);
  json_view v = parse_json(dir, r.out, true);
  EXPECT_EQ(v["0.version"], "1");
  EXPECT_EQ(v["0.index"], "0");
  EXPECT_EQ(v["0.depth"], "0");
  EXPECT_EQ(v["0.parent"], "null");
  EXPECT_EQ(v["0.slot"], "null");
  EXPECT_EQ(v["0.key_count"], std::to_string(keys.size()));
  // The size must be right before the loop, or every missing key would add its own failure.
  ASSERT_EQ(v["0.keys.size"], std::to_string(keys.size()));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(decode_key(v["0.keys." + std::to_string(i)]), keys[i]) << i;
  }
  // Counts back from the end to the three hand-written keys: n - 3 is the valid one, n - 2 the
  // surrogate and n - 1 the overlong form.
  std::size_t n = keys.size();
  EXPECT_EQ(v["0.keys." + std::to_string(n - 3)].rfind("str:", 0), 0u);
  EXPECT_EQ(v["0.keys." + std::to_string(n - 2)].rfind("hexobj:", 0), 0u);
  EXPECT_EQ(v["0.keys." + std::to_string(n - 1)].rfind("hexobj:", 0), 0u);
  // All 20 slots are listed however few are in use, one more than the 19 keys a node can hold. The
  // damaged link keeps its stored value, 7.
  EXPECT_EQ(v["0.children.size"], "20");
  EXPECT_EQ(v["0.children.1"], "7");
  EXPECT_EQ(v["1.index"], "1");
  EXPECT_EQ(v["1.parent"], "0");
  EXPECT_EQ(v["1.slot"], "0");
  EXPECT_EQ(v["1.depth"], "1");

  // The tools scripts use take it too.
  dir.write_file("out.jsonl", r.out);
  std::string cd = "cd '" + dir.path() + "' && ";
  EXPECT_EQ(std::system((cd + "python3 -m json.tool --json-lines out.jsonl >/dev/null").c_str()), 0);
  // With CI set, jq is run without looking for it first, so a missing jq fails the test there
  // instead of being passed over. With -e, jq fails on null or false; index 0 is neither.
  if (tool_present("jq") || std::getenv("CI")) {
    EXPECT_EQ(std::system((cd + "jq -e .index out.jsonl >/dev/null").c_str()), 0);
  }
}

struct check_case {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const temp_dir&)> make;
  std::vector<std::string> problems;  // the listing, in order, before the summary
  // 1 when a problem is found, 0 when the listing is empty or holds only "info:" lines.
  int status;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const check_case& c, std::ostream* os) { *os << c.name; }

class check_cases : public ::testing::TestWithParam<check_case> {};

// Runs check with the case's arguments, splits off the closing "check: " summary and compares the
// rest in order. The two ASSERTs guard what follows them: back() needs a line, and the loop uses
// one index for both lists.
TEST_P(check_cases, lists_each_problem) {
  const check_case& c = GetParam();
  temp_dir dir;
  c.make(dir);
  std::vector<std::string> args = {"check"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  run_result r = inspect(dir, args);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("check: ", 0), 0u) << lines.back();
  lines.pop_back();
  // Each expected line is the start of the listed one.
  ASSERT_EQ(lines.size(), c.problems.size()) << r.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // rfind with position 0 matches only at the start of the line, so a case may give just the
    // telling part, such as "node 9: past".
    EXPECT_EQ(lines[i].rfind(c.problems[i], 0), 0u) << lines[i];
  }
  EXPECT_EQ(r.status, c.status);
}

// A tree of one leaf holding keys a and b.
std::function<void(const temp_dir&)> one_leaf(const char* a, const char* b) {
  // The lambda keeps the pointers, not copies of the text, so a and b must outlive the test case;
  // string literals do.
  return [a, b](const temp_dir& d) { d.write_tree(0, {{{a, b}, {}, {}}}); };
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    trees, check_cases,
    ::testing::Values(
        check_case{"sound_generated_numeric", {"--order=numeric"},
                   [](const temp_dir& d) { write_generated(d, 5000, true); }, {}, 0},
        check_case{"sound_generated_bytes", {"--order=bytes"},
                   [](const temp_dir& d) { write_generated(d, 5000, false); }, {}, 0},
        check_case{"links_outside_and_cycle_first",
                   {},
                   [](const temp_dir& d) {
                     // Link problems come first, in the order the walk meets them: down slot 0 to
                     // node 1 and back to node 0, then 9, then -4. The findings about node
                     // contents follow, first the count of 45, then node 1, which has one key but
                     // only one child.
                     d.write_tree(0, {{{"20", "40"}, slots({1, 9, -4}), 45}, {{"10"}, slots({0}), {}}});
                   },
                   {"node 0: already on the path", "node 9: past", "node -4: negative", "node 0: key_count 45",
                    "node 1: 1 key but"},
                   1},
        check_case{"shared_node_reached_once",
                   {},
                   [](const temp_dir& d) { d.write_tree(0, {{{"20"}, slots({1, 1}), {}}, LEAF_A}); },
                   {"node 1: reached a second time"},
                   1},
        check_case{"truncated_node",
                   {},
                   [](const temp_dir& d) {
                     d.write_tree(0, {{{"20"}, slots({1, 2}), {}}, LEAF_A, LEAF_B});
                     ASSERT_EQ(::truncate(d.file(NODE_FILE).c_str(), 2 * NODE_SIZE + 5), 0);
                   },
                   {"node 2: cut short", "info: stu.bin is"},
                   1},
        check_case{"negative_key_count",
                   {},
                   [](const temp_dir& d) { d.write_tree(0, {{{}, {}, -1}}); },
                   {"node 0: key_count -1 is negative"},
                   1},
        check_case{"nul_outside_key_record",
                   {},
                   [](const temp_dir& d) {
                     d.write_header(0);
                     // Key 0's roll number runs over its record into key 1's.
                     d.write_raw_nodes({node_with_raw_bytes({{"1", "2"}, {}, {}}, 12, std::string(65, '7'))});
                   },
                   {"node 0: roll number of key 0 has no NUL inside its 70-byte key record"},
                   1},
        check_case{"children_not_in_slots_0_to_k",
                   {},
                   [](const temp_dir& d) {
                     // Written as slot and node pairs instead of through slots(), to leave a gap:
                     // node 1 in slot 0 and node 2 in slot 5. One key calls for slots 0 and 1.
                     d.write_tree(0, {{{"20"}, {{0, 1}, {5, 2}}, {}}, LEAF_A, LEAF_B});
                   },
                   {"node 0: 1 key but children in slots 0,5; a leaf has none, an inner node "
                    "exactly slots 0 to 1"},
                   1},
        check_case{"leaves_at_two_depths",
                   {},
                   [](const temp_dir& d) {
                     // The walk goes down slot 0 first, so node 3 at depth 2 sets the leaf depth.
                     // Node 4 agrees with it, and node 2 at depth 1 is the one reported, although
                     // it is nearer the root.
                     d.write_tree(0, {{{"20"}, slots({1, 2}), {}}, {{"10"}, slots({3, 4}), {}},
                                      {{"30"}, {}, {}}, {{"1"}, {}, {}}, {{"15"}, {}, {}}});
                   },
                   {"node 2: leaf at depth 1, but the first leaf, node 3, is at depth 2"},
                   1},
        check_case{"swapped_keys_in_a_node",
                   {"--order=bytes"},
                   one_leaf("b", "a"),
                   {"node 0: key 1 \"a\" is below key 0 \"b\""},
                   1},
        check_case{"swapped_keys_not_seen_without_order",
                   {},
                   one_leaf("b", "a"),
                   {},
                   0},
        check_case{"key_outside_parent_bounds",
                   {"--order=numeric"},
                   [](const temp_dir& d) {
                     // Slot 1 lies between the root's keys 20 and 40, so 25 fits and 45 does not.
                     // Node 2 is in order by itself; only the bound handed down from the parent
                     // shows the fault.
                     d.write_tree(0, {{{"20", "40"}, slots({1, 2, 3}), {}}, {{"5", "10"}, {}, {}},
                                      {{"25", "45"}, {}, {}}, {{"50", "60"}, {}, {}}});
                   },
                   {"node 2: key 1 \"45\" is above \"40\", a key of node 0 that bounds this "
                    "subtree (slot 1 of node 0)"},
                   1},
        check_case{"numeric_order_differs_from_bytes",
                   {"--order=numeric"},
                   one_leaf("9", "10"),
                   {},
                   0},
        check_case{"bytes_order_sees_9_above_10",
                   {"--order=bytes"},
                   one_leaf("9", "10"),
                   {"node 0: key 1 \"10\" is below key 0 \"9\""},
                   1},
        check_case{"not_a_number",
                   {"--order=numeric"},
                   one_leaf("12", "x1"),
                   {"node 0: key 1 \"x1\" is not an unsigned decimal number"},
                   1},
        check_case{"unreached_nodes_are_information",
                   {},
                   [](const temp_dir& d) {
                     // The root is node 2, a leaf, so nothing else is reached. Neighbouring
                     // unreached nodes are joined into one line: 0 to 1 and 3 to 5.
                     d.write_tree(2, {LEAF_A, LEAF_B, {{"1"}, {}, {}}, LEAF_A, LEAF_A, LEAF_B});
                   },
                   {"info: nodes 0 to 1 in stu.bin not reached from the root",
                    "info: nodes 3 to 5 in stu.bin not reached from the root"},
                   0},
        check_case{"listing_capped_count_exact",
                   {"--max-problems", "2"},
                   [](const temp_dir& d) { d.write_tree(0, {{{"20"}, slots({5, 6, 7, 8}), {}}}); },
                   {"node 5: past", "node 6: past", "... 3 more problems not listed"},
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(inspect_check, summary_counts_and_mentions_order) {
  temp_dir dir;
  // Five problems: four links past the end of a one-node file, and one key with children in slots
  // 0 to 3. The cap shortens the listing, not this count; the same tree capped at 2 reports 3
  // more.
  dir.write_tree(0, {{{"20"}, slots({5, 6, 7, 8}), {}}});
  run_result r = inspect(dir, {"check", "--max-problems", "1"});
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "check: 5 problems in 1 nodes and 1 keys reached; 0 nodes not reached; key order not "
            "checked (see --order)");
}

TEST(inspect_check, answers_at_once_on_a_node_shared_a_million_ways) {
  // Ten levels, each node linking twice to the next: 2^10 paths to the
  // bottom; check and stats read each node once.
  temp_dir dir;
  std::vector<node_spec> nodes;
  // Nodes 0 to 18 each link twice to the next and node 19 is a leaf, which makes 2^19 = 524288
  // paths to the bottom through only 20 nodes.
  for (int i = 0; i < 20; ++i) nodes.push_back({{std::to_string(i)}, i < 19 ? slots({i + 1, i + 1}) : slots({}), {}});
  dir.write_tree(0, nodes);
  run_result r = inspect(dir, {"check", "--max-problems", "0"});
  // One problem for each of the 19 linking nodes: its second link leads to a node already reached.
  // Two children for one key are in order.
  EXPECT_EQ(lines_of(r.out).back().rfind("check: 19 problems in 20 nodes", 0), 0u) << r.out;
  run_result s = inspect(dir, {"stats"});
  EXPECT_NE(s.out.find("Nodes reached: 20\n"), std::string::npos);
  EXPECT_EQ(s.status, 1);
}

TEST(inspect_stats, figures_match_the_generator) {
  for (bool shuffle : {false, true}) {
    temp_dir dir;
    tree_plan plan;
    plan.keys = 20000;
    plan.seed = 5;
    plan.shuffle = shuffle;
    tree_image tree = build_tree(plan);
    std::string error;
    ASSERT_TRUE(write_tree(dir.path(), tree, error));
    // The expected figures are counted on the tree in memory, so they do not depend on the tool's
    // own reading of the files.
    tree_counts counts = count_tree(tree);
    run_result r = inspect(dir, {"stats", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json_view s = parse_json(dir, r.out, false);
    EXPECT_EQ(s["version"], "1");
    EXPECT_EQ(s["nodes_in_file"], std::to_string(tree.nodes.size()));
    EXPECT_EQ(s["node_file_bytes"], std::to_string(tree.nodes.size() * NODE_SIZE));
    EXPECT_EQ(s["nodes_reached"], std::to_string(counts.nodes));
    EXPECT_EQ(s["keys_reached"], std::to_string(counts.keys));
    EXPECT_EQ(s["depth"], std::to_string(counts.depth));
    // Depth here is the number of levels, so a lone root has depth 1, while dump numbers the
    // root's level 0.
    ASSERT_EQ(s["nodes_per_level.size"], std::to_string(counts.depth));
    for (std::uint32_t d = 0; d < counts.depth; ++d) {
      EXPECT_EQ(s["nodes_per_level." + std::to_string(d)], std::to_string(counts.nodes_per_level[d]));
      EXPECT_EQ(s["keys_per_level." + std::to_string(d)], std::to_string(counts.keys_per_level[d]));
    }
    std::uint64_t in_histogram = 0, keys_in_histogram = 0;
    // Bucket k counts the nodes with k keys, from 0 to MAX_KEYS. The buckets must add up to the
    // nodes, and k times each bucket to the keys: two nodes of 3 keys and one of 5 give 3 nodes
    // and 11 keys.
    for (std::uint64_t k = 0; k <= MAX_KEYS; ++k) {
      std::uint64_t nodes = std::stoull(s["key_count_histogram." + std::to_string(k)]);
      in_histogram += nodes;
      keys_in_histogram += k * nodes;
    }
    EXPECT_EQ(in_histogram, counts.nodes);
    EXPECT_EQ(keys_in_histogram, counts.keys);
    EXPECT_EQ(s["unreachable_nodes"], "0");
    // Fill is keys divided by the room in the reached nodes, at 19 keys each: 38 keys in 4 nodes
    // give 0.5. The tolerance allows for a rounded figure in the JSON.
    EXPECT_NEAR(std::stod(s["fill"]),
                static_cast<double>(counts.keys) / static_cast<double>(counts.nodes) / 19.0, 1e-4);

    run_result text = inspect(dir, {"stats"});
    // The newline in the pattern keeps a count of 12 from matching a printed 123.
    EXPECT_NE(text.out.find("Nodes reached: " + std::to_string(counts.nodes) + "\n"), std::string::npos);
    EXPECT_NE(text.out.find("Depth: " + std::to_string(counts.depth) + "\n"), std::string::npos);
  }
}

TEST(inspect_stats, counts_unreached_nodes_and_a_subtree) {
  temp_dir dir;
  dir.write_tree(0, {{{"20"}, slots({1, 2}), {}}, LEAF_A, LEAF_B, LEAF_A});
  // Starting at node 2, a leaf, reaches one node of four. The other three count as unreachable,
  // the file's real root among them, and that alone leaves the status at 0.
  run_result r = inspect(dir, {"stats", "--json", "--root", "2"});
  json_view s = parse_json(dir, r.out, false);
  EXPECT_EQ(s["nodes_reached"], "1");
  EXPECT_EQ(s["unreachable_nodes"], "3");
  EXPECT_EQ(r.status, 0);
}

TEST(inspect_dot, graphviz_accepts_every_tree) {
  // CI installs Graphviz; elsewhere the check waits for it.
  if (!tool_present("dot") && !std::getenv("CI")) GTEST_SKIP() << "Graphviz (dot) is not installed";
  for (const crafted& t : all_trees()) {
    temp_dir dir;
    t.make(dir);
    run_result r = inspect(dir, {"dot"});
    // Holds for damaged trees and the empty one too: the output must still be a complete graph.
    // The exit status is not compared, since it differs between sound and damaged trees.
    EXPECT_EQ(r.out.rfind("digraph btree {", 0), 0u) << t.name;
    dir.write_file("tree.dot", r.out);
    std::string cmd = "dot -Tsvg '" + dir.file("tree.dot") + "' -o '" + dir.file("tree.svg") + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << t.name << "\n" << r.out;
  }
}

TEST(inspect_dot, damaged_links_drawn_apart_and_large_trees_cut) {
  temp_dir dir;
  dir.write_tree(0, {{{"20", "40"}, slots({1, 9, 0}), {}}, LEAF_A});
  run_result r = inspect(dir, {"dot"});
  EXPECT_NE(r.out.find("n0 -> n1 [label=\"0\"];"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("n0 -> bad_0_1 [label=\"1\", style=dashed, color=red"), std::string::npos);
  EXPECT_NE(r.out.find("n0 -> n0 [label=\"2\", style=dashed, color=red"), std::string::npos);
  EXPECT_EQ(r.status, 1);

  temp_dir big;
  write_generated(big, 3000, false);
  run_result cut = inspect(big, {"dot", "--max-nodes", "3"});
  EXPECT_NE(cut.out.find("stopped after 3 nodes"), std::string::npos);
  // Stopping at the node limit is not damage, so the status stays 0.
  EXPECT_EQ(cut.status, 0);
}

TEST(inspect_cli, options_directories_and_errors) {
  temp_dir dir;
  dir.write_tree(0, {{{"20"}, slots({1}), {}}, LEAF_A});
  temp_dir elsewhere;
  // The tool is started in an empty directory, so the dump can only come from the one named with
  // -C.
  run_result in_dir = inspect(elsewhere, {"-C", dir.path(), "dump"});
  EXPECT_EQ(in_dir.out, expected_dump({{"20"}, {"10"}}));
  run_result sub = inspect(dir, {"dump", "--root", "1"});
  EXPECT_EQ(sub.out, expected_dump({{"10"}}));
  run_result help = inspect(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: btree-inspect"), std::string::npos);
  EXPECT_EQ(inspect(dir, {"--version"}).status, 0);

  // Besides unknown words and bad values, this covers options that exist but belong to another
  // command, such as --json with dot and --max-nodes with stats.
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"frobnicate"}, {"dump", "--bogus"}, {"check", "--order=alphabetic"},
      {"dot", "--json"}, {"dump", "--root", "x"}, {"dump", "extra"}, {"stats", "--max-nodes", "3"},
  };
  for (const auto& args : wrong) {
    run_result r = inspect(dir, args);
    // Status 2 sets a wrong call apart from 1, which reports damage in the tree. The usage text
    // goes to standard error, so a script reading standard output gets nothing.
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: btree-inspect"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  run_result missing = inspect(dir, {"-C", dir.file("nope"), "check"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot change to"), std::string::npos);
}

TEST(inspect_cli, fatal_errors_exit_2_for_every_command) {
  temp_dir dir;  // no files at all
  for (const char* command : {"dump", "check", "stats", "dot"}) {
    run_result r = inspect(dir, {command});
    EXPECT_EQ(r.status, 2) << command;
    // The whole text is compared, so all four commands must name btree.bin as the file that failed
    // and print nothing else to standard error.
    EXPECT_EQ(r.err, "btree-inspect: cannot open btree.bin: No such file or directory\n") << command;
  }
}

}  // namespace
