// btree-inspect end to end: dump, stats, dot and the command line on
// generated and crafted trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <pty.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "command_line.h"
#include "inspect_run.h"

namespace {

// Key 10 sorts below the root key 20 that many trees here use and key 30 above it, so the two
// leaves fit its slots 0 and 1.
const node_desc LEAF_A{{"10"}, {}, {}};
const node_desc LEAF_B{{"30"}, {}, {}};

// A crafted tree: files written by `make` into a fresh directory.
struct crafted {
  // Printed with a failed check, to tell which tree of the loop it was.
  const char* name;
  std::function<void(const temp_dir&)> make;
};


// Sound and damaged trees, each kind of damage once.
const std::vector<crafted>& all_trees() {
  // Built at the first call and kept for the life of the process, so the returned reference stays
  // valid.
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
         // The root's slot 1 links to node 2, of which the cut leaves 5 bytes: its index lies
         // inside the file but the node is not whole.
         d.write_tree(0, {{{"20"}, slots({1, 2}), {}}, LEAF_A, LEAF_B});
         ASSERT_EQ(::truncate(d.file(NODE_FILE).c_str(), 2 * NODE_SIZE + 5), 0);
       }},
      {"key_count_too_large", [](const temp_dir& d) { d.write_tree(0, {{{"1", "2"}, {}, 40}}); }},
      {"negative_key_count", [](const temp_dir& d) { d.write_tree(0, {{{"1"}, {}, -5}}); }},
      {"unterminated",
       [](const temp_dir& d) {
         // The count is set to 19 though two keys are given. The fill then leaves no NUL from byte
         // 1272 up to the child slots, while the links behind it stay as make_node set them.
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

// Writes keys that are hard to put in JSON, dumps them, and compares the bytes that come back
// through Python's parser with those written.
TEST(inspect_dump, json_lines_parse_and_round_trip_every_byte) {
  temp_dir dir;
  // Every byte value but NUL, in roll numbers both valid and invalid UTF-8.
  std::vector<std::string> keys;
  // Gives eight keys: seven of 32 bytes and a last one of 31, bytes 225 to 255. The second
  // condition stops at 255, since 256 cast to char would be a NUL and end the key early.
  for (int start = 1; start < 256; start += 32) {
    std::string k;
    for (int b = start; b < start + 32 && b < 256; ++b) k += static_cast<char>(b);
    keys.push_back(k);
  }
  keys.push_back("\xe2\x82\xac \xf0\x9f\x8c\xb3");  // valid UTF-8: a JSON string
  keys.push_back("\xed\xa0\x80");                  // a surrogate: not UTF-8
  keys.push_back("\xc0\xaf");                      // overlong: not UTF-8
  // Slot 0 leads to node 1. Slot 1 names node 7 in a file of two nodes, which is the damage behind
  // the exit status 1 below.
  dir.write_tree(0, {{keys, slots({1, 7}), {}}, LEAF_A});
  run_result r = inspect(dir, {"dump", "--json"});
  EXPECT_EQ(r.status, 1);  // slot 1 is past the end
  // One line for each node that could be read; the bad link gets none. ASSERT, as the lookups
  // below count on both lines.
  ASSERT_EQ(lines_of(r.out).size(), 2u);
  // With lines set, paths start with the line's number: "0." is the root's object and "1." the
  // leaf's.
  json_view v = parse_json(dir, r.out, true);
  EXPECT_EQ(v["0.version"], "1");
  EXPECT_EQ(v["0.index"], "0");
  EXPECT_EQ(v["0.depth"], "0");
  EXPECT_EQ(v["0.parent"], "null");
  EXPECT_EQ(v["0.slot"], "null");
  EXPECT_EQ(v["0.key_count"], std::to_string(keys.size()));
  ASSERT_EQ(v["0.keys.size"], std::to_string(keys.size()));
  // Compared as decoded bytes, so this loop holds whichever of the two JSON forms a key was given.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(decode_key(v["0.keys." + std::to_string(i)]), keys[i]) << i;
  }
  // With 11 keys these are keys 8, 9 and 10, the three pushed by hand: valid UTF-8 comes as a
  // string, the other two as an object holding hex. A new key must go in before them, or these
  // offsets shift.
  std::size_t n = keys.size();
  EXPECT_EQ(v["0.keys." + std::to_string(n - 3)].rfind("str:", 0), 0u);
  EXPECT_EQ(v["0.keys." + std::to_string(n - 2)].rfind("hexobj:", 0), 0u);
  EXPECT_EQ(v["0.keys." + std::to_string(n - 1)].rfind("hexobj:", 0), 0u);
  // The array has its full 20 slots although two are in use, and the bad link is shown as stored
  // rather than left out.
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
  // Where CI is set, a missing jq fails the test instead of passing unnoticed. With -e, jq fails
  // on a null or false result; the index 0 counts as true.
  if (tool_present("jq") || std::getenv("CI")) {
    EXPECT_EQ(std::system((cd + "jq -e .index out.jsonl >/dev/null").c_str()), 0);
  }
}

// Takes the expected figures from the tree in memory and the actual ones from the files written
// from it, once with the plan's shuffle off and once with it on.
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
    tree_counts counts = count_tree(tree);
    run_result r = inspect(dir, {"stats", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json_view s = parse_json(dir, r.out, false);
    EXPECT_EQ(s["version"], "1");
    EXPECT_EQ(s["nodes_in_file"], std::to_string(tree.nodes.size()));
    EXPECT_EQ(s["node_file_bytes"], std::to_string(tree.nodes.size() * NODE_SIZE));
    EXPECT_EQ(s["nodes_reached"], std::to_string(counts.nodes));
    EXPECT_EQ(s["keys_reached"], std::to_string(counts.keys));
    // "levels" counts them, root included; "depth" is a node's own in dump --json, never a count.
    EXPECT_EQ(s["levels"], std::to_string(counts.depth));
    // count() and not [], which would insert the very key whose absence is checked.
    EXPECT_EQ(s.count("depth"), 0u);
    // ASSERT, so that a wrong number of levels ends the test before the loop looks up levels that
    // are not there.
    ASSERT_EQ(s["nodes_per_level.size"], std::to_string(counts.depth));
    for (std::uint32_t d = 0; d < counts.depth; ++d) {
      EXPECT_EQ(s["nodes_per_level." + std::to_string(d)], std::to_string(counts.nodes_per_level[d]));
      EXPECT_EQ(s["keys_per_level." + std::to_string(d)], std::to_string(counts.keys_per_level[d]));
    }
    std::uint64_t in_histogram = 0, keys_in_histogram = 0;
    // The histogram needs an entry for every key count from 0 to MAX_KEYS, zeros too: a missing
    // one reads as an empty string, on which stoull throws. Weighting checks the keys as well: 3
    // nodes of 5 keys add 3 to one sum and 15 to the other.
    for (std::uint64_t k = 0; k <= MAX_KEYS; ++k) {
      std::uint64_t nodes = std::stoull(s["key_count_histogram." + std::to_string(k)]);
      in_histogram += nodes;
      keys_in_histogram += k * nodes;
    }
    EXPECT_EQ(in_histogram, counts.nodes);
    EXPECT_EQ(keys_in_histogram, counts.keys);
    EXPECT_EQ(s["nodes_unreached"], "0");
    // Fill is the share of key places in use, at 19 to a node: 133 keys in 10 nodes give 0.7. The
    // tolerance leaves room for rounding in the printed figure.
    EXPECT_NEAR(std::stod(s["fill"]),
                static_cast<double>(counts.keys) / static_cast<double>(counts.nodes) / 19.0, 1e-4);

    run_result text = inspect(dir, {"stats"});
    // The line feed closes the number, so that a count of 12 is not found in 123.
    EXPECT_NE(text.out.find("Nodes reached: " + std::to_string(counts.nodes) + "\n"), std::string::npos);
    EXPECT_NE(text.out.find("Levels: " + std::to_string(counts.depth) + "\n"), std::string::npos) << text.out;
  }
}

// Node 3 is linked from nowhere, and starting at node 2 leaves out nodes 0 and 1 as well: one of
// four nodes is reached and three are not. Unreached nodes alone do not change the exit status.
TEST(inspect_stats, counts_unreached_nodes_and_a_subtree) {
  temp_dir dir;
  dir.write_tree(0, {{{"20"}, slots({1, 2}), {}}, LEAF_A, LEAF_B, LEAF_A});
  run_result r = inspect(dir, {"stats", "--json", "--root", "2"});
  json_view s = parse_json(dir, r.out, false);
  EXPECT_EQ(s["nodes_reached"], "1");
  EXPECT_EQ(s["nodes_unreached"], "3");
  EXPECT_EQ(r.status, 0);
}

TEST(inspect_dot, graphviz_accepts_every_tree) {
  // CI installs Graphviz; elsewhere the check waits for it.
  if (!tool_present("dot") && !std::getenv("CI")) GTEST_SKIP() << "Graphviz (dot) is not installed";
  // The exit status of the dot command is not checked here, as many of these trees are damaged;
  // what counts is that Graphviz can still read the graph.
  for (const crafted& t : all_trees()) {
    temp_dir dir;
    t.make(dir);
    run_result r = inspect(dir, {"dot"});
    EXPECT_EQ(r.out.rfind("digraph btree {", 0), 0u) << t.name;
    dir.write_file("tree.dot", r.out);
    std::string cmd = "dot -Tsvg '" + dir.file("tree.dot") + "' -o '" + dir.file("tree.svg") + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << t.name << "\n" << r.out;
  }
}

// One root shows three kinds of link: slot 0 is sound, slot 1 names node 9 of a two-node file, and
// slot 2 leads back to the root itself.
TEST(inspect_dot, textbook_nodes_with_edges_from_the_gaps_and_damage_drawn_apart) {
  temp_dir dir;
  dir.write_tree(0, {{{"20", "40"}, slots({1, 9, 0}), {}}, LEAF_A});
  run_result r = inspect(dir, {"dot"});
  // Keys left to right with a port in every gap; slot s leaves from gap s.
  EXPECT_NE(r.out.find("<TD PORT=\"g0\" WIDTH=\"6\"></TD><TD>20</TD><TD PORT=\"g1\" WIDTH=\"6\"></TD><TD>40</TD>"
                       "<TD PORT=\"g2\" WIDTH=\"6\"></TD>"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(">node 0</FONT>"), std::string::npos);
  // In Graphviz's port syntax the edge leaves gap 0 at its south side and enters the child at its
  // north side, which keeps children below their parents.
  EXPECT_NE(r.out.find("n0:g0:s -> n1:n;"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("n0:g1:s -> bad_0_1 [style=dashed, color=red];"), std::string::npos);
  EXPECT_NE(r.out.find("n0:g2:s -> n0 [style=dashed, color=red];"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

TEST(inspect_dot, every_byte_of_a_roll_number_is_drawn_as_it_stands) {
  temp_dir dir;
  // The first key already looks like an HTML entity. Were its & not escaped, Graphviz would draw
  // R<1 instead of the five characters &lt;1 after the R.
  dir.write_tree(0, {{{"R&lt;1", "a<b>\"c"}, {}, {}}});
  run_result r = inspect(dir, {"dot"});
  EXPECT_NE(r.out.find("<TD>R&amp;lt;1</TD><TD>a&lt;b&gt;&quot;c</TD>"), std::string::npos) << r.out;
  // The skip stands after the check of the dot text, which thus runs without Graphviz too.
  if (!tool_present("dot") && !std::getenv("CI")) GTEST_SKIP() << "Graphviz (dot) is not installed";
  dir.write_file("tree.dot", r.out);
  ASSERT_EQ(std::system(("dot -Tsvg '" + dir.file("tree.dot") + "' -o '" + dir.file("tree.svg") + "'").c_str()), 0);
  std::string svg = dir.read_file("tree.svg");
  // SVG escapes & and < itself: the text drawn is R&lt;1 and a<b>"c.
  EXPECT_NE(svg.find(">R&amp;lt;1</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">a&lt;b&gt;&quot;c</text>"), std::string::npos) << svg;
}

// The indices of the nodes a dot output draws, in full or compact.
std::vector<std::int32_t> drawn_nodes(const std::string& dot) {
  std::vector<std::int32_t> out;
  for (const std::string& line : lines_of(dot)) {
    // Edges also begin with "  n" but carry no "label=<". stoi stops at the first character that
    // is no digit, so "  n12 [" gives 12.
    if (line.rfind("  n", 0) == 0 && line.find("label=<") != std::string::npos) out.push_back(std::stoi(line.substr(3)));
  }
  return out;
}

// Limits the drawing by node count, by depth, around one node and along a search path, all on one
// generated tree whose shape is known from memory.
TEST(inspect_dot, large_trees_cut_top_levels_first_with_a_note) {
  temp_dir big;
  tree_plan plan;
  plan.keys = 3000;
  plan.seed = 11;
  tree_image t = build_tree(plan);
  std::string error;
  ASSERT_TRUE(write_tree(big.path(), t, error));
  tree_counts counts = count_tree(t);
  // The limit and the note below are worked out for levels 0, 1 and 2. If a change to the
  // generator gives another depth, the plan must change with it.
  ASSERT_EQ(counts.depth, 3u);
  std::uint64_t top_two = counts.nodes_per_level[0] + counts.nodes_per_level[1];
  // Room for the top two levels and 3 leaves: the whole first levels, then
  // 3 leaves, the rest counted and noted.
  run_result cut = inspect(big, {"dot", "--max-nodes", std::to_string(top_two + 3)});
  std::vector<std::int32_t> drawn = drawn_nodes(cut.out);
  ASSERT_EQ(drawn.size(), top_two + 3) << cut.out;
  EXPECT_EQ(drawn[0], t.root);
  // Each child the root has must be drawn. Unused slots hold NO_NODE and are passed over.
  for (int s = 0; s < MAX_CHILDREN; ++s) {
    std::int32_t child = t.nodes[static_cast<std::size_t>(t.root)].children[s];
    if (child == NO_NODE) continue;
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), child), drawn.end()) << child;
  }
  // The three leaves drawn are taken off the count: with 200 leaves the note would read "level 2:
  // 197 of 200 nodes".
  EXPECT_NE(cut.out.find("level 2: " + std::to_string(counts.nodes_per_level[2] - 3) + " of " +
                         std::to_string(counts.nodes_per_level[2]) + " nodes in \u2026 boxes (--max-nodes)"),
            std::string::npos)
      << cut.out;
  // A drawing cut by request is not damage, so the status stays 0.
  EXPECT_EQ(cut.status, 0);

  run_result shallow = inspect(big, {"dot", "--depth", "0"});
  // Whatever stands for the subtrees left out must not look like a node line to drawn_nodes, or
  // the list would hold more than the root.
  EXPECT_EQ(drawn_nodes(shallow.out), std::vector<std::int32_t>{t.root});
  EXPECT_NE(shallow.out.find("subtrees"), std::string::npos);

  // --around: the path down to a leaf and the leaf, in full.
  std::int32_t inner = t.nodes[static_cast<std::size_t>(t.root)].children[1];
  // Goes down by slot 1 of the root and slot 2 of that child. Both links must be in use in this
  // tree, as their values serve as indices directly.
  std::int32_t leaf = t.nodes[static_cast<std::size_t>(inner)].children[2];
  run_result around = inspect(big, {"dot", "--around", std::to_string(leaf)});
  std::vector<std::int32_t> in_full;
  for (const std::string& line : lines_of(around.out)) {
    // A stricter match than in drawn_nodes: it asks for a table as the label, so nodes drawn in
    // compact form are left out.
    if (line.rfind("  n", 0) == 0 && line.find("[label=<<TABLE") != std::string::npos) in_full.push_back(std::stoi(line.substr(3)));
  }
  // Comparing whole vectors also fixes the order, from the root down, and rules out any other node
  // drawn in full.
  EXPECT_EQ(in_full, (std::vector<std::int32_t>{t.root, inner, leaf})) << around.out;

  // --find: the search path in gold, the key's cell too.
  std::string key(roll_number(t.nodes[static_cast<std::size_t>(leaf)], 4));
  // The key sits in the leaf, so the search must pass through the root's slot 1, the gap g1 from
  // which the gold edge leaves.
  run_result found = inspect(big, {"dot", "--find", key});
  EXPECT_NE(found.out.find("<TD BGCOLOR=\"gold\">" + key + "</TD>"), std::string::npos);
  EXPECT_NE(found.out.find("n" + std::to_string(t.root) + ":g1:s -> n" + std::to_string(inner) +
                           ":n [color=goldenrod, penwidth=2.5];"),
            std::string::npos);
}

TEST(inspect_dot, nodes_with_a_problem_are_outlined_with_it_as_tooltip) {
  temp_dir dir;
  // Node 1 has its keys out of order as numbers only: by bytes "10" comes before "5", and no
  // problem would be found. Node 2 is the sound one to compare with.
  dir.write_tree(0, {{{"20"}, slots({1, 2}), {}}, {{"10", "5"}, {}, {}}, {{"30"}, {}, {}}});
  // A minimum of 1 lets nodes with a single key pass, so node 2 has nothing to be outlined for.
  run_result r = inspect(dir, {"dot", "--min-keys", "1"});
  std::string line1;
  for (const std::string& l : lines_of(r.out)) {
    // The space and bracket pick the line that defines node 1, not its edges or a node 10.
    if (l.rfind("  n1 [", 0) == 0) line1 = l;
  }
  EXPECT_NE(line1.find("COLOR=\"red\""), std::string::npos) << r.out;
  // Quotes inside a dot string are escaped with a backslash, so the key's own quotes show up as \"
  // in the output.
  EXPECT_NE(line1.find("tooltip=\"node 1: key 1 \\\"5\\\" is below key 0 \\\"10\\\""), std::string::npos) << line1;
  EXPECT_EQ(r.out.find("  n2 [label=<<TABLE BORDER=\"0\" CELLBORDER=\"1\" CELLSPACING=\"0\" CELLPADDING=\"4\" COLOR"),
            std::string::npos);
  EXPECT_EQ(r.status, 0);  // drawing problems is not damage
}

// Runs the command line through its accepted spellings first, then its help, and last a table of
// wrong lines with the exact error each must give.
TEST(inspect_cli, options_directories_and_errors) {
  temp_dir dir;
  dir.write_tree(0, {{{"20"}, slots({1}), {}}, LEAF_A});
  temp_dir elsewhere;
  // Run from a directory without a tree, so the dump can succeed only if -C takes effect.
  run_result in_dir = inspect(elsewhere, {"-C", dir.path(), "dump"});
  EXPECT_EQ(in_dir.out, expected_dump({{"20"}, {"10"}}));
  // Common options before or after the command.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"dump", "--root", "1"}, {"--root", "1", "dump"}, {"--root=1", "-j", "2", "dump"}, {"dump", "-j1", "--root=1"}}) {
    // The four spellings, with the option before or after the command and its value joined or
    // apart, must give the same dump of node 1 alone.
    run_result sub = inspect(dir, args);
    EXPECT_EQ(sub.out, expected_dump({{"10"}})) << testing::PrintToString(args);
    EXPECT_EQ(sub.status, 0);
  }
  run_result json_first = inspect(dir, {"--json", "stats"});
  EXPECT_EQ(json_first.out.rfind("{\"version\":1", 0), 0u) << json_first.out;

  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"help"}, {"-h"}}) {
    run_result help = inspect(dir, args);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: btree-inspect"), std::string::npos);
    for (const char* command : {"dump", "check", "stats", "find", "node", "keys", "tree", "diff", "dot"}) {
      // The leading line feed and two spaces ask for a line of its own in the command list, so a
      // mention of the name in running text does not count.
      EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    }
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{"help", "find"}, {"find", "--help"}}) {
    run_result help = inspect(dir, args);
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 tests for a prefix: the usage line must be the very first thing
    // printed.
    EXPECT_EQ(help.out.rfind("usage: btree-inspect [-C DIR] find [OPTIONS] ROLL\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--all"), std::string::npos);
    EXPECT_EQ(help.out.find("--hex"), std::string::npos);
  }
  // help help: what help itself does.
  run_result help_help = inspect(dir, {"help", "help"});
  EXPECT_EQ(help_help.status, 0) << help_help.err;
  EXPECT_EQ(help_help.out.rfind("usage: btree-inspect help [COMMAND]\n", 0), 0u) << help_help.out;
  EXPECT_NE(help_help.out.find("COMMAND --help"), std::string::npos) << help_help.out;
  run_result version = inspect(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("btree-inspect ", 0), 0u);

  // Each error: one line that names what is wrong, then where help is: the
  // command's own help where the line names one.
  const struct {
    std::vector<std::string> args;
    // The whole text between the program's name and the line feed, as it is compared for equality
    // and not searched for.
    const char* message;
    const char* help;  // what the hint says to run
  } wrong[] = {
      {{}, "no command", "--help"},
      {{"frobnicate"}, "unknown command frobnicate", "--help"},
      {{"chek"}, "unknown command chek (did you mean check?)", "--help"},
      // An abbreviation is not taken, only offered.
      {{"ch"}, "unknown command ch (did you mean check?)", "--help"},
      {{"d"}, "unknown command d (did you mean dump, diff or dot?)", "--help"},
      // Case aside: the name spelt in capitals, or capitals misspelt.
      {{"CHECK"}, "unknown command CHECK (did you mean check?)", "--help"},
      {{"Dot"}, "unknown command Dot (did you mean dot?)", "--help"},
      {{"CHEK"}, "unknown command CHEK (did you mean check?)", "--help"},
      {{"D"}, "unknown command D (did you mean dump, diff or dot?)", "--help"},
      {{"check", "--JSON"}, "unknown option --JSON (did you mean --json?)", "help check"},
      {{"help", "Find"}, "no command Find to help with (did you mean find?)", "--help"},
      {{"dump", "--bogus"}, "unknown option --bogus", "help dump"},
      {{"dump", "--roots=1"}, "unknown option --roots (did you mean --root?)", "help dump"},
      {{"check", "--max-p=3"}, "unknown option --max-p (did you mean --max-problems?)", "help check"},
      {{"dump", "--j", "2"}, "unknown option --j (did you mean --json or --jobs?)", "help dump"},
      {{"check", "--col=never"}, "unknown option --col (did you mean --color?)", "help check"},
      {{"dump", "--root"}, "option --root needs a value", "help dump"},
      {{"-xy", "dump"}, "unknown option -x", "help dump"},
      {{"--bogus", "-C", ".", "find", "10"}, "unknown option --bogus", "help find"},
      {{"dump", "-zq"}, "unknown option -z", "help dump"},
      {{"check", "--order=alphabetic"}, "option --order: bad value 'alphabetic' (auto, bytes, numeric or none)",
       "help check"},
      {{"check", "--color=rainbow"}, "option --color: bad value 'rainbow' (auto, always or never)", "help check"},
      {{"dot", "--json"}, "option --json is not for dot", "help dot"},
      {{"keys", "-q"}, "option --quiet is not for keys", "help keys"},
      {{"dump", "--root", "x"}, "option --root: bad value 'x' (a node index, or -1)", "help dump"},
      {{"dump", "--root=-2"}, "option --root: bad value '-2' (a node index, or -1)", "help dump"},
      {{"dump", "extra"}, "unexpected argument extra", "help dump"},
      {{"dump", "-3"}, "unexpected argument -3", "help dump"},
      {{"stats", "--max-nodes", "3"}, "option --max-nodes is not for stats", "help stats"},
      {{"find"}, "find needs ROLL", "help find"},
      {{"dump", "--json=yes"}, "option --json takes no value", "help dump"},
      {{"dump", "-j", "0"}, "option --jobs: bad value '0' (1 to 256 threads)", "help dump"},
      {{"help", "find", "check"}, "help takes at most one command", "--help"},
      {{"help", "nosuch"}, "no command nosuch to help with", "--help"},
      {{"help", "chek"}, "no command chek to help with (did you mean check?)", "--help"},
  };
  // The hint names the command even where the bad option stands before it: "-xy dump" points to
  // "help dump". So the command has to be looked for beyond the first error.
  for (const auto& w : wrong) {
    run_result r = inspect(dir, w.args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(w.args);
    EXPECT_EQ(r.err, std::string("btree-inspect: ") + w.message + "\ntry 'btree-inspect " + w.help + "'\n")
        << testing::PrintToString(w.args);
    // Asked for JSON, standard output has the error as JSON too.
    bool json = std::find(w.args.begin(), w.args.end(), "--json") != w.args.end();
    // The search compares whole arguments, so "--json=yes" and "--JSON" expect nothing on standard
    // output, while "dot --json" expects JSON although dot rejects the option. The message is
    // pasted in unescaped: a new row with --json and a quote in its message would need escaping
    // here.
    EXPECT_EQ(r.out, json ? std::string("{\"version\":1,\"error\":{\"kind\":\"usage\",\"message\":\"") + w.message +
                                "\"}}\n"
                          : "")
        << testing::PrintToString(w.args);
  }
  run_result missing = inspect(dir, {"-C", dir.file("nope"), "check"});
  EXPECT_EQ(missing.status, 2);
  // Equality also shows that no "try" hint follows: the line was well formed and help would not
  // mend it.
  EXPECT_EQ(missing.err, "btree-inspect: cannot open directory " + dir.file("nope") + ": No such file or directory\n");
}

// Every help a user can ask for fits a terminal of 80 columns: the whole
// help, each command's by both ways of asking, and mktree's.
TEST(inspect_cli, every_help_fits_80_columns) {
  temp_dir dir;
  std::vector<std::vector<std::string>> asks = {{"--help"}, {"help"}};
  std::size_t count = 0;
  // The names come from the program's own table, so a command added there is covered without a
  // change here.
  const command_entry* commands = command_table(count);
  for (std::size_t i = 0; i < count; ++i) {
    asks.push_back({"help", commands[i].name});
    asks.push_back({commands[i].name, "--help"});
  }
  for (const auto& args : asks) {
    run_result r = inspect(dir, args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << r.err;
    // Without this, an empty help would pass, as the loop below would have no line to measure.
    EXPECT_NE(r.out, "");
    for (const std::string& line : lines_of(r.out)) {
      // size() counts bytes, so a character of several bytes counts as more than one column.
      EXPECT_LE(line.size(), 80u) << testing::PrintToString(args) << ": " << line;
    }
  }
  run_result m = mktree(dir, {"--help"});
  EXPECT_EQ(m.status, 0);
  for (const std::string& line : lines_of(m.out)) EXPECT_LE(line.size(), 80u) << "mktree: " << line;
}

TEST(inspect_cli, help_and_version_that_cannot_be_written_fail) {
  temp_dir dir;
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"help", "check"}}) {
    run_options o;
    o.args = args;
    // Linux fails every write to /dev/full with ENOSPC. The text is short and may sit in a buffer
    // until the end, so the failure of a last flush must reach the exit status too.
    o.stdout_path = "/dev/full";
    run_result r = run_program(INSPECT, dir.path(), o);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "btree-inspect: cannot write standard output: No space left on device\n");
  }
}

