// One table of damaged links, run through every command that follows
// links: each must refuse the same links, call each refusal the same kind
// at the same parent and slot, and reach the same nodes.
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "inspect_run.h"

namespace {

// A refused link as the commands name it.
using finding = std::tuple<std::string, std::int32_t, int>;  // kind, parent, slot
using findings = std::set<finding>;

struct link_case {
  const char* name;
  std::vector<node_desc> nodes;  // the root is node 0
  findings refused;
  std::set<std::int32_t> reached;
  std::string probe;         // a key whose search crosses the damaged link, if any
  std::int64_t cut = -1;     // stu.bin cut to this many bytes
  std::set<std::int32_t> lost_roots = {};  // check's notes of a root the header lost
};

node_desc one_key(const char* key, std::vector<std::pair<int, std::int32_t>> links = {}) {
  return node_desc{{key}, std::move(links), std::nullopt};
}

void PrintTo(const link_case& c, std::ostream* os) { *os << c.name; }

// Three levels, keys in order whether read as bytes or as numbers:
//            0: 50
//     1: 20         2: 80
//  3: 10  4: 30  5: 60  6: 90
std::vector<node_desc> base_tree() {
  return {one_key("50", slots({1, 2})), one_key("20", slots({3, 4})), one_key("80", slots({5, 6})),
          one_key("10"), one_key("30"), one_key("60"), one_key("90")};
}

// The base tree with slot `slot` of node `node` linking to `child`.
std::vector<node_desc> relinked(std::int32_t node, int slot, std::int32_t child) {
  std::vector<node_desc> nodes = base_tree();
  auto& links = nodes[static_cast<std::size_t>(node)].links;
  for (auto& [s, c] : links) {
    if (s == slot) c = child;
  }
  if (links.size() <= static_cast<std::size_t>(slot)) links.emplace_back(slot, child);
  return nodes;
}

const std::int64_t NODE_BYTES = static_cast<std::int64_t>(NODE_SIZE);

std::vector<link_case> cases() {
  return {
      {"negative_at_the_root_s_child", relinked(0, 1, -5), {{"negative_index", 0, 1}}, {0, 1, 3, 4}, "80"},
      {"negative_deeper", relinked(2, 0, -7), {{"negative_index", 2, 0}}, {0, 1, 2, 3, 4, 6}, "60"},
      {"one_past_the_end", relinked(0, 1, 7), {{"past_end", 0, 1}}, {0, 1, 3, 4}, "80"},
      {"far_past_the_end", relinked(1, 1, 1000000), {{"past_end", 1, 1}}, {0, 1, 2, 3, 5, 6}, "30"},
      {"truncated_last_node", base_tree(), {{"truncated", 2, 1}}, {0, 1, 2, 3, 4, 5}, "90", 6 * NODE_BYTES + 700},
      {"cycle_to_the_root", relinked(2, 1, 0), {{"cycle", 2, 1}}, {0, 1, 2, 3, 4, 5}, "90"},
      // Node 4, a leaf, links back to its parent: the search for 25 goes there.
      {"cycle_to_a_middle_node", relinked(4, 0, 1), {{"cycle", 4, 0}}, {0, 1, 2, 3, 4, 5, 6}, "25"},
      {"second_link_from_a_sibling", relinked(1, 1, 3), {{"reached_again", 1, 1}}, {0, 1, 2, 3, 5, 6}, "30"},
      {"second_link_from_a_cousin", relinked(2, 0, 4), {{"reached_again", 2, 0}}, {0, 1, 2, 3, 4, 6}, "60"},
      // Unreached nodes: node 1 links exactly one past the end, which is no
      // subtree; linking node 2 instead makes its subtree outgrow the tree.
      {"unreached_node_links_one_past_the_end",
       {one_key("10"), one_key("20", slots({3})), one_key("30")},
       {},
       {0},
       "20",
       -1,
       {}},
      {"unreached_node_links_an_unreached_node",
       {one_key("10"), one_key("20", slots({2})), one_key("30")},
       {},
       {0},
       "20",
       -1,
       {1}},
  };
}

// The kind a refusal's text names.
std::string kind_of_text(const std::string& text) {
  static const std::pair<const char*, const char*> words[] = {
      {"negative index", "negative_index"},
      {"past the end", "past_end"},
      {"cut short", "truncated"},
      {"already on the path", "cycle"},
      {"reached a second time", "reached_again"},
  };
  for (const auto& [w, kind] : words) {
    if (text.rfind(w, 0) == 0) return kind;
  }
  return "";
}

// The refusals a tool reports on standard error, one a line: "tool: node 9:
// past the end of stu.bin, not followed (slot 1 of node 0)". Lines about
// the other tree of a diff ("btree-inspect: DIR: node ...") are not this one's.
findings stderr_refusals(const std::string& err) {
  static const std::regex line(R"(^(?:btree-inspect|trav): node -?\d+: (.*)\(slot (\d+) of node (\d+)\)$)");
  findings out;
  for (const std::string& l : lines_of(err)) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    std::string kind = kind_of_text(m[1]);
    if (!kind.empty()) out.insert({kind, std::stoi(m[3]), std::stoi(m[2])});
  }
  return out;
}

