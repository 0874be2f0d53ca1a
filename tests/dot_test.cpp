// dot end to end and in process: pictures of any tree that Graphviz draws
// at its natural size within 4,000 pixels, the path pictures, the marks,
// the text of the keys, the reads it makes and a read that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_context.h"
#include "command_options.h"
#include "commands.h"
#include "inspect_run.h"

namespace {

bool graphviz() {
  if (tool_present("dot")) return true;
  // CI installs Graphviz; elsewhere the checks wait for it.
  return std::getenv("CI") != nullptr;
}

struct rendering {
  std::uint32_t width = 0, height = 0;
  std::string warnings;  // Graphviz's standard error
};

// `dot_text` drawn as PNG at 72 dpi: its size from the IHDR chunk.
rendering render_png(const temp_dir& dir, const std::string& dot_text) {
  dir.write_file("picture.dot", dot_text);
  std::string cmd = "dot -Tpng -Gdpi=72 '" + dir.file("picture.dot") + "' -o '" + dir.file("picture.png") + "' 2> '" +
                    dir.file("dot.err") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << dir.read_file("dot.err");
  std::string png = dir.read_file("picture.png");
  rendering r;
  if (png.size() < 24 || png.compare(12, 4, "IHDR") != 0) {
    ADD_FAILURE() << "no PNG";
    return r;
  }
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(png[at])} << 24 | std::uint32_t{static_cast<unsigned char>(png[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(png[at + 2])} << 8 | std::uint32_t{static_cast<unsigned char>(png[at + 3])};
  };
  r.width = be32(16);
  r.height = be32(20);
  r.warnings = dir.read_file("dot.err");
  return r;
}

std::string svg_of(const temp_dir& dir, const std::string& dot_text) {
  dir.write_file("picture.dot", dot_text);
  std::string cmd = "dot -Tsvg '" + dir.file("picture.dot") + "' -o '" + dir.file("picture.svg") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return dir.read_file("picture.svg");
}

// The nodes a picture draws: in full (a table) and compact (a box).
struct drawn {
  std::vector<std::int32_t> full, compact;
  std::size_t more_boxes = 0;
  std::vector<std::int32_t> all() const {
    std::vector<std::int32_t> a = full;
    a.insert(a.end(), compact.begin(), compact.end());
    return a;
  }
};
drawn drawn_in(const std::string& dot) {
  drawn d;
  for (const std::string& line : lines_of(dot)) {
    if (line.rfind("  n", 0) == 0 && line.find(" [label=<<TABLE") != std::string::npos) d.full.push_back(std::stoi(line.substr(3)));
    if (line.rfind("  n", 0) == 0 && line.find(" [shape=box, style=rounded") != std::string::npos) {
      d.compact.push_back(std::stoi(line.substr(3)));
    }
    if (line.rfind("  more_", 0) == 0) ++d.more_boxes;
  }
  return d;
}

std::string line_of(const std::string& dot, std::int32_t node) {
  for (const std::string& l : lines_of(dot)) {
    if (l.rfind("  n" + std::to_string(node) + " [", 0) == 0) return l;
  }
  return "";
}

tree_image generated_tree(std::uint64_t nodes, std::uint64_t seed) {
  tree_plan plan;
  plan.nodes = nodes;
  plan.seed = seed;
  return build_tree(plan);
}

void write_image(const temp_dir& d, const tree_image& t) {
  std::string error;
  ASSERT_TRUE(write_tree(d.path(), t, error)) << error;
}

// A path from the root to a leaf, down slot `slot` where there is one.
std::vector<std::int32_t> path_down(const tree_image& t, int slot) {
  std::vector<std::int32_t> path{t.root};
  while (true) {
    const btree_node& n = t.nodes[static_cast<std::size_t>(path.back())];
    int links = 0;
    while (links < MAX_CHILDREN && n.children[links] != NO_NODE) ++links;
    if (links == 0) return path;
    path.push_back(n.children[std::min(slot, links - 1)]);
  }
}

TEST(dot_picture, any_tree_renders_at_its_natural_size_within_4000_pixels) {
  if (!graphviz()) GTEST_SKIP() << "Graphviz (dot) is not installed";
  for (std::uint64_t nodes : {60u, 500u, 5000u}) {
    temp_dir dir;
    tree_image t = generated_tree(nodes, 3);
    write_image(dir, t);
    std::vector<std::int32_t> deep = path_down(t, 7);
    std::string key(roll_number(t.nodes[static_cast<std::size_t>(deep.back())], 2));
    // The whole tree, a search path and a node's surroundings.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"dot"}, {"dot", "--find", key}, {"dot", "--around", std::to_string(deep[deep.size() / 2])}}) {
      run_result r = inspect(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      rendering png = render_png(dir, r.out);
      std::string what = std::to_string(nodes) + " nodes, " + testing::PrintToString(args);
      std::printf("%s: %u x %u px\n", what.c_str(), png.width, png.height);
      EXPECT_LE(png.width, 4000u) << what;
      EXPECT_LE(png.height, 4000u) << what;
      // Graphviz scales a picture down where it is too large, and says so.
      EXPECT_EQ(png.warnings, "") << what;
      // Keys at their natural size: no scaling asked for, no smaller font.
      for (const char* scaling : {" size=", "[size=", ",size=", "ratio=", "viewport="}) {
        EXPECT_EQ(r.out.find(scaling), std::string::npos) << what << " " << scaling;
      }
      EXPECT_NE(r.out.find("node [shape=plaintext, fontname=\"Helvetica\", fontsize=11]"), std::string::npos);
      drawn d = drawn_in(r.out);
      EXPECT_FALSE(d.full.empty()) << what;
      EXPECT_LE(d.all().size(), 500u) << what;
      if (d.all().size() < nodes) {
        // What is left out, and how to see it.
        EXPECT_NE(r.out.find("not drawn: "), std::string::npos) << what;
        EXPECT_NE(r.out.find("--around NODE"), std::string::npos) << what;
        EXPECT_NE(r.out.find("--find ROLL"), std::string::npos) << what;
      }
    }
  }
}

TEST(dot_picture, key_text_at_11_points_in_the_svg) {
  if (!graphviz()) GTEST_SKIP() << "Graphviz (dot) is not installed";
  temp_dir dir;
  write_image(dir, generated_tree(500, 3));
  std::string svg = svg_of(dir, inspect(dir, {"dot"}).out);
  // Every text of a key is drawn at 11 points; indices and counts at 8.
  std::size_t keys = 0, other = 0;
  for (std::size_t at = svg.find("font-size=\""); at != std::string::npos; at = svg.find("font-size=\"", at + 1)) {
    std::string size = svg.substr(at + 11, svg.find('"', at + 11) - at - 11);
    if (size == "11.00") {
      ++keys;
    } else if (size != "8.00" && size != "9.00" && size != "10.00") {
      ++other;
    }
  }
  EXPECT_GT(keys, 19u);
  EXPECT_EQ(other, 0u);
}

// The levels of a tree, each node's depth.
std::map<std::int32_t, std::uint32_t> depths_of(const tree_image& t) {
  std::map<std::int32_t, std::uint32_t> depth_of{{t.root, 0}};
  for (std::vector<std::int32_t> level{t.root}; !level.empty();) {
    std::vector<std::int32_t> next;
    for (std::int32_t n : level) {
      for (std::int32_t c : t.nodes[static_cast<std::size_t>(n)].children) {
        if (c == NO_NODE) continue;
        depth_of[c] = depth_of[n] + 1;
        next.push_back(c);
      }
    }
    level = next;
  }
  return depth_of;
}

TEST(dot_picture, levels_in_full_where_they_fit_then_compact_then_counted) {
  // The example tree: every level in full.
  temp_dir example;
  tree_image small = generated_tree(5, 3);
  write_image(example, small);
  drawn whole = drawn_in(inspect(example, {"dot"}).out);
  EXPECT_EQ(whole.full.size(), count_tree(small).nodes);
  EXPECT_TRUE(whole.compact.empty());

  // 500 nodes: whole levels, in full while they fit, then compact; then
  // as many of a level as fit with boxes counting the rest, and nothing
  // below.
  temp_dir dir;
  tree_image t = generated_tree(500, 3);
  write_image(dir, t);
  tree_counts counts = count_tree(t);
  run_result r = inspect(dir, {"dot"});
  drawn d = drawn_in(r.out);
  std::map<std::int32_t, std::uint32_t> depth_of = depths_of(t);
  std::vector<std::uint64_t> full_at(counts.depth), compact_at(counts.depth);
  for (std::int32_t n : d.full) ++full_at[depth_of[n]];
  for (std::int32_t n : d.compact) ++compact_at[depth_of[n]];
  std::uint32_t cut = 0;
  while (cut < counts.depth && full_at[cut] + compact_at[cut] == counts.nodes_per_level[cut]) ++cut;
  ASSERT_LT(cut, counts.depth) << r.out;
  for (std::uint32_t k = 0; k < cut; ++k) {
    // A level is drawn one way.
    EXPECT_TRUE(full_at[k] == 0 || compact_at[k] == 0) << k;
  }
  EXPECT_EQ(full_at[0], 1u);
  EXPECT_GT(compact_at[cut], 0u);
  EXPECT_EQ(full_at[cut], 0u);
  for (std::uint32_t k = cut + 1; k < counts.depth; ++k) EXPECT_EQ(full_at[k] + compact_at[k], 0u) << k;
  EXPECT_GT(d.more_boxes, 0u);
  EXPECT_NE(r.out.find("level " + std::to_string(cut) + ": " +
                       std::to_string(counts.nodes_per_level[cut] - compact_at[cut]) + " of " +
                       std::to_string(counts.nodes_per_level[cut]) + " nodes in \u2026 boxes"),
            std::string::npos)
      << r.out;
  // A compact box: index, key count, first and last key (a level too wide
  // for them is drawn in smaller boxes, its index and key count alone).
  std::int32_t child = d.compact[0];
  for (std::int32_t n : d.compact) {
    if (line_of(r.out, n).find("\">node " + std::to_string(n) + " \u00b7 ") != std::string::npos) {
      child = n;
      break;
    }
  }
  const btree_node& c = t.nodes[static_cast<std::size_t>(child)];
  std::string expected = "node " + std::to_string(child) + " \u00b7 " + std::to_string(c.key_count) + " keys</FONT><BR/>" +
                         std::string(roll_number(c, 0)) + "<BR/>\u2026 " + std::string(roll_number(c, c.key_count - 1));
  EXPECT_NE(line_of(r.out, child).find(expected), std::string::npos) << line_of(r.out, child);

  // --depth and --max-nodes cut as well, and say so.
  run_result shallow = inspect(dir, {"dot", "--depth", "0"});
  EXPECT_EQ(drawn_in(shallow.out).all(), std::vector<std::int32_t>{t.root});
  EXPECT_NE(shallow.out.find("subtrees"), std::string::npos);
  EXPECT_NE(shallow.out.find("--depth)"), std::string::npos);
  run_result few = inspect(dir, {"dot", "--max-nodes", "4"});
  EXPECT_EQ(drawn_in(few.out).all().size(), 4u);
  EXPECT_NE(few.out.find("--max-nodes"), std::string::npos);
}

TEST(dot_picture, a_path_with_its_siblings_compact_and_the_node_in_full) {
  temp_dir dir;
  tree_image t = generated_tree(5000, 3);
  write_image(dir, t);
  std::vector<std::int32_t> path = path_down(t, 5);
  std::int32_t leaf = path.back();
  std::string key(roll_number(t.nodes[static_cast<std::size_t>(leaf)], 4));

  run_result found = inspect(dir, {"dot", "--find", key});
  ASSERT_EQ(found.status, 0);
  drawn f = drawn_in(found.out);
  std::vector<std::int32_t> full = f.full;
  std::sort(full.begin(), full.end());
  std::vector<std::int32_t> on_path = path;
  std::sort(on_path.begin(), on_path.end());
  EXPECT_EQ(full, on_path);  // the path in full, nothing else
  // Siblings of each node on the path, compact, where they fit.
  const btree_node& above = t.nodes[static_cast<std::size_t>(path[path.size() - 2])];
  for (int s : {4, 6}) {
    EXPECT_NE(std::find(f.compact.begin(), f.compact.end(), above.children[s]), f.compact.end()) << s;
  }
  EXPECT_NE(found.out.find("<TD BGCOLOR=\"gold\">" + key + "</TD>"), std::string::npos);
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const btree_node& n = t.nodes[static_cast<std::size_t>(path[i])];
    int slot = static_cast<int>(std::find(std::begin(n.children), std::end(n.children), path[i + 1]) - std::begin(n.children));
    EXPECT_NE(found.out.find("n" + std::to_string(path[i]) + ":g" + std::to_string(slot) + ":s -> n" + std::to_string(path[i + 1]) +
                             ":n [color=goldenrod, penwidth=2.5];"),
              std::string::npos)
        << i;
  }