TEST(inspect_cli, fatal_errors_exit_2_for_every_command) {
  const std::vector<std::vector<std::string>> commands = {
      {"dump"}, {"dump", "--json"}, {"check"}, {"check", "--json"}, {"stats"}, {"dot"},
      {"keys"}, {"tree"}, {"find", "10"}, {"diff", "."}};
  temp_dir none;  // no files at all
  temp_dir no_nodes;
  // The header names node 0 as root, so opening it succeeds and the error moves on to the node
  // file.
  no_nodes.write_header(0);
  for (const auto& args : commands) {
    run_result r = inspect(none, args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "btree-inspect: cannot open btree.bin: No such file or directory\n")
        << testing::PrintToString(args);
    // Nothing on standard output but, under --json, the error as JSON.
    bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    // The message is the same in both forms; under --json it goes to standard output as well as to
    // standard error, not instead.
    EXPECT_EQ(r.out, json ? "{\"version\":1,\"error\":{\"kind\":\"cannot_open\",\"message\":"
                            "\"cannot open btree.bin: No such file or directory\"}}\n"
                          : "")
        << testing::PrintToString(args);
    // What fails at the first node leaves nothing on standard output either,
    // no empty graph or summary that could pass for the tree's.
    r = inspect(no_nodes, args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "btree-inspect: cannot open stu.bin: No such file or directory\n")
        << testing::PrintToString(args);
    EXPECT_EQ(r.out, json ? "{\"version\":1,\"error\":{\"kind\":\"cannot_open\",\"message\":"
                            "\"cannot open stu.bin: No such file or directory\"}}\n"
                          : "")
        << testing::PrintToString(args);
  }
}