// The refusals of check --json: kind, parent and slot in fields; the three
// kinds of a link outside the file told apart by the message.
findings check_refusals(const std::string& json) {
  static const std::regex problem(
      R"re(\{"kind":"(\w+)","node":-?\d+,"parent":(-?\d+),"slot":(-?\d+),[^{}]*"message":"node -?\d+: ([^"]*)")re");
  findings out;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), problem); it != std::sregex_iterator(); ++it) {
    std::string kind = (*it)[1];
    if (kind != "link_outside" && kind != "cycle" && kind != "reached_again") continue;
    out.insert({kind_of_text((*it)[4]), std::stoi((*it)[2]), std::stoi((*it)[3])});
  }
  return out;
}

// The refusals the page's data lists for its search: [parent, slot, text].
findings page_refusals(const std::string& html) {
  findings out;
  std::size_t at = html.find("\"refused\":[");
  if (at == std::string::npos) return out;
  std::string rest = html.substr(at, html.find("]]", at) + 2 - at);
  static const std::regex entry(R"re(\[(-?\d+),(-?\d+),"node -?\d+: ([^"]*)"\])re");
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), entry); it != std::sregex_iterator(); ++it) {
    out.insert({kind_of_text((*it)[3]), std::stoi((*it)[1]), std::stoi((*it)[2])});
  }
  return out;
}

std::set<std::int32_t> matches(const std::string& text, const std::regex& re) {
  std::set<std::int32_t> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    out.insert(std::stoi((*it)[1]));
  }
  return out;
}

std::uint64_t json_number(const std::string& json, const std::string& name) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(json, m, std::regex("\"" + name + "\":(\\d+)"))) << name << " in " << json;
  return m.empty() ? 0 : std::stoull(m[1]);
}

// The nodes whose keys a listing shows, each node holding one key of its own.
std::set<std::int32_t> nodes_of_keys(const std::vector<std::string>& keys, const std::vector<node_desc>& nodes) {
  std::set<std::int32_t> out;
  for (const std::string& k : keys) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].keys.size() == 1 && nodes[i].keys[0] == k) out.insert(static_cast<std::int32_t>(i));
    }
  }
  return out;
}

findings without_second_links(const findings& f) {
  findings out;
  for (const finding& x : f) {
    if (std::get<0>(x) != "reached_again") out.insert(x);
  }
  return out;
}

class link_damage : public ::testing::TestWithParam<link_case> {
 protected:
  void SetUp() override {
    const link_case& c = GetParam();
    dir_.write_tree(0, c.nodes);
    if (c.cut >= 0) {
      ASSERT_EQ(::truncate(dir_.file(NODE_FILE).c_str(), c.cut), 0);
    }
  }
  run_result run(std::vector<std::string> args) {
    run_result r = inspect(dir_, std::move(args));
    EXPECT_EQ(r.signal, 0) << r.err;
    return r;
  }
  temp_dir dir_;
};

TEST_P(link_damage, check_names_each_refused_link_and_counts_the_nodes_reached) {
  const link_case& c = GetParam();
  run_result r = run({"check", "--json", "--min-keys", "0"});
  EXPECT_EQ(check_refusals(r.out), c.refused) << r.out;
  EXPECT_EQ(json_number(r.out, "nodes_reached"), c.reached.size());
  EXPECT_EQ(json_number(r.out, "nodes_unreached"), c.nodes.size() - c.reached.size() - (c.cut >= 0 ? 1 : 0));
  std::set<std::int32_t> lost = matches(r.out, std::regex(R"re("kind":"lost_root","node":(\d+))re"));
  EXPECT_EQ(lost, c.lost_roots) << r.out;
}