  // --around: the path the same, and the node's subtree below it.
  std::int32_t middle = path[1];
  run_result around = inspect(dir, {"dot", "--around", std::to_string(middle)});
  ASSERT_EQ(around.status, 0) << around.err;
  drawn a = drawn_in(around.out);
  EXPECT_NE(std::find(a.full.begin(), a.full.end(), middle), a.full.end());
  const btree_node& m = t.nodes[static_cast<std::size_t>(middle)];
  for (int s = 0; s < MAX_CHILDREN && m.children[s] != NO_NODE; ++s) {
    EXPECT_NE(std::find(a.compact.begin(), a.compact.end(), m.children[s]), a.compact.end()) << s;
  }
  run_result nowhere = inspect(dir, {"dot", "--around", std::to_string(t.nodes.size() + 5)});
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_EQ(nowhere.out, "");
}

// --around a node it cannot draw says why: one past the end of the file is
// named as such (as --root names it), one in the file as not reached.
TEST(dot_picture, around_a_node_not_drawn_says_why) {
  temp_dir dir;
  dir.write_tree(0, {{{"20"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"50"}, {}, {}}, {{"70"}, {}, {}}});
  const struct {
    const char* node;
    const char* message;
  } cases[] = {
      {"3", "btree-inspect: dot: node 3 is not reached from the root\n"},
      {"4", "btree-inspect: dot: node 4 lies past the end of stu.bin, which holds 4 nodes\n"},
      {"999", "btree-inspect: dot: node 999 lies past the end of stu.bin, which holds 4 nodes\n"},
  };
  for (const auto& c : cases) {
    run_result r = inspect(dir, {"dot", "--around", c.node, "--min-keys", "0"});
    EXPECT_EQ(r.status, 2) << c.node;
    EXPECT_EQ(r.out, "") << c.node;
    EXPECT_EQ(r.err, c.message) << c.node;
  }
}

