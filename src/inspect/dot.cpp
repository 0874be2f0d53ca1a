// dot: the tree as a Graphviz graph drawn as in a textbook: each node a
// row of keys with a port in every gap, each child edge leaving from the
// gap of its slot. Large trees are cut breadth-first, so the top levels
// always show; nodes with a problem of check are outlined in red.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "check_problems.h"
#include "commands.h"
#include "escape.h"
#include "traverse.h"

namespace {

constexpr std::uint64_t DEFAULT_MAX_NODES = 500;
constexpr int LEAF_ROW = 5;  // keys a row of a leaf

std::string node_id(std::int32_t index) { return "n" + std::to_string(index); }

// Nodes per depth, and where --around's node stands.
struct survey {
  std::vector<std::uint64_t> per_depth;
  std::int32_t around = NO_NODE;
  std::vector<std::int32_t> around_path;  // from the root to it, slots included below
  std::vector<int> around_slots;
  bool around_found = false;
  walk_step on_node(const btree_node&, const node_place& place) {
    if (per_depth.size() <= place.depth) per_depth.resize(place.depth + 1);
    ++per_depth[place.depth];
    if (place.index == around && !around_found) {
      around_found = true;
      for (std::uint32_t i = 0; i < place.depth; ++i) around_path.push_back(place.ancestors[i].index);
      for (std::uint32_t i = 1; i <= place.depth; ++i) {
        around_slots.push_back(i < place.depth ? int{place.ancestors[i].slot} : place.slot);
      }
    }
    return walk_step::go_on;
  }
  walk_step on_damage(const damage&) { return walk_step::go_on; }
};

// The search path of --find: node -> the slot it goes down (-1: it ends there).
struct search_path {
  const std::string& target;
  std::map<std::int32_t, int> steps;
  std::int32_t found = NO_NODE;
  std::int32_t want_parent = NO_NODE;
  int want_slot = -1;
  walk_step on_node(const btree_node& node, const node_place& place) {
    auto [hit, i] = search_node(node, target, key_order::numeric);
    if (hit) {
      steps[place.index] = -1;
      found = place.index;
      return walk_step::stop;
    }
    steps[place.index] = i;
    want_parent = place.index;
    want_slot = i;
    return walk_step::go_on;
  }
  bool follows(std::int32_t parent, int slot, std::int32_t) const { return parent == want_parent && slot == want_slot; }
  walk_step on_damage(const damage&) { return walk_step::go_on; }
};

struct dot_printer {
  output_sink& out;
  damage_log log;
  std::uint32_t full_depth;      // levels 0..full_depth drawn whole
  std::uint64_t partial_quota;   // then this many nodes of the next level
  const std::map<std::int32_t, std::string>& problems;
  const std::map<std::int32_t, int>& search;
  const survey& around;          // around_found: only its path and subtree
  std::uint64_t drawn = 0;
  std::string text;

  bool on_around_path(const node_place& place) const {
    if (!around.around_found) return true;
    std::size_t d = around.around_path.size();
    if (place.depth <= d) {
      // Above the node: only the path itself.
      if (place.depth == 0) return true;
      return place.ancestors[place.depth - 1].index == (place.depth - 1 < d ? around.around_path[place.depth - 1] : -2) &&
             place.slot == around.around_slots[place.depth - 1];
    }
    return place.ancestors[d].index == around.around;
  }

  bool follows(std::int32_t parent, int slot, std::int32_t child) const {
    (void)child;
    if (!around.around_found) return true;
    for (std::size_t i = 0; i < around.around_path.size(); ++i) {
      if (around.around_path[i] == parent) return around.around_slots[i] == slot;
    }
    return true;
  }