TEST_P(link_damage, tree_keys_and_dot_refuse_the_same_links_and_show_the_nodes_reached) {
  const link_case& c = GetParam();
  run_result tree = run({"tree", "--min-keys", "0"});
  EXPECT_EQ(stderr_refusals(tree.err), c.refused) << tree.err;
  EXPECT_EQ(matches(tree.out, std::regex(R"(node (\d+) \()")), c.reached) << tree.out;

  run_result keys = run({"keys"});
  EXPECT_EQ(stderr_refusals(keys.err), c.refused) << keys.err;
  EXPECT_EQ(nodes_of_keys(lines_of(keys.out), c.nodes), c.reached) << keys.out;

  run_result dot = run({"dot", "--min-keys", "0"});
  EXPECT_EQ(stderr_refusals(dot.err), c.refused) << dot.err;
  EXPECT_EQ(matches(dot.out, std::regex(R"(\n  n(\d+) \[)")), c.reached) << dot.out;
}

TEST_P(link_damage, the_page_lists_the_refused_links_for_its_search) {
  const link_case& c = GetParam();
  run_result r = run({"html", "--min-keys", "0"});
  EXPECT_EQ(stderr_refusals(r.err), c.refused) << r.err;
  EXPECT_EQ(page_refusals(r.out), c.refused);
  std::size_t data = r.out.find("id=\"tree-data\"");
  ASSERT_NE(data, std::string::npos);
  std::string nodes = r.out.substr(data, r.out.find("\"problems\"", data) - data);
  EXPECT_EQ(matches(nodes, std::regex(R"(\[(\d+),-?\d+,\[)")), c.reached) << nodes;
}

// The dump follows every link as the textbook walk does: a second link is
// walked again, not refused; every other refusal is the same.
TEST_P(link_damage, dump_and_trav_refuse_the_same_links_but_walk_a_second_link_again) {
  const link_case& c = GetParam();
  for (const run_result& r : {run({"dump"}), run_program(TRAV, dir_.path(), run_options{})}) {
    EXPECT_EQ(stderr_refusals(r.err), without_second_links(c.refused)) << r.err;
    static const std::regex roll(R"(roll number : (\S+))");
    std::vector<std::string> keys;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), roll); it != std::sregex_iterator(); ++it) {
      keys.push_back((*it)[1]);
    }
    EXPECT_EQ(nodes_of_keys(keys, c.nodes), c.reached) << r.out;
  }
}

TEST_P(link_damage, find_stops_at_the_refused_link_on_its_path) {
  const link_case& c = GetParam();
  run_result r = run({"find", c.probe});
  // A search follows one path: a second link to a node is no damage on it.
  findings on_path = without_second_links(c.refused);
  EXPECT_EQ(stderr_refusals(r.err), on_path) << r.err;
  for (const auto& [kind, parent, slot] : on_path) {
    EXPECT_NE(r.out.find("not found: the search ends at node " + std::to_string(parent) + ", slot " +
                         std::to_string(slot) + ", whose link is damaged"),
              std::string::npos)
        << r.out;
  }
  if (on_path.empty()) {
    EXPECT_EQ(r.out.find("whose link is damaged"), std::string::npos) << r.out;
  }
}

// dot --find draws the search path and its nodes' other children: it stops
// where find does, and draws each node once, a second link to one dashed.
TEST_P(link_damage, dot_of_a_search_stops_where_find_does_and_draws_each_node_once) {
  const link_case& c = GetParam();
  run_result r = run({"dot", "--min-keys", "0", "--find", c.probe});
  EXPECT_EQ(without_second_links(stderr_refusals(r.err)), without_second_links(c.refused)) << r.err;
  std::map<std::int32_t, int> declared;
  static const std::regex box(R"(\n  n(\d+) \[)");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), box); it != std::sregex_iterator(); ++it) {
    ++declared[std::stoi((*it)[1])];
  }
  for (const auto& [node, times] : declared) EXPECT_EQ(times, 1) << "node " << node << " in " << r.out;
  // A refused link ends in a box that says why, or dashed at a node drawn.
  for (const auto& [kind, parent, slot] : without_second_links(c.refused)) {
    std::string p = std::to_string(parent), s = std::to_string(slot);
    std::string text = "bad_";
    text += p;
    text += "_";
    text += s;
    text += " \\[|n";
    text += p;
    text += "(:g";
    text += s;
    text += ":s)? -> n\\d+ \\[style=dashed";
    std::regex refused(text);
    EXPECT_TRUE(std::regex_search(r.out, refused)) << kind << " in " << r.out;
  }
}