// A node whose first key the search takes elsewhere (keys out of order):
// its path is found by a walk.
TEST(dot_picture, around_a_node_the_search_misses) {
  temp_dir dir;
  dir.write_tree(0, {{{"20", "40"}, slots({1, 2, 3}), {}}, {{"10"}, {}, {}}, {{"5"}, {}, {}}, {{"50"}, {}, {}}});
  run_result r = inspect(dir, {"dot", "--around", "2", "--min-keys", "0"});
  EXPECT_EQ(r.status, 1) << r.err;  // check's verdict: "5" lies below its bound
  drawn d = drawn_in(r.out);
  EXPECT_EQ(d.full, (std::vector<std::int32_t>{0, 2})) << r.out;
  EXPECT_NE(r.out.find("n0:g1:s -> n2:n [penwidth=2]"), std::string::npos) << r.out;
  EXPECT_NE(line_of(r.out, 2).find("COLOR=\"red\""), std::string::npos);  // check's problem, marked
}

// A long path: its first and last levels drawn, the middle counted.
TEST(dot_picture, a_deep_path_keeps_its_ends) {
  temp_dir dir;
  std::vector<node_desc> chain;
  const int DEPTH = 40;
  for (int i = 0; i < DEPTH; ++i) {
    chain.push_back({{std::to_string(1000 + i)}, i + 1 < DEPTH ? slots({i + 1}) : std::vector<std::pair<int, std::int32_t>>{}, {}});
  }
  dir.write_tree(0, chain);
  run_result r = inspect(dir, {"dot", "--around", std::to_string(DEPTH - 1), "--min-keys", "0"});
  drawn d = drawn_in(r.out);
  EXPECT_LT(d.all().size(), 20u);
  EXPECT_NE(std::find(d.full.begin(), d.full.end(), 0), d.full.end());
  EXPECT_NE(std::find(d.full.begin(), d.full.end(), DEPTH - 1), d.full.end());
  EXPECT_NE(r.out.find("levels of the path"), std::string::npos);
  // The whole chain: the first levels, the rest counted.
  run_result whole = inspect(dir, {"dot", "--min-keys", "0"});
  EXPECT_LE(drawn_in(whole.out).all().size(), 24u);
  EXPECT_NE(whole.out.find("levels from 24 down not drawn"), std::string::npos) << whole.out;
}