// Opening a FIFO for reading normally waits for a writer, and here none comes. Each of the two
// files is replaced in turn, and both programs must refuse it.
TEST(inspect_cli, a_fifo_in_place_of_a_tree_file_is_an_error_not_a_hang) {
  for (const char* name : {HEADER_FILE, NODE_FILE}) {
    temp_dir dir;
    dir.write_tree(0, {{{"20"}, {}, {}}});
    ::unlink(dir.file(name).c_str());
    // mkfifo fails on a name that exists, hence the unlink before it.
    ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0644), 0);
    // Shared by the two programs, whose messages differ in the leading name alone.
    std::string expected = std::string("cannot read ") + name + ": not a regular file (a FIFO or a socket)\n";
    run_result t = run_program(TRAV, dir.path());
    EXPECT_EQ(t.status, 2) << name;
    EXPECT_EQ(t.err, "trav: " + expected);
    run_result i = inspect(dir, {"check"});
    EXPECT_EQ(i.status, 2) << name;
    EXPECT_EQ(i.err, "btree-inspect: " + expected);
  }
}

}  // namespace

namespace {

TEST(inspect_threads, a_file_rewritten_while_it_is_read_gives_messages_not_crashes) {
  temp_dir dir;
  write_generated(dir, 60000, true);
  // Taken before the writer starts, as it is what the writer puts back in each round.
  std::string whole = dir.read_file(NODE_FILE);
  std::atomic<bool> stop{false};
  // Another writer: cuts the node file short, fills it with other bytes, puts it back.
  std::thread writer([&] {
    std::string path = dir.file(NODE_FILE);
    // The lengths jump about and mostly end inside a node: round 0 cuts to nothing, round 1 sets
    // 7919 % 4000 = 3919 nodes and 1 byte, round 2 sets 3838 nodes and 2 bytes.
    for (unsigned round = 0; !stop; ++round) {
      ::truncate(path.c_str(), static_cast<off_t>((round * 7919 % 4000) * NODE_SIZE + round % NODE_SIZE));
      int fd = ::open(path.c_str(), O_WRONLY);
      if (fd >= 0) {
        // Eight nodes filled with one byte value, the low byte of the round, so counts and links
        // in them change from round to round.
        std::string noise(NODE_SIZE * 8, static_cast<char>(round));
        (void)::pwrite(fd, noise.data(), noise.size(), static_cast<off_t>(round % 3000) * NODE_SIZE);
        (void)::pwrite(fd, whole.data(), whole.size(), 0);
        ::close(fd);
      }
    }
  });
  // EXPECT and not ASSERT in this loop: an early return would skip the join, and destroying a
  // thread that is still joinable ends the whole test process.
  for (int i = 0; i < 6; ++i) {
    for (const char* command : {"check", "dump", "keys"}) {
      run_result r = inspect(dir, {command, "-j", "4"});
      EXPECT_EQ(r.signal, 0) << command;
      // What a run meets depends on timing, so success, damage and a fatal error are all accepted;
      // the lines on standard error must still be whole messages.
      EXPECT_GE(r.status, 0) << command;
      EXPECT_LE(r.status, 2) << command;
      for (const std::string& line : lines_of(r.err)) {
        EXPECT_EQ(line.rfind("btree-inspect: ", 0), 0u) << line;
      }
    }
  }
  // Set before the join, which would otherwise wait forever. The writer uses dir, whole and stop
  // by reference, so it must end before they go.
  stop = true;
  writer.join();
}

}  // namespace