TEST_P(link_damage, diff_and_recover_refuse_the_same_links_and_reach_the_same_nodes) {
  const link_case& c = GetParam();
  run_result diff = run({"diff", "."});
  EXPECT_EQ(stderr_refusals(diff.err), c.refused) << diff.err;
  std::uint64_t here = 0;
  static const std::regex level(R"(level \d+: (\d+) nodes?,)");
  for (const std::string& l : lines_of(diff.out)) {
    std::smatch m;
    if (std::regex_search(l, m, level)) here += std::stoull(m[1]);
  }
  EXPECT_EQ(here, c.reached.size()) << diff.out;

  temp_dir out;
  run_result rec = run({"recover", "--json", out.path() + "/t"});
  EXPECT_EQ(stderr_refusals(rec.err), c.refused) << rec.err;
  EXPECT_EQ(json_number(rec.out, "nodes_reached"), c.reached.size());
  for (const char* kind : {"negative_index", "past_end", "truncated", "cycle", "reached_again"}) {
    std::uint64_t want = 0;
    for (const finding& f : c.refused) want += std::get<0>(f) == kind;
    EXPECT_EQ(json_number(rec.out, kind), want) << kind << " in " << rec.out;
  }
}

// The refusals named with a prefix: the other tree's, in a picture's
// tooltips and page data ("...link is not followed: node 0: ... (slot 1 of
// node 2)"), or diff's lines about the tree in DIR ("btree-inspect: DIR:
// node 0: ...").
findings prefixed_refusals(const std::string& text, const std::string& prefix) {
  std::string literal;
  for (char ch : prefix) {
    if (std::string_view("\\^$.|?*+()[]{}").find(ch) != std::string_view::npos) literal += '\\';
    literal += ch;
  }
  std::regex entry(literal + R"(node -?\d+: ([^"\n]*)\(slot (\d+) of node (\d+)\))");
  findings out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it) {
    out.insert({kind_of_text((*it)[1]), std::stoi((*it)[3]), std::stoi((*it)[2])});
  }
  return out;
}

// The damaged tree as the other tree of a comparison with the sound base
// tree: each place the base fills and the other's walk does not follow is
// only here, named as check names the link there.
TEST_P(link_damage, a_comparison_names_the_other_tree_s_refused_links_as_check_does) {
  const link_case& c = GetParam();
  // The base tree's leaves (3 to 6) hold no places below them.
  findings in_reach;
  for (const finding& f : c.refused) {
    if (std::get<1>(f) <= 2) in_reach.insert(f);
  }
  temp_dir here;
  here.write_tree(0, base_tree());
  std::string other = dir_.path();
  run_result dot = inspect(here, {"dot", "--diff", other});
  EXPECT_EQ(prefixed_refusals(dot.out, "only here: the other tree's link is not followed: "), in_reach) << dot.out;
  run_result page = inspect(here, {"html", "--diff", other});
  EXPECT_EQ(prefixed_refusals(page.out, "\"only_here\",\""), in_reach);
  run_result diff = inspect(here, {"diff", other});
  findings named = prefixed_refusals(diff.err, "btree-inspect: " + other + ": ");
  EXPECT_EQ(named, c.refused) << diff.err;
  for (const run_result* r : {&dot, &page, &diff}) EXPECT_EQ(r->signal, 0) << r->err;
}

// dot --find: where a sibling of the search path's node links to that
// node too, the later of the two slots is the second link, as check says.
TEST(link_damage_on_a_search, a_second_link_to_the_path_s_node_is_named_at_the_later_slot) {
  const struct {
    const char* name;
    std::vector<node_desc> nodes;
    std::string probe;
  } cases[] = {
      // Node 1's slots 0 and 1 both link node 3; the search takes slot 1.
      {"the_path_takes_the_later_slot", relinked(1, 1, 3), "30"},
      // Both link node 4; the search takes slot 0.
      {"the_path_takes_the_earlier_slot", relinked(1, 0, 4), "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    dir.write_tree(0, c.nodes);
    run_result check = inspect(dir, {"check", "--json", "--min-keys", "0"});
    ASSERT_EQ(check_refusals(check.out), (findings{{"reached_again", 1, 1}})) << check.out;
    run_result dot = inspect(dir, {"dot", "--min-keys", "0", "--find", c.probe});
    EXPECT_EQ(stderr_refusals(dot.err), check_refusals(check.out)) << dot.err;
    // Slot 1's edge is the dashed one, slot 0's a plain edge to the same node.
    std::int32_t shared = c.nodes[1].links[0].second;
    std::string node = "n" + std::to_string(shared);
    EXPECT_TRUE(std::regex_search(dot.out, std::regex("n1:g1:s -> " + node + "[^\n]*style=dashed"))) << dot.out;
    EXPECT_TRUE(std::regex_search(dot.out, std::regex("n1:g0:s -> " + node + "(:n)?( \\[(?![^\n]*dashed)[^\n]*)?;\n")))
        << dot.out;
  }
}

INSTANTIATE_TEST_SUITE_P(each_kind, link_damage, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<link_case>& i) { return std::string(i.param.name); });

}  // namespace