// The search of --find in the order check resolved: digit keys of
// different lengths inserted as bytes and as numbers, and keys that are
// no numbers.
TEST(dot_picture, find_follows_the_order_check_resolved) {
  std::vector<std::string> digits;
  for (int n = 1; n <= 200; ++n) digits.push_back(std::to_string(n));
  std::vector<std::string> odd = {" lead", "trail ", "\xf0\x9f\x98\x80", "\xef\xbc\x81", "Z", "a", "lead", "trail"};
  const struct {
    const char* name;  // and the order check resolves
    std::vector<std::string> keys;
    insert_order order;
    std::vector<std::pair<std::string, bool>> queries;  // the key, found or not
  } cases[] = {
      {"bytes", digits, insert_order::bytes, {{"150", true}, {"0150", false}, {"2", true}, {"201", false}}},
      {"numeric", digits, insert_order::numeric, {{"150", true}, {"0150", true}, {"2", true}, {"201", false}}},
      {"bytes", odd, insert_order::bytes, {{" lead", true}, {"trail ", true}, {"\xf0\x9f\x98\x80", true}, {"lead ", false}}},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    tree_image t;
    std::string error;
    ASSERT_TRUE(build_tree_from_keys(c.keys, c.order, false, t, error)) << error;
    write_image(dir, t);
    for (const auto& [key, present] : c.queries) {
      run_result r = inspect(dir, {"dot", "--find", key});
      EXPECT_EQ(r.status, 0) << c.name << " " << key << r.err;
      // The node where find ends is the one drawn last on the path.
      std::string said = lines_of(inspect(dir, {"find", std::string("--order=") + c.name, key}).out).back();
      EXPECT_EQ(said.rfind("found", 0) == 0, present) << c.name << " " << key << ": " << said;
      bool gold_key = r.out.find("<TD BGCOLOR=\"gold\">") != std::string::npos;
      EXPECT_EQ(gold_key, present) << c.name << " " << key;
      std::size_t at = said.find("node ");
      ASSERT_NE(at, std::string::npos) << said;
      std::int32_t end = std::stoi(said.substr(at + 5));
      EXPECT_NE(line_of(r.out, end).find("penwidth=2"), std::string::npos) << c.name << " " << key << "\n" << r.out;
    }
  }
}