namespace {

std::string terminal_stderr(const temp_dir& dir, const std::vector<std::string>& args) {
  // The overload here hides the global one from plain lookup; the call finds it through the
  // namespace of its temp_dir argument.
  return terminal_stderr(INSPECT, dir, args);
}

TEST(inspect_progress, a_line_on_a_terminal_only_cleared_at_the_end) {
  temp_dir dir;
  // A large tree, so that the check runs long enough to have progress to show.
  write_generated(dir, 200000, true);
  std::string shown = terminal_stderr(dir, {"check", "-j1"});
  EXPECT_NE(shown.find(" nodes read, "), std::string::npos) << shown;
  EXPECT_NE(shown.find("% of the node file"), std::string::npos) << shown;
  EXPECT_GE(shown.size(), 4u);
  // Carriage return, then the escape sequence that erases to the end of the line: nothing of the
  // progress line is left in front of what is printed next.
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");  // cleared at the end
  EXPECT_EQ(terminal_stderr(dir, {"check", "--no-progress"}), "");
  EXPECT_EQ(terminal_stderr(dir, {"dump"}), "");  // the dump shows none
  // Not a terminal: nothing.
  run_options o;
  o.args = {"check"};
  // With the delay at 0, silence must come from standard error being no terminal, not from a run
  // that ended before the line was due.
  o.env = {"BTREE_INSPECT_PROGRESS_DELAY_MS=0"};
  EXPECT_EQ(run_program(INSPECT, dir.path(), o).err, "");
}

}  // namespace