  walk_step on_node(const btree_node& node, const node_place& place) {
    std::uint32_t depth = place.depth;
    if (depth > full_depth) {
      if (partial_quota == 0) return walk_step::skip_children;
      --partial_quota;
    }
    ++drawn;
    int shown = shown_key_count(node);
    auto problem = problems.find(place.index);
    auto step = search.find(place.index);
    text = "  " + node_id(place.index) + " [label=<<TABLE BORDER=\"0\" CELLBORDER=\"1\" CELLSPACING=\"0\" CELLPADDING=\"4\"";
    if (problem != problems.end()) text += " COLOR=\"red\"";
    int links = 0;
    for (std::int32_t c : node.children) links += c != NO_NODE;
    // A leaf has no edges to leave from its gaps: its keys wrap, so that a
    // level of full leaves stays as wide as a page.
    int per_row = links == 0 ? LEAF_ROW : shown;
    int columns = links == 0 ? std::max(1, std::min(shown, per_row)) : 2 * shown + 1;
    text += "><TR><TD BORDER=\"0\" COLSPAN=\"" + std::to_string(columns) +
            "\"><FONT POINT-SIZE=\"8\" COLOR=\"gray30\">node " + std::to_string(place.index) + "</FONT></TD></TR><TR>";
    auto key_cell = [&](int i) {
      text += "<TD";
      if (step != search.end() && step->second == -1 && search_key_at(node, i)) text += " BGCOLOR=\"gold\"";
      text += ">";
      append_html_text(text, roll_number(node, i));
      text += "</TD>";
    };
    if (links == 0) {
      if (shown == 0) text += "<TD> </TD>";
      for (int i = 0; i < shown; ++i) {
        if (i > 0 && i % per_row == 0) text += "</TR><TR>";
        key_cell(i);
      }
    } else {
      for (int i = 0; i <= shown; ++i) {
        text += "<TD PORT=\"g" + std::to_string(i) + "\" WIDTH=\"6\"";
        if (step != search.end() && step->second == i) text += " BGCOLOR=\"gold\"";
        text += "></TD>";
        if (i < shown) key_cell(i);
      }
    }
    text += "</TR></TABLE>>";
    if (problem != problems.end()) {
      text += ", tooltip=\"";
      append_dot_string(text, problem->second);
      text += "\"";
    }
    if (step != search.end()) text += ", penwidth=2";
    text += "];\n";
    if (place.parent != NO_NODE) {
      text += "  " + node_id(place.parent) + ":g" + std::to_string(place.slot) + ":s -> " + node_id(place.index) + ":n";
      if (search.count(place.parent) && search.count(place.index)) text += " [color=goldenrod, penwidth=2.5]";
      text += ";\n";
    }
    bool cut_below = links > 0 && (depth >= full_depth && (depth > full_depth || partial_quota == 0));
    if (cut_below) {
      text += "  more_" + std::to_string(place.index) + " [shape=plaintext, fontcolor=gray40, label=\"" +
              count_of(static_cast<std::uint64_t>(links), "subtree", "subtrees") + " not drawn\"];\n  " +
              node_id(place.index) + " -> more_" + std::to_string(place.index) + " [style=dotted, color=gray60];\n";
    }
    out.append(text);
    if (!out.good()) return walk_step::output_failed;
    return depth > full_depth || cut_below ? walk_step::skip_children : walk_step::go_on;
  }

  const std::string* target = nullptr;
  bool search_key_at(const btree_node& node, int i) const {
    return target && compare_keys(key_order::numeric, stored_key(node, i), *target) == 0;
  }

  walk_step on_damage(const damage& d) {
    const node_place& p = d.place;
    std::string why;
    switch (d.kind) {
      case damage::key_count_too_large:
      case damage::unterminated:
        out.append("  " + node_id(p.index) + " [color=red];\n");
        return log.on_damage(d);
      case damage::cycle:
      case damage::reached_again:
        out.append("  " + node_id(p.parent) + ":g" + std::to_string(p.slot) + ":s -> " + node_id(p.index) +
                   " [style=dashed, color=red];\n");
        return log.on_damage(d);
      case damage::negative_index: why = "negative index"; break;
      case damage::past_end: why = "past the end"; break;
      case damage::truncated: why = "cut short"; break;
    }
    std::string bad = p.parent == NO_NODE ? "bad_root" : "bad_" + std::to_string(p.parent) + "_" + std::to_string(p.slot);
    out.append("  " + bad + " [shape=plaintext, fontcolor=red, label=\"node " + std::to_string(p.index) + "\\n" + why +
               "\"];\n");
    if (p.parent != NO_NODE) {
      out.append("  " + node_id(p.parent) + ":g" + std::to_string(p.slot) + ":s -> " + bad +
                 " [style=dashed, color=red];\n");
    }
    return log.on_damage(d);
  }
};

}  // namespace