TEST(dot_picture, keys_drawn_as_their_bytes) {
  const struct {
    std::string key;
    std::string label;  // in the HTML-like label, where \\ stands for one backslash
    std::string shown;  // the text Graphviz draws (SVG escapes & < > ")
  } cases[] = {
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // UTF-8 as its characters
      {"a\x01" "b", "a\\\\x01b", "a\\x01b"},                              // a control byte
      {"a\\x01b", "a\\\\\\\\x01b", "a\\\\x01b"},                          // the four characters \x01
      {"ab\xff", "ab\\\\xff", "ab\\xff"},                                 // not UTF-8
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},      // outside the BMP
      {" lead", "&#32;lead", " lead"},                                    // a space that leads
      {"<&\">", "&lt;&amp;&quot;&gt;", "&lt;&amp;&quot;&gt;"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    dir.write_tree(0, {{{c.key}, {}, {}}});
    run_result r = inspect(dir, {"dot"});
    EXPECT_NE(r.out.find("<TD>" + c.label + "</TD>"), std::string::npos) << c.label << "\n" << r.out;
    if (!graphviz()) continue;
    std::string svg = svg_of(dir, r.out);
    EXPECT_NE(svg.find(">" + c.shown + "</text>"), std::string::npos) << c.shown << "\n" << svg;
  }
  // A key wider than a cell: cut with …, whole in the tooltip.
  temp_dir dir;
  std::string long_key(40, '7');
  long_key += "\\end";
  dir.write_tree(0, {{{long_key, "8"}, {}, {}}});
  run_result r = inspect(dir, {"dot"});
  EXPECT_NE(r.out.find("<TD>" + std::string(23, '7') + "\u2026</TD>"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("is cut"), std::string::npos);
  if (!graphviz()) GTEST_SKIP() << "Graphviz (dot) is not installed";
  std::string svg = svg_of(dir, r.out);
  EXPECT_NE(svg.find("xlink:title=\"key 0: " + std::string(40, '7') + "\\\\end\""), std::string::npos) << svg;
}

// Reads through it counted by node, and the n-th read of one node failed.
class watched_source : public tree_source {
 public:
  explicit watched_source(tree_source& inner) : inner_(inner) {}
  read_result read_header(btree_header& h) override { return inner_.read_header(h); }
  read_result node_file_size(std::int64_t& s) override { return inner_.node_file_size(s); }
  read_result read_node(std::int32_t i, btree_node& n) override {
    std::uint64_t k = ++reads[i];
    ++total;
    if (i == fail_node && k == fail_at) return read_result{read_result::read_failed, 0, 5};
    return inner_.read_node(i, n);
  }
  std::map<std::int32_t, std::uint64_t> reads;
  std::uint64_t total = 0;
  std::int32_t fail_node = NO_NODE;
  std::uint64_t fail_at = 0;

 private:
  tree_source& inner_;
};

struct dot_run {
  int status;
  std::string out, err;
};
dot_run run_dot_on(tree_source& source, const command_options& options) {
  output_sink out(-1), err(-1);
  reporter report("btree-inspect", out, err);
  command_context c{report, source, options, {}};
  int status = run_dot(c);
  out.flush();
  err.flush();
  return {status, out.captured(), err.captured()};
}

TEST(dot_picture, reads_the_nodes_it_draws_and_check_walks_once) {
  tree_image t = generated_tree(5000, 3);
  std::string bytes(reinterpret_cast<const char*>(t.nodes.data()), t.nodes.size() * NODE_SIZE);
  memory_source memory(header_bytes(t.root), bytes);
  std::vector<std::int32_t> path = path_down(t, 3);
  std::string key(roll_number(t.nodes[static_cast<std::size_t>(path.back())], 1));
  for (const auto& set : std::vector<std::pair<std::string, std::function<void(command_options&)>>>{
           {"whole", [](command_options&) {}},
           {"find", [&](command_options& o) { o.find = key; }},
           {"around", [&](command_options& o) { o.around = path[2]; }}}) {
    watched_source watched(memory);
    command_options options;
    set.second(options);
    dot_run r = run_dot_on(watched, options);
    ASSERT_EQ(r.status, 0) << set.first << r.err;
    drawn d = drawn_in(r.out);
    // check's walk reads every node once; the picture, each node it draws.
    std::vector<std::int32_t> all = d.all();
    std::set<std::int32_t> pictured(all.begin(), all.end());
    EXPECT_EQ(watched.total, t.nodes.size() + pictured.size()) << set.first;
    for (const auto& [index, count] : watched.reads) {
      EXPECT_EQ(count, pictured.count(index) ? 2u : 1u) << set.first << " node " << index;
    }
  }
}

TEST(dot_picture, a_read_that_fails_while_drawing_is_reported_with_nothing_drawn) {
  tree_image t = generated_tree(500, 3);
  std::string bytes(reinterpret_cast<const char*>(t.nodes.data()), t.nodes.size() * NODE_SIZE);
  memory_source memory(header_bytes(t.root), bytes);
  std::vector<std::int32_t> path = path_down(t, 2);
  std::string key(roll_number(t.nodes[static_cast<std::size_t>(path.back())], 0));
  const struct {
    const char* name;
    std::function<void(command_options&)> set;
    std::int32_t node;
  } cases[] = {
      {"whole", [](command_options&) {}, path[1]},
      {"find", [&](command_options& o) { o.find = key; }, path.back()},
      {"around", [&](command_options& o) { o.around = path[1]; }, path[1]},
  };
  for (const auto& c : cases) {
    watched_source failing(memory);
    // The second read: check's walk reads it first, the picture then.
    failing.fail_node = c.node;
    failing.fail_at = 2;
    command_options options;
    c.set(options);
    dot_run r = run_dot_on(failing, options);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "btree-inspect: cannot read stu.bin: Input/output error\n") << c.name;
  }
}

TEST(dot_picture, problems_marked_on_compact_boxes_and_on_the_boxes_that_count_nodes) {
  temp_dir dir;
  tree_image t = generated_tree(500, 3);
  write_image(dir, t);
  drawn before = drawn_in(inspect(dir, {"dot"}).out);
  ASSERT_FALSE(before.compact.empty());
  // Keys 0 and 1 swapped in a node drawn compact and in one not drawn,
  // which a box counts.
  std::int32_t compact = before.compact[0];
  std::int32_t hidden = static_cast<std::int32_t>(t.nodes.size()) - 1;
  std::vector<std::int32_t> all = before.all();
  while (std::find(all.begin(), all.end(), hidden) != all.end()) --hidden;
  for (std::int32_t n : {compact, hidden}) {
    btree_node& node = t.nodes[static_cast<std::size_t>(n)];
    std::swap_ranges(node.key_area + key_record_offset(0) - KEY_AREA_OFFSET,
                     node.key_area + key_record_offset(1) - KEY_AREA_OFFSET,
                     node.key_area + key_record_offset(1) - KEY_AREA_OFFSET);
  }
  temp_dir damaged;
  write_image(damaged, t);
  run_result r = inspect(damaged, {"dot"});
  EXPECT_EQ(r.status, 1);  // check's verdict; the picture is drawn whole
  drawn d = drawn_in(r.out);
  ASSERT_EQ(d.compact, before.compact);
  std::string box = line_of(r.out, compact);
  EXPECT_NE(box.find("color=red"), std::string::npos) << box;
  EXPECT_NE(box.find("tooltip=\"node " + std::to_string(compact) + ": key 1"), std::string::npos) << box;
  bool counted = false;
  for (const std::string& l : lines_of(r.out)) {
    if (l.rfind("  more_", 0) == 0 && l.find("color=red") != std::string::npos &&
        l.find("node " + std::to_string(hidden) + ": key 1") != std::string::npos) {
      counted = true;
    }
  }
  EXPECT_TRUE(counted) << r.out;
}

TEST(dot_picture, diff_marks_the_nodes_that_differ_from_the_other_tree) {
  std::vector<std::string> keys;
  for (int n = 1000; n < 1400; ++n) keys.push_back(std::to_string(n));
  temp_dir ref, mine;
  tree_image t;
  std::string error;
  ASSERT_TRUE(build_tree_from_keys(keys, insert_order::bytes, false, t, error)) << error;
  write_image(ref, t);
  // One key more in a leaf here: that leaf differs, the others do not.
  std::vector<std::int32_t> path = path_down(t, 1);
  btree_node& leaf = t.nodes[static_cast<std::size_t>(path.back())];
  std::string extra = std::string(roll_number(leaf, leaf.key_count - 1)) + "5";
  std::memcpy(leaf.key_area + key_record_offset(leaf.key_count) - KEY_AREA_OFFSET + (ROLL_NUMBER_OFFSET - KEY_AREA_OFFSET),
              extra.c_str(), extra.size() + 1);
  ++leaf.key_count;
  write_image(mine, t);
  run_result r = inspect(mine, {"dot", "--diff", ref.path(), "--around", std::to_string(path.back())});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string marked = line_of(r.out, path.back());
  EXPECT_NE(marked.find("\u2260 node " + std::to_string(path.back()) + " there"), std::string::npos) << marked;
  EXPECT_NE(marked.find("<TD BGCOLOR=\"#ff9f6b\">" + extra + "</TD>"), std::string::npos) << marked;
  EXPECT_NE(r.out.find("against " + ref.path() + ": 1 of the nodes drawn differ"), std::string::npos) << r.out;
  // The root does not differ; a node below it does.
  EXPECT_EQ(line_of(r.out, path[0]).find("\u2260 node"), std::string::npos);
  EXPECT_NE(line_of(r.out, path[0]).find("\u2260 below"), std::string::npos);
  // DIR from -C's directory, as git takes it.
  temp_dir elsewhere;
  std::string up = "../" + ref.path().substr(ref.path().rfind('/') + 1);
  run_result relative = inspect(elsewhere, {"-C", mine.path(), "dot", "--diff", up});
  EXPECT_EQ(relative.status, 0) << relative.err;
  run_result same = inspect(ref, {"dot", "--diff", "."});
  EXPECT_NE(same.out.find(": 0 of the nodes drawn differ"), std::string::npos);
}