int run_dot(command_context& c) {
  std::optional<std::int32_t> root = start_node(c);
  if (!root) return EXIT_FAILED;
  const command_options& o = c.options;
  // First what is there: the levels, --around's node, check's problems and
  // the search path; only then the graph, so that a read that fails leaves
  // nothing on standard output.
  survey levels;
  if (o.around) levels.around = *o.around;
  walk_outcome first = traverse(c.source, *root, levels, ONCE);
  if (first.kind == walk_outcome::read_failed) return finish_run(c.report, first, 0);
  if (o.around && !levels.around_found) {
    c.report.message("dot: node " + std::to_string(*o.around) + " is not reached from the root");
    return EXIT_FAILED;
  }
  std::map<std::int32_t, std::string> marks;
  // Problems enough to mark what is drawn, in a bounded memory.
  std::uint64_t wanted = std::min<std::uint64_t>(4 * o.max_nodes.value_or(DEFAULT_MAX_NODES), 20000);
  if (std::optional<tree_verdict> verdict = check_tree(c, *root, wanted)) {
    for (const problem& p : verdict->problems) {
      if (p.kind == LINK_OUTSIDE || p.kind == CYCLE || p.kind == REACHED_AGAIN || p.kind == LOST_ROOT) continue;
      std::string& m = marks[p.node];
      m += (m.empty() ? "" : "\n") + p.message;
    }
  } else {
    return EXIT_FAILED;
  }
  std::map<std::int32_t, int> search;
  if (o.find) {
    search_path s{*o.find, {}, NO_NODE, NO_NODE, -1};
    walk_outcome found = traverse(c.source, *root, s);
    if (found.kind == walk_outcome::read_failed) return finish_run(c.report, found, 0);
    search = std::move(s.steps);
  }

  // The cut: whole levels while they fit, then part of the next one.
  std::uint64_t max_nodes = o.max_nodes.value_or(DEFAULT_MAX_NODES);
  std::vector<std::uint64_t> per_depth = levels.per_depth;
  std::uint32_t top = levels.around_found ? static_cast<std::uint32_t>(levels.around_path.size()) : 0;
  if (levels.around_found) {
    // Above the node, one node a level; below it, its subtree's levels.
    survey below;
    walk_outcome surveyed = traverse(c.source, levels.around, below, ONCE);
    if (surveyed.kind == walk_outcome::read_failed) return finish_run(c.report, surveyed, 0);
    per_depth.assign(top, 1);
    per_depth.insert(per_depth.end(), below.per_depth.begin(), below.per_depth.end());
  }
  level_cut picked = cut_levels(per_depth, max_nodes, o.depth.value_or(UINT32_MAX));
  std::uint32_t full_depth = picked.full_depth;
  std::uint64_t quota = picked.quota;
  std::uint64_t total = picked.total;
  bool cut = picked.cut;

  output_sink& out = c.report.out();
  out.append(
      "digraph btree {\n"
      "  graph [ranksep=0.45, nodesep=0.12, splines=line, fontname=\"Helvetica\", fontsize=10, labelloc=b, labeljust=l,\n"
      "         label=\"node index above its keys; each edge leaves from the gap of its slot;\\lred outline: a "
      "problem of check (hover for it); dashed red: a damaged link; gold: the search path\\l\"];\n"
      "  node [shape=plaintext, fontname=\"Helvetica\", fontsize=11];\n"
      "  edge [arrowsize=0.5];\n");
  dot_printer p{out, damage_log(c.report), full_depth, quota, marks, search, levels, 0, {}};
  if (o.find) p.target = &*o.find;
  walk_outcome outcome = traverse(c.source, *root, p, ONCE);
  // A graph cut short by a failed read is left unclosed, so that nothing
  // takes it for the whole tree.
  if (outcome.kind == walk_outcome::read_failed) return finish_run(c.report, outcome, p.log.count);
  if (cut || p.drawn < total) {
    out.append("  cut [shape=note, fontsize=10, label=\"" + std::to_string(p.drawn) + " of " +
               count_of(total, "node", "nodes") + " drawn (--max-nodes " + std::to_string(max_nodes) +
               (o.depth ? ", --depth " + std::to_string(*o.depth) : std::string()) +
               "): the top levels first; --around NODE or --root N shows a subtree\"];\n");
  }
  out.append("}\n");
  return finish_run(c.report, outcome, p.log.count);
}