// --max-nodes N draws the top levels whole while they hold N nodes or
// fewer, however wide; by default as many as fit the width, and a small
// tree whole. A box never stands for one node alone.
TEST(dot_picture, max_nodes_draws_whole_levels_up_to_its_number) {
  tree_image t = generated_tree(5000, 3);
  temp_dir dir;
  write_image(dir, t);
  tree_counts counts = count_tree(t);
  tree_image small = generated_tree(60, 3);
  temp_dir small_dir;
  write_image(small_dir, small);
  // Room for all the root's children but one: that one is not left alone
  // in a box.
  std::uint64_t root_children = 0;
  for (std::int32_t ch : t.nodes[static_cast<std::size_t>(t.root)].children) root_children += ch != NO_NODE ? 1 : 0;
  std::string all_but_one = std::to_string(root_children);
  const struct {
    const temp_dir* dir;
    const tree_image* tree;
    std::vector<std::string> args;
    std::uint64_t most;  // nodes drawn at most
    bool whole;          // the tree drawn whole
  } cases[] = {
      {&small_dir, &small, {"dot"}, 60, true},
      {&dir, &t, {"dot", "--max-nodes", "60"}, 60, false},
      {&dir, &t, {"dot", "--max-nodes", all_but_one}, root_children, false},
      {&dir, &t, {"dot", "--max-nodes", "500"}, 500, false},
      {&dir, &t, {"dot", "--max-nodes", "5000"}, 5000, false},
      {&dir, &t, {"dot", "--max-nodes", "100000"}, counts.nodes, true},
  };
  for (const auto& c : cases) {
    std::string what = testing::PrintToString(c.args);
    run_result r = inspect(*c.dir, c.args);
    ASSERT_EQ(r.status, 0) << what << r.err;
    drawn d = drawn_in(r.out);
    tree_counts tc = count_tree(*c.tree);
    std::map<std::int32_t, std::uint32_t> depth_of = depths_of(*c.tree);
    std::vector<std::uint64_t> at(tc.depth);
    for (std::int32_t n : d.all()) ++at[depth_of[n]];
    EXPECT_LE(d.all().size(), c.most) << what;
    if (c.whole) {
      EXPECT_EQ(d.all().size(), tc.nodes) << what;
      EXPECT_EQ(r.out.find("not drawn"), std::string::npos) << what;
      EXPECT_EQ(d.more_boxes, 0u) << what;
    }
    // Every level whose nodes, with those above, are within the number is
    // drawn whole.
    std::uint64_t above = 0;
    for (std::uint32_t k = 0; k < tc.depth && above + tc.nodes_per_level[k] <= c.most; ++k) {
      EXPECT_EQ(at[k], tc.nodes_per_level[k]) << what << " level " << k;
      above += tc.nodes_per_level[k];
    }
    EXPECT_GE(d.all().size(), above) << what;
    for (const std::string& l : lines_of(r.out)) {
      EXPECT_EQ(l.find("\u2026 1 more"), std::string::npos) << what << ": " << l;
    }
  }
  // Asked for more, more is drawn; the advice of the legend does something.
  EXPECT_GT(drawn_in(inspect(dir, {"dot", "--max-nodes", "5000"}).out).all().size(), 500u);
  EXPECT_GT(drawn_in(inspect(dir, {"dot", "--max-nodes", "5000"}).out).all().size(),
            drawn_in(inspect(dir, {"dot"}).out).all().size());
  // Around a node and on a search path too, no box for one sibling.
  std::vector<std::int32_t> path = path_down(t, 18);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"dot", "--around", std::to_string(path[1])},
           {"dot", "--find", std::string(roll_number(t.nodes[static_cast<std::size_t>(path.back())], 0))}}) {
    run_result r = inspect(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& l : lines_of(r.out)) EXPECT_EQ(l.find("\u2026 1 more"), std::string::npos) << l;
  }
}

// A difference or a problem in a node the picture leaves out: the box that
// counts it is marked, and so is every node drawn above it; no other.
TEST(dot_picture, a_difference_or_a_problem_not_drawn_marks_its_box_and_the_nodes_above) {
  std::vector<std::string> keys;
  for (int n = 100000; n < 130000; ++n) keys.push_back(std::to_string(n));
  tree_image t;
  std::string error;
  ASSERT_TRUE(build_tree_from_keys(keys, insert_order::bytes, false, t, error)) << error;
  temp_dir ref;
  write_image(ref, t);
  // The last leaf, far right: counted in a box by default.
  std::vector<std::int32_t> path = path_down(t, MAX_CHILDREN - 1);
  std::int32_t leaf = path.back();
  drawn plain = drawn_in(inspect(ref, {"dot"}).out);
  std::vector<std::int32_t> all = plain.all();
  ASSERT_EQ(std::find(all.begin(), all.end(), leaf), all.end());

  const struct {
    const char* name;
    bool diff;  // a key more in the leaf (else its first two keys swapped)
    const char* box_mark;
    const char* node_mark;
  } cases[] = {
      {"difference", true, "color=darkorange3", "\u2260 below"},
      {"problem", false, "color=red", "! below"},
  };
  for (const auto& c : cases) {
    tree_image changed = t;
    btree_node& node = changed.nodes[static_cast<std::size_t>(leaf)];
    if (c.diff) {
      ASSERT_LT(node.key_count, MAX_KEYS);
      std::string extra = std::string(roll_number(node, node.key_count - 1)) + "5";
      std::memcpy(node.key_area + key_record_offset(node.key_count) - KEY_AREA_OFFSET +
                      (ROLL_NUMBER_OFFSET - KEY_AREA_OFFSET),
                  extra.c_str(), extra.size() + 1);
      ++node.key_count;
    } else {
      std::swap_ranges(node.key_area + key_record_offset(0) - KEY_AREA_OFFSET,
                       node.key_area + key_record_offset(1) - KEY_AREA_OFFSET,
                       node.key_area + key_record_offset(1) - KEY_AREA_OFFSET);
    }
    temp_dir mine;
    write_image(mine, changed);
    std::vector<std::string> args{"dot"};
    if (c.diff) args.insert(args.end(), {"--diff", ref.path()});
    run_result r = inspect(mine, args);
    ASSERT_EQ(r.status, inspect(mine, {"check", "-q"}).status) << c.name << r.err;  // check's verdict
    drawn d = drawn_in(r.out);
    std::vector<std::int32_t> now = d.all();
    ASSERT_EQ(std::find(now.begin(), now.end(), leaf), now.end()) << c.name;
    // One box marked: the one that counts the leaf or a node above it.
    std::size_t marked_boxes = 0;
    for (const std::string& l : lines_of(r.out)) {
      if (l.rfind("  more_", 0) == 0 && l.find(c.box_mark) != std::string::npos) ++marked_boxes;
    }
    EXPECT_EQ(marked_boxes, 1u) << c.name << "\n" << r.out;
    // The nodes drawn on the leaf's path are marked, the others not.
    std::size_t on_path = 0;
    for (std::int32_t n : now) {
      bool above = std::find(path.begin(), path.end(), n) != path.end();
      on_path += above ? 1 : 0;
      EXPECT_EQ(line_of(r.out, n).find(c.node_mark) != std::string::npos, above)
          << c.name << " node " << n << ": " << line_of(r.out, n);
    }
    EXPECT_GE(on_path, 2u) << c.name;
  }
  // The same tree against itself: nothing marked.
  run_result same = inspect(ref, {"dot", "--diff", "."});
  EXPECT_EQ(same.out.find("\u2260"), std::string::npos);
  EXPECT_EQ(same.out.find("darkorange3"), std::string::npos);
}

// A red outline says why in the picture itself: the problem's kind in a
// short word beside the node's index (the detail stays in the tooltip).
TEST(dot_picture, a_problem_kind_is_written_beside_its_red_outline) {
  if (!graphviz()) GTEST_SKIP() << "Graphviz (dot) is not installed";
  tree_image t = generated_tree(60, 3);
  const struct {
    const char* word;
    std::vector<std::string> args;
    std::function<void(btree_node&)> change;
  } cases[] = {
      {"order", {"dot"},
       [](btree_node& n) {
         std::swap_ranges(n.key_area + key_record_offset(0) - KEY_AREA_OFFSET,
                          n.key_area + key_record_offset(1) - KEY_AREA_OFFSET,
                          n.key_area + key_record_offset(1) - KEY_AREA_OFFSET);
       }},
      {"underfull", {"dot", "--min-keys", "19"}, [](btree_node&) {}},
  };
  std::int32_t leaf = path_down(t, 2).back();
  for (const auto& c : cases) {
    tree_image changed = t;
    c.change(changed.nodes[static_cast<std::size_t>(leaf)]);
    temp_dir dir;
    write_image(dir, changed);
    run_result r = inspect(dir, c.args);
    ASSERT_EQ(r.status, 1) << c.word << r.err;  // the picture is whole; the status is check's
    std::string line = line_of(r.out, leaf);
    EXPECT_NE(line.find("color=red"), std::string::npos) << c.word << ": " << line;
    EXPECT_NE(line.find("COLOR=\"red\">" + std::string(c.word) + "</FONT>"), std::string::npos) << c.word << ": " << line;
    // Drawn: the word is text of the picture, not only of a tooltip.
    std::string svg = svg_of(dir, r.out);
    EXPECT_NE(svg.find(">" + std::string(c.word) + "</text>"), std::string::npos) << c.word;
  }
  // A sound tree: no word.
  temp_dir sound;
  write_image(sound, t);
  run_result r = inspect(sound, {"dot"});
  EXPECT_EQ(r.out.find("COLOR=\"red\">"), std::string::npos);
}

}  // namespace
