// dot: the tree as a Graphviz graph drawn as in a textbook, at a size that
// stays readable whatever the tree's: a B-tree of 20 links a node is too
// wide to draw every key of every node past two levels. Levels are read
// and drawn top down while they fit a width budget: in full (every key,
// each child edge leaving from the gap of its slot) where the whole level
// fits, else each node as one compact box (index, key count, first … last
// key), else as a small one (index and key count), and past the budget a
// "… N more" box per parent; the levels below one cut so are left out, and
// the legend says so and how to see them. --max-nodes given, the levels
// are drawn whole up to its count, however wide.
// --around and --find draw a path, each node's siblings compact. Only the
// nodes drawn are read, besides check's one walk for its marks and, with
// --diff, one walk of both trees to find the differences not drawn.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "check_problems.h"
#include "command_context.h"
#include "command_options.h"
#include "command_start.h"
#include "commands.h"
#include "count_text.h"
#include "tree_rules.h"
#include "difference_map.h"
#include "dot_text.h"
#include "level_walk.h"
#include "run_failure.h"
#include "tree_links.h"
#include "tree_pairing.h"
#include "traverse.h"

namespace {

// Sizes in pixels at 72 dpi, where a point is a pixel. The budget leaves
// room to 4,000 pixels for the estimate's error and the margins.
constexpr double WIDTH_BUDGET = 3600;
// A path's estimate adds up the error of every gap it hangs from: more room.
constexpr double PATH_BUDGET = 3300;
constexpr double KEY_POINTS = 11;   // key text, never scaled
constexpr double SMALL_POINTS = 8;  // node indices and counts
constexpr double CELL_PADDING = 10; // cellpadding 4 each side and the borders
constexpr double GAP_WIDTH = 8;     // a gap cell, where a child edge leaves
constexpr double NODE_SEPARATION = 9;
constexpr double MORE_WIDTH = 90;   // a "… N more" box
constexpr double BAD_WIDTH = 90;    // a damaged link's box
constexpr std::size_t KEY_COLUMNS = 24;      // a key in a full node, then cut with …
constexpr std::size_t COMPACT_COLUMNS = 14;  // the first and last key of a compact box
constexpr int LEAF_ROW = 5;                  // keys a row of a leaf: a leaf has no gaps to keep
constexpr std::uint32_t DEFAULT_LEVELS = 24; // levels drawn unless --depth: a chain stays short
constexpr std::uint64_t DEFAULT_MAX_NODES = 500;
constexpr std::size_t PATH_HEAD = 3, PATH_TAIL = 12;  // the levels of a long path drawn
constexpr std::size_t PROBLEMS_IN_TOOLTIP = 5;
// The marks of a node that holds a difference or a problem below it.
const char DIFFERS_BELOW[] = "\u2260 below";
const char PROBLEM_BELOW[] = "! below";
constexpr std::size_t BELOW_COLUMNS = 7;

std::string node_id(std::int32_t index) { return "n" + std::to_string(index); }

double key_cell_width(const btree_node& node, int i) {
  return text_width(label_of(key_of(node, i), KEY_COLUMNS).columns, KEY_POINTS) + CELL_PADDING;
}

// What a node drawn in full takes across.
double full_width(const btree_node& node) {
  int shown = shown_key_count(node);
  bool leaf = std::all_of(std::begin(node.children), std::end(node.children), [](std::int32_t c) { return c == NO_NODE; });
  double w = 0;
  if (leaf) {
    for (int r = 0; r < shown; r += LEAF_ROW) {
      double row = 0;
      for (int i = r; i < std::min(shown, r + LEAF_ROW); ++i) row += key_cell_width(node, i);
      w = std::max(w, row);
    }
  } else {
    w = GAP_WIDTH * (shown + 1);
    for (int i = 0; i < shown; ++i) w += key_cell_width(node, i);
  }
  double index_line = text_width(5 + std::to_string(0).size() + 10, SMALL_POINTS);
  return std::max({w, index_line, 30.0});
}

// What a compact box of node `index` takes across at most, known before
// the node is read: its lines are "node N · 19 keys" and a cut key.
double compact_bound(std::int32_t index) {
  std::size_t index_line = 5 + std::to_string(index).size() + 12;
  return std::max(text_width(index_line, SMALL_POINTS), text_width(COMPACT_COLUMNS + 2, KEY_POINTS)) + 12;
}

// What a tiny box of node `index` takes across at most: its index over its
// key count ("19 keys"), and the words of its marks, at 8 points.
double tiny_bound(std::int32_t index, std::size_t mark_columns) {
  std::size_t columns = std::max({std::to_string(index).size(), std::size_t{7}, mark_columns});
  return text_width(columns, SMALL_POINTS) + 12;
}

bool is_leaf(const btree_node& node) {
  return std::all_of(std::begin(node.children), std::end(node.children), [](std::int32_t c) { return c == NO_NODE; });
}

// check's problems by node, and by every node on their paths, so that a
// box standing for nodes not drawn can say what lies below it.
struct problem_marks {
  std::map<std::int32_t, std::string> at;
  std::map<std::int32_t, std::uint32_t> kinds;  // of the problems at a node, as bits of problem_kind
  std::unordered_map<std::int32_t, std::vector<const problem*>> below;
  std::vector<problem> kept;

  // `named`: every node check names, however many problems it listed; a
  // node past the listing is marked with the kinds it is named for.
  void take(std::vector<problem> problems, const node_marks& named) {
    kept = std::move(problems);
    constexpr std::uint32_t LINK_KINDS = 1u << LINK_OUTSIDE | 1u << CYCLE | 1u << REACHED_AGAIN | 1u << LOST_ROOT;
    for (const auto& [node, kinds] : named) {
      if (!(kinds & ~LINK_KINDS)) continue;
      this->kinds[node] |= kinds & ~LINK_KINDS;
      std::string text;
      for (int k = 0; k < KIND_COUNT; ++k) {
        if ((kinds & ~LINK_KINDS) >> k & 1) text += (text.empty() ? "check names this node: " : ", ") + std::string(kind_name(static_cast<problem_kind>(k)));
      }
      at[node] = text;
    }
    // The listed problems' own words where check listed them.
    std::map<std::int32_t, bool> worded;
    for (const problem& p : kept) {
      if (p.kind == LINK_OUTSIDE || p.kind == CYCLE || p.kind == REACHED_AGAIN || p.kind == LOST_ROOT) continue;
      kinds[p.node] |= 1u << p.kind;
      std::string& m = at[p.node];
      if (!worded[p.node]) m.clear();
      worded[p.node] = true;
      m += (m.empty() ? "" : "\n") + p.message;
      for (std::int32_t n : p.path) {
        std::vector<const problem*>& v = below[n];
        if (v.empty() || v.back() != &p) v.push_back(&p);
      }
    }
  }
  // The kinds of the problems at `node` in short words ("order, shape"),
  // for the picture beside its red outline; empty for none.
  std::string words(std::int32_t node) const {
    auto it = kinds.find(node);
    if (it == kinds.end()) return "";
    std::string w;
    for (int k = 0; k < KIND_COUNT; ++k) {
      if (!(it->second >> k & 1)) continue;
      std::string name = kind_name(static_cast<problem_kind>(k));
      std::replace(name.begin(), name.end(), '_', ' ');
      w += (w.empty() ? "" : ", ") + name;
    }
    return w;
  }
  // Whether check lists a problem in the subtree of `node`, not at it.
  bool below_node(std::int32_t node) const {
    auto it = below.find(node);
    if (it == below.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [node](const problem* p) { return p->node != node; });
  }
  // The problems in the subtrees of `nodes`, as a tooltip; empty for none.
  std::string under(const std::vector<std::int32_t>& nodes) const {
    std::vector<const problem*> found;
    for (std::int32_t n : nodes) {
      auto it = below.find(n);
      if (it != below.end()) found.insert(found.end(), it->second.begin(), it->second.end());
    }
    if (found.empty()) return "";
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::string t = count_of(found.size(), "problem", "problems") + " of check below (of the first " +
                    std::to_string(kept.size()) + "):";
    for (std::size_t i = 0; i < found.size() && i < PROBLEMS_IN_TOOLTIP; ++i) t += "\n" + found[i]->message;
    if (found.size() > PROBLEMS_IN_TOOLTIP) t += "\n…";
    return t;
  }
};


// `text` as a double-quoted dot string for a tooltip or a label: Graphviz
// reads backslashes twice there (the string, then its escapes), so one
// shown takes four; a line feed is \n.
std::string dot_quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A key for a tooltip: its text as the label shows it, whole.
std::string tooltip_text(std::string_view key) { return shown_text(key); }

// A level too wide for compact boxes is drawn in tiny ones: the index and
// the key count, the keys in the tooltip.
enum class form { full, compact, tiny };

// Something drawn that edges can start from: a node (with gap ports where
// drawn in full with children) or a box.
struct drawn_node {
  std::string id;  // empty: nothing drawn
  bool ports = false;
  bool node = false;
  std::int32_t index = NO_NODE;  // for a node
  int last_port = -1;  // ports g0 to this one: a slot above the keys has none
};
const drawn_node NO_PARENT{};

// The search's marks on a node: the slot the search goes down, or the key
// it found.
struct search_mark {
  int slot = -1;
  int found_key = -1;
};

class dot_picture {
 public:
  dot_picture(const problem_marks& marks, std::uint64_t max_nodes, std::uint32_t depth_limit)
      : marks_(marks), left_(max_nodes), depth_limit_(depth_limit) {}

  std::string body;
  std::vector<std::string> left_out;  // what the legend says was left out
  bool any_compact = false, any_cut_key = false, any_tiny = false, any_below = false;

  // --max-nodes given: whole levels up to its count, however wide.
  void allow_wide(bool wide) { wide_ = wide; }
  // --diff: which nodes differ, drawn or not, and which hold one below.
  void set_differences(const difference_map* map) { differences_ = map; }
  std::unordered_map<std::int32_t, search_mark> search;

  std::uint64_t left() const { return left_; }

  // --diff: each node drawn is paired with the other tree's node in its
  // place, and marked where they differ. False once a read there failed.
  void compare_with(tree_pairing* pairing) { pairing_ = pairing; }
  bool pairing_good() const { return pairing_good_; }
  std::uint64_t differing = 0;
  // Pairs a node not drawn (on a path's middle), so that those below it are.
  void pair_only(const btree_node& n, std::int32_t index, std::int32_t parent, int slot) { pair(n, index, parent, slot); }
  bool drawn(std::int32_t index) const { return index >= 0 && drawn_set_.contains(index); }

  void edge(const drawn_node& from, int slot, const drawn_node& to, const std::string& attrs = "") {
    if (from.id.empty() || to.id.empty()) return;
    bool port = from.ports && slot >= 0 && slot <= from.last_port;
    body += "  " + from.id + (port ? ":g" + std::to_string(slot) + ":s" : from.ports ? ":s" : "") + " -> " + to.id +
            (to.node ? ":n" : "") + (attrs.empty() ? "" : " [" + attrs + "]") + ";\n";
  }

  // Node `index` drawn `how`, with its edge from `parent`.
  // A node of a path is kept in one column with the others (group).
  drawn_node node(const btree_node& n, std::int32_t index, form how, const drawn_node& parent, int slot,
                  const std::string& edge_attrs = "", bool on_path = false) {
    drawn_set_.insert(index);
    if (left_ > 0) --left_;
    pair(n, index, parent.index, slot);
    if (how == form::full) {
      full(n, index);
    } else if (how == form::compact) {
      compact(n, index);
    } else {
      tiny(n, index);
    }
    if (on_path) body.insert(body.size() - 3, ", group=path");
    drawn_node d{node_id(index), how == form::full && !is_leaf(n), true, index, shown_key_count(n)};
    edge(parent, slot, d, edge_attrs);
    return d;
  }

  // A link that cannot be followed: a dashed edge to the node it leads to
  // where that is drawn, else a box that says why.
  drawn_node damaged(std::int32_t child, damage::kind_t kind, const drawn_node& parent, std::int32_t parent_index,
                     int slot, std::int64_t value = 0) {
    if (drawn(child)) {
      edge(parent, slot, drawn_node{node_id(child), false, false}, "style=dashed, color=red");
      return {};
    }
    std::string why = kind == damage::negative_index ? "negative index"
                      : kind == damage::past_end     ? "past the end"
                      : kind == damage::truncated    ? "cut short (" + std::to_string(value) + " bytes)"
                                                     : "reached again";
    drawn_node bad{parent_index == NO_NODE ? "bad_root" : "bad_" + std::to_string(parent_index) + "_" + std::to_string(slot),
                   false, false};
    body += "  " + bad.id + " [shape=plaintext, fontcolor=red, label=\"node " + std::to_string(child) + "\\n" + why +
            "\"];\n";
    edge(parent, slot, bad, "style=dashed, color=red");
    return {};
  }

  // A box that stands for the links `hidden` of `parent`, not drawn.
  drawn_node more(const drawn_node& parent, int slot, const std::vector<std::int32_t>& hidden, const std::string& what) {
    if (hidden.empty() || parent.id.empty()) return {};
    drawn_node box{"more_" + std::to_string(box_count_++), false, false};
    std::string problems = marks_.under(hidden);
    std::uint64_t differ = 0;
    if (differences_) {
      for (std::int32_t h : hidden) differ += differences_->holds(h) ? 1 : 0;
    }
    std::string tooltip = problems;
    if (differ > 0) {
      tooltip += (tooltip.empty() ? "" : "\n") + count_of(differ, "node", "nodes") + " of these " +
                 (differ == 1 ? "differs" : "differ") + " from the other tree, or hold" + (differ == 1 ? "s" : "") +
                 " a node below that does";
    }
    std::string colour = !problems.empty() ? "color=red, fontcolor=red, penwidth=2"
                         : differ > 0      ? "color=darkorange3, fontcolor=darkorange3, penwidth=2"
                                           : "color=gray50, fontcolor=gray30";
    body += "  " + box.id + " [shape=box, style=\"dashed,rounded\", width=0, height=0, margin=\"0.06,0.03\", fontsize=9, " +
            colour + ", label=" +
            dot_quoted("\u2026 " + std::to_string(hidden.size()) + " " + what +
                       (problems.empty() ? "" : "\n(problems below)") +
                       (differ == 0 ? "" : "\n(" + std::to_string(differ) + " \u2260)")) +
            (tooltip.empty() ? "" : ", tooltip=" + dot_quoted(tooltip)) + "];\n";
    edge(parent, slot, box, "style=dotted, color=gray50");
    return box;
  }

  // A box on a path for the levels of it not drawn.
  // `last` is the last node of the path it stands for.
  drawn_node levels_box(const drawn_node& parent, int slot, std::size_t count, std::int32_t last) {
    drawn_node box{"path_" + std::to_string(box_count_++), false, false, last};
    body += "  " + box.id + " [shape=box, style=\"dashed,rounded\", width=0, height=0, fontsize=9, color=gray50, " +
            "fontcolor=gray30, label=\"\u2026 " + count_of(count, "level", "levels") + " of the path\"];\n";
    edge(parent, slot, box, "style=dotted, color=goldenrod, penwidth=2");
    return box;
  }

  // Draws the levels of `walk` below `level` (the entries its links come
  // from), from `depth` down, while they fit. False where a read failed.
  bool levels(level_walk& walk, std::vector<drawn_node> level, std::uint32_t depth, double budget = WIDTH_BUDGET) {
    while (!walk.links().empty()) {
      const std::vector<level_link> links = walk.links();
      if (depth > depth_limit_ || left_ == 0) {
        not_drawn(links, level, "levels from " + std::to_string(depth) + " down not drawn (" +
                                    count_of(links.size(), "node", "nodes") + " at level " + std::to_string(depth) +
                                    ", " + (depth > depth_limit_ ? "--depth" : "--max-nodes") + ")");
        return true;
      }
      if (!whole_level_fits(links, budget)) return level_in_groups(walk, links, level, depth, budget);
      if (!whole_level(walk, links, level, budget)) return false;
      ++depth;
    }
    return true;
  }

 private:
  // The nodes of a parent on a level too wide to draw whole: `shown` of
  // its `count` links drawn, from `first` on, the rest in a box.
  struct group {
    std::size_t first, count, shown;
  };

  static const drawn_node& parent_in(const std::vector<drawn_node>& level, const level_link& l) {
    return l.from == NO_ENTRY ? NO_PARENT : level[l.from];
  }

  // Whether the level of `links` can be drawn whole, at the smallest.
  bool whole_level_fits(const std::vector<level_link>& links, double budget) const {
    double as_tiny = 0;
    for (const level_link& l : links) as_tiny += tiny_bound(l.child, mark_columns(l.child)) + NODE_SEPARATION;
    return links.size() <= left_ && (wide_ || as_tiny <= budget);
  }

  // The whole level: read it, then draw it in full where that fits, else
  // compact, else tiny (or compact, --max-nodes given). `level` becomes
  // the nodes drawn. False where a read failed.
  bool whole_level(level_walk& walk, const std::vector<level_link>& links, std::vector<drawn_node>& level,
                   double budget) {
    std::size_t n = links.size();
    double as_compact = 0;
    for (const level_link& l : links) as_compact += compact_bound(l.child) + NODE_SEPARATION;
    std::vector<std::optional<btree_node>> nodes(n);
    std::vector<level_walk::result> results(n);
    double as_full = 0;
    bool ok = walk.follow_all([&](std::uint32_t entry, const level_link&, const level_walk::result& r) {
      results[entry] = r;
      if (r.node) nodes[entry] = *r.node;
      as_full += (r.node ? full_width(*r.node) : BAD_WIDTH) + NODE_SEPARATION;
    });
    if (!ok) return false;
    form how = as_full <= budget                 ? form::full
               : as_compact <= budget || wide_ ? form::compact
                                               : form::tiny;
    std::vector<drawn_node> next(n);
    for (std::size_t i = 0; i < n; ++i) {
      const level_link& l = links[i];
      next[i] = nodes[i] ? node(*nodes[i], l.child, how, parent_in(level, l), l.slot)
                         : damaged(l.child, results[i].kind, parent_in(level, l), l.parent, l.slot);
    }
    level = std::move(next);
    return true;
  }

  // Too wide: as many compact nodes of each parent as fit, the rest
  // counted in a box beside them; nothing below. False where a read failed.
  bool level_in_groups(level_walk& walk, const std::vector<level_link>& links, const std::vector<drawn_node>& level,
                       std::uint32_t depth, double budget) {
    std::vector<group> groups;
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (groups.empty() || links[groups.back().first].from != links[i].from) groups.push_back({i, 0, 0});
      ++groups.back().count;
    }
    double width = static_cast<double>(groups.size()) * (MORE_WIDTH + NODE_SEPARATION);
    if (width > budget && !wide_) {
      not_drawn(links, level, "levels from " + std::to_string(depth) + " down not drawn (" +
                                  count_of(links.size(), "node", "nodes") + " at level " + std::to_string(depth) + ")");
      return true;
    }
    std::uint64_t room = left_;
    grow_groups(links, groups, width, room, budget);
    no_box_for_one(links, groups, width, room, budget);
    return draw_groups(walk, links, groups, level, depth, room == 0);
  }

  // Each group one node more in turn, while the width and --max-nodes
  // (`room`) allow.
  void grow_groups(const std::vector<level_link>& links, std::vector<group>& groups, double& width,
                   std::uint64_t& room, double budget) const {
    for (bool grew = true; grew && room > 0;) {
      grew = false;
      for (group& g : groups) {
        if (g.shown == g.count || room == 0) continue;
        double add = compact_bound(links[g.first + g.shown].child) + NODE_SEPARATION;
        if (g.shown + 1 == g.count) add -= MORE_WIDTH + NODE_SEPARATION;
        if (width + add > budget && !wide_) continue;
        width += add;
        ++g.shown;
        --room;
        grew = true;
      }
    }
  }

  // A box never stands for one node where the node itself would do: the
  // node is drawn where there is room for it, else one more is counted
  // with it.
  void no_box_for_one(const std::vector<level_link>& links, std::vector<group>& groups, double& width,
                      std::uint64_t& room, double budget) const {
    for (group& g : groups) {
      if (g.shown == 0 || g.count - g.shown != 1) continue;
      double add = compact_bound(links[g.first + g.shown].child) - MORE_WIDTH;
      if (room > 0 && (wide_ || width + add <= budget)) {
        width += add;
        ++g.shown;
        --room;
      } else {
        --g.shown;
        ++room;
        width -= compact_bound(links[g.first + g.shown].child) + NODE_SEPARATION;
      }
    }
  }

  // The groups' nodes read and drawn compact, each group's rest in a box;
  // `no_room`: --max-nodes is why. False where a read failed.
  bool draw_groups(level_walk& walk, const std::vector<level_link>& links, const std::vector<group>& groups,
                   const std::vector<drawn_node>& level, std::uint32_t depth, bool no_room) {
    std::size_t n = links.size();
    std::vector<std::uint32_t> chosen;
    std::uint64_t hidden_count = 0;
    for (const group& g : groups) {
      for (std::size_t k = 0; k < g.shown; ++k) chosen.push_back(static_cast<std::uint32_t>(g.first + k));
      hidden_count += g.count - g.shown;
    }
    std::vector<std::optional<btree_node>> nodes(chosen.size());
    std::vector<level_walk::result> results(chosen.size());
    bool ok = walk.follow(chosen, [&](std::uint32_t entry, const level_link&, const level_walk::result& r) {
      results[entry] = r;
      if (r.node) nodes[entry] = *r.node;
    });
    if (!ok) return false;
    std::size_t e = 0;
    std::vector<drawn_node> next;
    for (const group& g : groups) {
      const drawn_node& parent = parent_in(level, links[g.first]);
      for (std::size_t k = 0; k < g.shown; ++k, ++e) {
        const level_link& l = links[g.first + k];
        next.push_back(nodes[e] ? node(*nodes[e], l.child, form::compact, parent, l.slot)
                                : damaged(l.child, results[e].kind, parent, l.parent, l.slot));
      }
      std::vector<std::int32_t> hidden;
      for (std::size_t k = g.shown; k < g.count; ++k) hidden.push_back(links[g.first + k].child);
      more(parent, links[g.first + g.shown < n ? g.first + g.shown : g.first].slot, hidden,
           g.shown > 0 ? "more" : hidden.size() == 1 ? "child" : "children");
    }
    left_out.push_back("level " + std::to_string(depth) + ": " + std::to_string(hidden_count) + " of " +
                       count_of(n, "node", "nodes") + " in \u2026 boxes" + (no_room ? " (--max-nodes)" : ""));
    if (!walk.links().empty()) {
      not_drawn(walk.links(), next, "levels from " + std::to_string(depth + 1) + " down not drawn");
    }
    return true;
  }

 public:
  // The links `links` of the nodes of `level`, where the drawing stops:
  // one box a parent.
  void not_drawn(const std::vector<level_link>& links, const std::vector<drawn_node>& level, std::string why) {
    left_out.push_back(std::move(why));
    for (std::size_t i = 0; i < links.size();) {
      std::size_t j = i;
      std::vector<std::int32_t> hidden;
      while (j < links.size() && links[j].from == links[i].from) hidden.push_back(links[j++].child);
      if (links[i].from != NO_ENTRY) {
        more(level[links[i].from], links[i].slot, hidden, hidden.size() == 1 ? "subtree" : "subtrees");
      }
      i = j;
    }
  }

 private:
  void pair(const btree_node& n, std::int32_t index, std::int32_t parent, int slot) {
    if (!pairing_ || !pairing_good_) return;
    auto above = parent == NO_NODE ? pairs_.end() : pairs_.find(parent);
    if (parent != NO_NODE && above == pairs_.end()) return;
    node_pair p;
    if (above == pairs_.end()) {
      pairing_good_ = pairing_->pair_root(n, p);
    } else {
      const node_pair& a = above->second;
      const std::int32_t* links = a.kind != node_pair::only_here ? a.node.children : nullptr;
      pairing_good_ = pairing_->pair_child(a.there, links, slot, n, p);
    }
    if (p.kind != node_pair::same) ++differing;
    pairs_[index] = p;
  }
  // How node `index` compares with its pair: a colour and a tooltip line.
  const node_pair* pair_of(std::int32_t index) const {
    auto it = pairs_.find(index);
    return it == pairs_.end() || it->second.kind == node_pair::same ? nullptr : &it->second;
  }
  static std::string pair_text(const node_pair& p) {
    if (p.kind == node_pair::only_here && p.refused) {
      return "only here: the other tree's link is not followed: " + refusal_text(p);
    }
    if (p.kind == node_pair::only_here) return "only here: the other tree has no node in this place";
    std::string t = "differs from node " + std::to_string(p.there) + " there, which holds " +
                    count_of(static_cast<std::uint64_t>(shown_key_count(p.node)), "key", "keys") + ":";
    for (int i = 0; i < shown_key_count(p.node); ++i) t += " " + tooltip_text(key_of(p.node, i));
    return t;
  }
  static bool held_by(const btree_node& other, std::string_view key) {
    for (int i = 0; i < shown_key_count(other); ++i) {
      if (key_of(other, i) == key) return true;
    }
    return false;
  }

  // The marks beside a node's index, known before it is read: the kinds of
  // its problems (red, beside its red outline), and a difference or a
  // problem below it; with their lines for the tooltip.
  struct index_marks {
    std::string html, tooltip;
    std::size_t columns = 0;
  };
  index_marks marks_of(std::int32_t index) const {
    index_marks m;
    auto add = [&m](const char* colour, const std::string& text, std::size_t columns) {
      m.html += std::string(m.html.empty() ? "" : " ") + "<FONT POINT-SIZE=\"8\" COLOR=\"" + colour + "\">" + text +
                "</FONT>";
      m.columns += columns + 1;
    };
    auto line = [&m](const char* text) { m.tooltip += (m.tooltip.empty() ? "" : "\n") + std::string(text); };
    std::string words = marks_.words(index);
    if (!words.empty()) add("red", words, words.size());
    if (differences_ && differences_->below.contains(index)) {
      add("darkorange3", DIFFERS_BELOW, BELOW_COLUMNS);
      line("a node below this one differs from the other tree");
    }
    if (marks_.below_node(index)) {
      add("red", PROBLEM_BELOW, BELOW_COLUMNS);
      line("check finds a problem below this node");
    }
    return m;
  }
  std::size_t mark_columns(std::int32_t index) const { return marks_of(index).columns; }

  void full(const btree_node& n, std::int32_t index) {
    // Named, not bound: lambdas below capture them.
    box_facts facts = facts_of(n, index);
    const int shown = facts.shown;
    const std::string* problem = facts.problem;
    const node_pair* paired = facts.paired;
    const index_marks& m = facts.m;
    auto step = search.find(index);
    std::string tooltip = problem ? *problem : "";
    if (paired) tooltip += (tooltip.empty() ? "" : "\n") + pair_text(*paired);
    if (!m.tooltip.empty()) tooltip += (tooltip.empty() ? "" : "\n") + m.tooltip;
    body += "  " + node_id(index) + " [label=<<TABLE BORDER=\"0\" CELLBORDER=\"1\" CELLSPACING=\"0\" CELLPADDING=\"4\"";
    if (problem) body += " COLOR=\"red\"";
    if (paired) body += paired->kind == node_pair::differs ? " BGCOLOR=\"#ffe4c4\"" : " BGCOLOR=\"#eadcff\"";
    bool leaf = is_leaf(n);
    int columns = leaf ? std::max(1, std::min(shown, LEAF_ROW)) : 2 * shown + 1;
    body += "><TR><TD BORDER=\"0\" COLSPAN=\"" + std::to_string(columns) +
            "\"><FONT POINT-SIZE=\"8\" COLOR=\"gray30\">node " + std::to_string(index) +
            (paired ? paired->kind == node_pair::differs ? " \u2260 node " + std::to_string(paired->there) + " there" : " only here"
                    : "") +
            "</FONT>" + (m.html.empty() ? "" : " " + m.html) + "</TD></TR><TR>";
    auto key_cell = [&](int i) {
      label_text t = label_of(key_of(n, i), KEY_COLUMNS);
      body += "<TD";
      if (step != search.end() && step->second.found_key == i) {
        body += " BGCOLOR=\"gold\"";
      } else if (paired && paired->kind == node_pair::differs && !held_by(paired->node, key_of(n, i))) {
        body += " BGCOLOR=\"#ff9f6b\"";  // a key its pair does not hold
      } else if (paired) {
        body += " BGCOLOR=\"white\"";
      }
      body += ">" + t.html + "</TD>";
      if (t.cut) {
        any_cut_key = true;
        tooltip += (tooltip.empty() ? "" : "\n") + std::string("key ") + std::to_string(i) + ": " +
                   tooltip_text(key_of(n, i));
      }
    };
    if (leaf) {
      if (shown == 0) body += "<TD> </TD>";
      for (int i = 0; i < shown; ++i) {
        if (i > 0 && i % LEAF_ROW == 0) body += "</TR><TR>";
        key_cell(i);
      }
    } else {
      for (int i = 0; i <= shown; ++i) {
        body += "<TD PORT=\"g" + std::to_string(i) + "\" WIDTH=\"6\"";
        if (step != search.end() && step->second.slot == i) body += " BGCOLOR=\"gold\"";
        body += "></TD>";
        if (i < shown) key_cell(i);
      }
    }
    body += "</TR></TABLE>>";
    if (!tooltip.empty()) body += ", tooltip=" + dot_quoted(tooltip);
    if (step != search.end()) body += ", penwidth=2";
    body += "];\n";
  }

  // What a box says of its node besides its keys: check's
  // problem, the other tree's pair, the marks of the nodes it stands for.
  struct box_facts {
    int shown;
    const std::string* problem;  // none where check names no problem
    const node_pair* paired;
    index_marks m;
  };
  box_facts facts_of(const btree_node& n, std::int32_t index) {
    auto problem = marks_.at.find(index);
    box_facts f{shown_key_count(n), problem != marks_.at.end() ? &problem->second : nullptr, pair_of(index),
                marks_of(index)};
    any_below = any_below || !f.m.tooltip.empty();
    return f;
  }

  void compact(const btree_node& n, std::int32_t index) {
    any_compact = true;
    // Named, not bound: lambdas below capture them.
    box_facts facts = facts_of(n, index);
    const int shown = facts.shown;
    const std::string* problem = facts.problem;
    const node_pair* paired = facts.paired;
    const index_marks& m = facts.m;
    std::string tooltip = problem ? *problem : "";
    if (paired) tooltip += (tooltip.empty() ? "" : "\n") + pair_text(*paired);
    if (!m.tooltip.empty()) tooltip += (tooltip.empty() ? "" : "\n") + m.tooltip;
    std::string label = "<FONT POINT-SIZE=\"8\" COLOR=\"gray30\">node " + std::to_string(index) +
                        (paired ? paired->kind == node_pair::differs ? " \u2260" : " only here" : "") + " \u00b7 " +
                        count_of(static_cast<std::uint64_t>(shown), "key", "keys") + "</FONT>";
    auto key_line = [&](int i, const char* before, const char* which) {
      label_text t = label_of(key_of(n, i), COMPACT_COLUMNS);
      label += std::string("<BR/>") + before + t.html;
      if (t.cut) tooltip += (tooltip.empty() ? "" : "\n") + std::string(which) + ": " + tooltip_text(key_of(n, i));
    };
    if (shown > 0) key_line(0, "", "first key");
    if (shown > 1) key_line(shown - 1, "\u2026 ", "last key");
    if (!m.html.empty()) label += "<BR/>" + m.html;
    box(index, label, problem != nullptr, paired, tooltip);
  }

  // A node as its index and key count alone: the keys are in its tooltip.
  void tiny(const btree_node& n, std::int32_t index) {
    any_tiny = true;
    // Named, not bound: lambdas below capture them.
    box_facts facts = facts_of(n, index);
    const int shown = facts.shown;
    const std::string* problem = facts.problem;
    const node_pair* paired = facts.paired;
    const index_marks& m = facts.m;
    // The problem first, as on the other boxes; then the keys not drawn.
    std::string tooltip = problem ? *problem + "\n" : "";
    tooltip += "node " + std::to_string(index) + " \u00b7 " + count_of(static_cast<std::uint64_t>(shown), "key", "keys");
    if (shown > 0) tooltip += ": " + tooltip_text(key_of(n, 0));
    if (shown > 1) tooltip += " \u2026 " + tooltip_text(key_of(n, shown - 1));
    if (paired) tooltip += "\n" + pair_text(*paired);
    if (!m.tooltip.empty()) tooltip += "\n" + m.tooltip;
    std::string label = "<FONT POINT-SIZE=\"8\" COLOR=\"gray30\">" + std::to_string(index) + "<BR/>" +
                        count_of(static_cast<std::uint64_t>(shown), "key", "keys") + "</FONT>";
    if (!m.html.empty()) label += "<BR/>" + m.html;
    box(index, label, problem != nullptr, paired, tooltip);
  }

  // A rounded box: red where check names the node, filled where it differs.
  void box(std::int32_t index, const std::string& label, bool problem, const node_pair* paired,
           const std::string& tooltip) {
    body += "  " + node_id(index) + " [shape=box, style=rounded, width=0, height=0, margin=\"0.06,0.03\", label=<" +
            label + ">";
    if (problem) body += ", color=red, penwidth=2";
    if (paired) {
      body += paired->kind == node_pair::differs ? ", style=\"rounded,filled\", fillcolor=\"#ffe4c4\""
                                                 : ", style=\"rounded,filled\", fillcolor=\"#eadcff\"";
    }
    if (!tooltip.empty()) body += ", tooltip=" + dot_quoted(tooltip);
    body += "];\n";
  }

  tree_pairing* pairing_ = nullptr;
  const difference_map* differences_ = nullptr;
  bool wide_ = false;
  bool pairing_good_ = true;
  std::unordered_map<std::int32_t, node_pair> pairs_;
  const problem_marks& marks_;
  std::uint64_t left_;
  std::uint32_t depth_limit_;
  node_bitmap drawn_set_;
  std::size_t box_count_ = 0;
};

// Damage of a node itself, as the walk tells it.
void node_damage(damage_log& log, const node_faults& faults, const node_place& place) {
  (void)tell_faults(faults, place, [&log](const damage& d) {
    (void)log.on_damage(d);
    return true;
  });
}

// A path from the root: each node with the slot of its parent it hangs
// from, and where it ends. Only the nodes drawn of a long path (its first
// PATH_HEAD and last PATH_TAIL) are kept whole, unless `keep_all` (--diff
// pairs every node of it): a path a million nodes deep costs a few bytes a
// node, not the node.
struct tree_path {
  struct step {
    std::int32_t index;
    int slot;
    std::int32_t key_count;
    int terminated;  // keys with their NUL
    const btree_node& node() const { return whole ? *whole : ZERO; }
    std::unique_ptr<btree_node> whole;
  };
  static inline const btree_node ZERO{};
  bool keep_all = false;
  void push(std::int32_t index, int slot, const btree_node& n) {
    steps.push_back(step{index, slot, n.key_count, faults_of(n).terminated, std::make_unique<btree_node>(n)});
    std::size_t k = steps.size();
    // The step that just left the tail is one draw_path leaves out.
    if (!keep_all && k > PATH_HEAD + PATH_TAIL) steps[k - PATH_TAIL - 1].whole.reset();
  }
  std::vector<step> steps;
  int found_key = -1;                   // --find: the key found in the last node
  std::optional<std::int32_t> bad_link; // the last node's link that could not be followed
  int bad_slot = -1;
  damage::kind_t bad_kind = damage::past_end;
  std::int64_t bad_value = 0;
};

// The textbook search for `target` from `root`, reading each node once;
// it stops early at node `stop_at` (whose bytes are given). False where a
// read failed (`failure` set).
bool search_path(tree_source& source, std::int32_t root, std::string_view target, key_order order, damage_log& log,
                 tree_path& path, read_result& failure, std::int32_t stop_at = NO_NODE,
                 const btree_node* stop_node = nullptr) {
  std::int32_t at = root, parent = NO_NODE;
  int slot = -1;
  node_set on_path;
  while (true) {
    node_place place{at, parent, slot, static_cast<std::uint32_t>(path.steps.size()), nullptr};
    auto bad = [&](damage::kind_t kind, std::int64_t value) {
      path.bad_link = at;
      path.bad_slot = slot;
      path.bad_kind = kind;
      path.bad_value = value;
      (void)log.on_damage(damage{kind, place, value});
      return true;
    };
    if (auto why = refuse_before_read(
            at, [&on_path](std::int32_t i) { return on_path.contains(i); }, [](std::int32_t) { return false; })) {
      return bad(why->kind, why->value);
    }
    btree_node n{};
    if (at == stop_at && stop_node) {
      n = *stop_node;
    } else {
      read_result r = source.read_node(at, n);
      if (auto why = refuse_by_read(r)) return bad(why->kind, why->value);
      if (r.kind != read_result::ok) {
        failure = r;
        return false;
      }
    }
    on_path.insert(at);
    node_damage(log, faults_of(n), place);
    path.push(at, slot, n);
    if (at == stop_at) return true;
    auto [hit, i] = search_node(n, target, order);
    if (hit) {
      path.found_key = i;
      return true;
    }
    std::int32_t child = i < MAX_CHILDREN ? n.children[i] : NO_NODE;
    if (child == NO_NODE) return true;
    parent = at;
    slot = i;
    at = child;
  }
}

// The path to node `target` by a walk, where the search by its first key
// does not lead there (a damaged tree): indices and slots only.
struct path_finder {
  std::int32_t target;
  std::vector<std::pair<std::int32_t, int>> path;
  walk_step on_node(const btree_node&, const node_place& place) {
    if (place.index != target) return walk_step::go_on;
    for (std::uint32_t i = 0; i < place.depth; ++i) {
      path.emplace_back(place.ancestors[i].index, i == 0 ? -1 : int{place.ancestors[i].slot});
    }
    path.emplace_back(place.index, place.slot);
    return walk_step::stop;
  }
  walk_step on_damage(const damage&) { return walk_step::go_on; }
};

// Where the edge of slot `slot` leaves a node drawn in full, from its left.
double gap_x(const btree_node& node, int slot) {
  double x = GAP_WIDTH / 2;
  for (int i = 0; i < slot && i < shown_key_count(node); ++i) x += GAP_WIDTH + key_cell_width(node, i);
  return x;
}

// How a path lies across: dot keeps the path's edges straight (one group),
// so each node hangs right under the gap it comes from, and a path drawn
// in full drifts sideways. Each node's centre and width, nodes drawn
// compact from the top where the drift would not fit the width.
struct path_layout {
  std::vector<double> centre, width;
  std::vector<form> how;
  double left = 0;  // the window of PATH_BUDGET the drawing keeps to

  path_layout(const tree_path& path, const std::vector<bool>& shown) {
    std::size_t k = path.steps.size();
    how.assign(k, form::full);
    for (std::size_t top = 0;; ++top) {
      place(path, shown);
      double lo = 0, hi = 0;
      for (std::size_t i = 0; i < k; ++i) {
        if (!shown[i]) continue;
        lo = std::min(lo, centre[i] - width[i] / 2);
        hi = std::max(hi, centre[i] + width[i] / 2);
      }
      if (hi - lo <= PATH_BUDGET || top + 1 >= k) {
        left = (lo + hi) / 2 - PATH_BUDGET / 2;
        return;
      }
      if (shown[top]) how[top] = form::compact;
    }
  }
  void place(const tree_path& path, const std::vector<bool>& shown) {
    std::size_t k = path.steps.size();
    centre.assign(k, 0);
    width.assign(k, 0);
    for (std::size_t i = 0; i < k; ++i) {
      const btree_node& n = path.steps[i].node();
      width[i] = how[i] == form::full ? full_width(n) : compact_bound(path.steps[i].index);
      if (i + 1 == k) break;
      bool drifts = shown[i] && shown[i + 1] && how[i] == form::full && !is_leaf(n);
      centre[i + 1] = centre[i] + (drifts ? gap_x(n, path.steps[i + 1].slot) - width[i] / 2 : 0);
    }
  }
  // Room beside node i, to the left (side 0) or the right, in the window.
  double room(std::size_t i, int side) const {
    return side == 0 ? centre[i] - width[i] / 2 - left : left + PATH_BUDGET - (centre[i] + width[i] / 2);
  }
};

// The siblings drawn beside node `i` of `path`, slots lo to hi of its
// parent: those nearest the path first, as far as they fit beside it and
// --max-nodes allows; a box never stands for one sibling.
std::pair<int, int> sibling_window(const dot_picture& pic, const tree_path& path, std::size_t i,
                                   const path_layout& layout) {
  const btree_node& above = path.steps[i - 1].node();
  int slot = path.steps[i].slot;
  double used[2] = {MORE_WIDTH + NODE_SEPARATION, MORE_WIDTH + NODE_SEPARATION};
  int lo = slot;
  int hi = lo;
  std::uint64_t room = pic.left() > 0 ? pic.left() - 1 : 0;
  for (bool grew = true; grew && room > 0;) {
    grew = false;
    for (int side = 0; side < 2 && room > 0; ++side) {
      int next = side == 0 ? lo - 1 : hi + 1;
      while (next >= 0 && next < MAX_CHILDREN && above.children[next] == NO_NODE) next += side == 0 ? -1 : 1;
      if (next < 0 || next >= MAX_CHILDREN) continue;
      double add = compact_bound(above.children[next]) + NODE_SEPARATION;
      if (used[side] + add > layout.room(i, side)) continue;
      used[side] += add;
      (side == 0 ? lo : hi) = next;
      --room;
      grew = true;
    }
  }
  for (int side = 0; side < 2; ++side) {
    std::vector<int> beyond;
    for (int t = 0; t < MAX_CHILDREN; ++t) {
      if (above.children[t] == NO_NODE || t == slot) continue;
      if (side == 0 ? t < lo : t > hi) beyond.push_back(t);
    }
    if (beyond.size() == 1) (side == 0 ? lo : hi) = beyond[0];
  }
  return {lo, hi};
}

// The sibling in slot `t` beside node `i` of `path`, hanging from `from`:
// read and drawn compact, or its link refused and drawn so. False where a
// read failed.
bool draw_sibling(tree_source& source, dot_picture& pic, const tree_path& path, std::size_t i, int t,
                  const drawn_node& from, damage_log& log, read_result& failure) {
  std::int32_t parent = path.steps[i - 1].index;
  std::int32_t child = path.steps[i - 1].node().children[t];
  node_place place{child, parent, t, static_cast<std::uint32_t>(i), nullptr};
  auto refused = [&](const link_refusal& why) {
    (void)log.on_damage(damage{why.kind, place, why.value});
    pic.damaged(child, why.kind, from, parent, t, why.value);
    return true;
  };
  // The path down to this sibling's parent is the one drawn above it.
  auto on_path = [&path, i](std::int32_t c) {
    for (std::size_t a = 0; a < i; ++a) {
      if (path.steps[a].index == c) return true;
    }
    return false;
  };
  // A link to the path's own node at this level is a second link to it.
  std::int32_t own = path.steps[i].index;
  auto reached = [&pic, own](std::int32_t c) { return pic.drawn(c) || c == own; };
  if (auto why = refuse_before_read(child, on_path, reached)) return refused(*why);
  btree_node n{};
  read_result r = source.read_node(child, n);
  if (auto why = refuse_by_read(r)) return refused(*why);
  if (r.kind != read_result::ok) {
    failure = r;
    return false;
  }
  node_damage(log, faults_of(n), place);
  pic.node(n, child, form::compact, from, t);
  return true;
}

// Node `i` of `path` (not the first), drawn under `parent` with its
// siblings beside it, the rest counted in boxes; `parent` becomes it.
// False where a read failed.
bool draw_path_level(tree_source& source, dot_picture& pic, const tree_path& path, std::size_t i,
                     const path_layout& layout, const std::string& path_edge, damage_log& log, drawn_node& parent,
                     read_result& failure) {
  const tree_path::step& s = path.steps[i];
  const btree_node& above = path.steps[i - 1].node();
  auto [lo, hi] = sibling_window(pic, path, i, layout);
  std::vector<std::int32_t> hidden_left, hidden_right;
  for (int t = 0; t < MAX_CHILDREN; ++t) {
    std::int32_t child = above.children[t];
    if (child == NO_NODE || t == s.slot) continue;
    if (t < lo) hidden_left.push_back(child);
    if (t > hi) hidden_right.push_back(child);
  }
  drawn_node from = parent;
  int first_slot = 0;
  while (first_slot < MAX_CHILDREN && above.children[first_slot] == NO_NODE) ++first_slot;
  pic.more(from, first_slot, hidden_left, "more");
  // A sibling in an earlier slot linking to the path's own node is the
  // link a walk follows to it: the path's own is then the second.
  int earlier = -1;
  for (int t = 0; t < s.slot && earlier < 0; ++t) {
    if (above.children[t] == s.index && second_link_slot(t, s.slot) == s.slot) earlier = t;
  }
  for (int t = lo; t <= hi; ++t) {
    if (above.children[t] == NO_NODE || t == earlier) continue;
    if (t == s.slot && earlier >= 0) {
      node_place own{s.index, path.steps[i - 1].index, t, static_cast<std::uint32_t>(i), nullptr};
      (void)log.on_damage(damage{damage::reached_again, own});
      parent = pic.node(s.node(), s.index, layout.how[i], from, t, path_edge + ", style=dashed", true);
      if (earlier >= lo) pic.edge(from, earlier, parent);
    } else if (t == s.slot) {
      parent = pic.node(s.node(), s.index, layout.how[i], from, t, path_edge, true);
    } else if (!draw_sibling(source, pic, path, i, t, from, log, failure)) {
      return false;
    }
  }
  int last_slot = MAX_CHILDREN - 1;
  while (last_slot > 0 && above.children[last_slot] == NO_NODE) --last_slot;
  pic.more(from, last_slot, hidden_right, "more");
  if (!hidden_left.empty() || !hidden_right.empty()) {
    pic.left_out.push_back("level " + std::to_string(i) + ": " +
                           std::to_string(hidden_left.size() + hidden_right.size()) + " siblings in \u2026 boxes");
  }
  return true;
}

// Draws `path`: each node in full where the width allows, its siblings
// compact as far as they fit beside it, the rest counted; a long path's
// middle left out. `below` is the width left for what hangs under its last
// node.
bool draw_path(tree_source& source, dot_picture& pic, const tree_path& path, damage_log& log, bool gold,
               drawn_node& last, double& below, read_result& failure) {
  std::size_t k = path.steps.size();
  bool elide = k > PATH_HEAD + PATH_TAIL;
  std::vector<bool> shown(k, true);
  for (std::size_t i = 0; i < k; ++i) shown[i] = !(elide && i >= PATH_HEAD && i + PATH_TAIL < k);
  path_layout layout(path, shown);
  drawn_node parent = NO_PARENT;
  std::string path_edge = gold ? "color=goldenrod, penwidth=2.5" : "penwidth=2";
  pic.left_out.push_back(gold ? "the subtrees off the search path" : "the subtrees off the path to the node");
  for (std::size_t i = 0; i < k; ++i) {
    const tree_path::step& s = path.steps[i];
    if (!shown[i]) {
      pic.pair_only(s.node(), s.index, path.steps[i - 1].index, s.slot);
      if (i == PATH_HEAD) {
        parent = pic.levels_box(parent, s.slot, k - PATH_HEAD - PATH_TAIL, path.steps[k - PATH_TAIL - 1].index);
        pic.left_out.push_back("levels " + std::to_string(PATH_HEAD) + " to " + std::to_string(k - PATH_TAIL - 1) +
                               " of the path");
      }
    } else if (i == 0 || !shown[i - 1]) {
      parent = pic.node(s.node(), s.index, layout.how[i], parent, s.slot, path_edge, true);
    } else if (!draw_path_level(source, pic, path, i, layout, path_edge, log, parent, failure)) {
      return false;
    }
  }
  if (path.bad_link) {
    pic.damaged(*path.bad_link, path.bad_kind, parent, k ? path.steps[k - 1].index : NO_NODE, path.bad_slot,
                path.bad_value);
  }
  last = parent;
  below = k == 0 ? WIDTH_BUDGET : 2 * std::min(layout.centre[k - 1] - layout.left, layout.left + PATH_BUDGET - layout.centre[k - 1]);
  return true;
}

std::string legend(const dot_picture& pic, const command_options& o, std::uint64_t max_nodes) {
  std::string text =
      "node index above its keys; each edge leaves from the gap of its slot; red outline: a problem of check (its kind "
      "beside the index, hover for it); dashed red: a damaged link; gold: the search path\\l";
  if (o.diff) {
    std::string dir = dot_quoted(*o.diff);
    dir = dir.substr(1, dir.size() - 2);
    text += "against " + dir + ": " + std::to_string(pic.differing) +
            " of the nodes drawn differ from the node in their place there (orange; a key the other lacks darker; "
            "violet: only here, no node there; hover for the other's keys)\\l";
  }
  if (pic.any_compact) text += "a rounded box: one node, compact: its index, key count, first \u2026 last key\\l";
  if (pic.any_tiny) text += "a small box: one node, its index and key count (hover for its keys)\\l";
  if (pic.any_below) {
    text += std::string(o.diff ? "\u2260 below: a node under this one differs; " : "") +
            "! below: check finds a problem under this node\\l";
  }
  if (pic.any_cut_key) {
    text += "a key wider than " + std::to_string(KEY_COLUMNS) + " characters is cut (\u2026): the node's tooltip has it whole\\l";
  }
  if (!pic.left_out.empty()) {
    std::string list;
    for (const std::string& s : pic.left_out) list += (list.empty() ? "" : "; ") + s;
    std::string escaped = dot_quoted(list);
    text += "not drawn: " + escaped.substr(1, escaped.size() - 2) + "\\l";
    text += "to see more: --around NODE (the path to a node, its siblings and its subtree), --find ROLL (a search "
            "path), --root N, --depth N, --max-nodes N (now " +
            std::to_string(max_nodes) + (o.depth ? ", --depth " + std::to_string(*o.depth) : std::string()) + ")\\l";
  }
  return text;
}

// The phases of dot's progress; the nodes the drawing reads.
std::uint64_t plan_dot(command_context& c, std::uint64_t max_nodes) {
  const command_options& o = c.options;
  // check reads the whole tree; the picture at most max_nodes of it (and
  // as many of the other tree), and --around may walk the tree to its node.
  std::uint64_t nodes = progress_file_nodes(c);
  std::uint64_t drawn = std::min(nodes, max_nodes) * (o.diff ? 2 : 1) + (o.around ? nodes : 0);
  std::vector<planned_phase> phases{{"checking", "read", "nodes", static_cast<double>(nodes)}};
  // --diff: both trees compared whole (the other's size is known once it
  // is open: planned as this one's).
  if (o.diff) phases.push_back({"comparing", "read", "nodes", static_cast<double>(2 * nodes)});
  phases.push_back({"drawing", "read", "nodes", static_cast<double>(drawn)});
  plan_progress(c, std::move(phases));
  return drawn;
}

// The other tree of --diff, compared with this one.
struct other_picture {
  std::unique_ptr<tree_source> source;
  std::optional<tree_pairing> pairing;
  difference_map differences;
};

// Both trees compared whole, so that a box standing for nodes not drawn,
// and the nodes above it, can say that a difference lies there; the
// picture pairs its nodes with the other's. False where a read fails (said).
bool compare_with_other(command_context& c, std::int32_t root, dot_picture& pic, other_picture& other) {
  const command_options& o = c.options;
  std::int32_t other_root = NO_NODE;
  opened_tree opened = open_other_tree(c, *o.diff, other_root);
  if (!opened.source) {
    c.report.fail(opened.why);
    return false;
  }
  other.source = std::move(opened.source);
  begin_progress(c, "comparing", progress_file_nodes(c, true));
  read_result failure;
  bool there = false;
  if (!map_differences(c.source, root, *other.source, other_root, o.jobs, other.differences, failure, there)) {
    std::string file = there ? other_tree_file(o, *o.diff, NODE_FILE) : c.report.tree_file(NODE_FILE);
    c.report.fail(read_failure(file.c_str(), failure));
    return false;
  }
  pic.set_differences(&other.differences);
  other.pairing.emplace(*other.source, other_root);
  pic.compare_with(&*other.pairing);
  return true;
}

// The search for --find: its path, each step's slot marked on the picture.
bool find_path(command_context& c, std::int32_t root, key_order order, damage_log& log, dot_picture& pic,
               tree_path& path, read_result& failure) {
  const std::string& key = *c.options.find;
  if (!search_path(c.source, root, key, order, log, path, failure)) return false;
  if (path.steps.empty()) return true;
  for (std::size_t i = 0; i + 1 < path.steps.size(); ++i) {
    pic.search[path.steps[i].index].slot = path.steps[i + 1].slot;
  }
  search_mark& end = pic.search[path.steps.back().index];
  end.found_key = path.found_key;
  if (path.found_key < 0) end.slot = search_node(path.steps.back().node(), key, order).index;
  return true;
}

// How the path to --around's node was looked for.
enum class around_found { there, not_reached, read_failed };

// The search for `target`'s first key, which leads to it in a sound tree:
// its path where it ends there. False where a read fails.
bool search_to(command_context& c, std::int32_t root, key_order order, std::int32_t index, const btree_node& target,
               tree_path& path, read_result& failure, bool& there) {
  tree_path tried;
  tried.keep_all = path.keep_all;
  output_sink none(-1);
  reporter silent(c.report.program(), none, none);
  damage_log silent_log(silent);
  if (!search_path(c.source, root, key_of(target, 0), order, silent_log, tried, failure, index, &target)) return false;
  there = !tried.steps.empty() && tried.steps.back().index == index;
  if (there) path = std::move(tried);
  return true;
}

// A walk that stops at the node, its path read node by node. False where
// a read fails.
bool walk_to(command_context& c, std::int32_t root, std::int32_t index, const btree_node& target, tree_path& path,
             read_result& failure) {
  path_finder finder{index, {}};
  walk_outcome w = traverse(c.source, root, finder, ONCE);
  if (w.kind == walk_outcome::read_failed) {
    failure = w.failure;
    return false;
  }
  for (const auto& [at, slot] : finder.path) {
    btree_node n = target;
    read_result r = at == index ? read_result{} : c.source.read_node(at, n);
    if (r.kind != read_result::ok) {
      failure = r;
      return false;
    }
    path.push(at, slot, n);
  }
  return true;
}

// The path to --around's node: the search for its first key, else a walk
// that stops there; the damage of the nodes on it reported.
around_found around_path(command_context& c, std::int32_t root, key_order order, damage_log& log, tree_path& path,
                         read_result& failure) {
  std::int32_t index = *c.options.around;
  btree_node target{};
  read_result r = index < 0 ? read_result{read_result::past_end} : c.source.read_node(index, target);
  if (r.kind == read_result::open_failed || r.kind == read_result::read_failed) {
    failure = r;
    return around_found::read_failed;
  }
  bool there = false;
  if (r.kind == read_result::ok && shown_key_count(target) > 0 &&
      !search_to(c, root, order, index, target, path, failure, there)) {
    return around_found::read_failed;
  }
  if (!there && r.kind == read_result::ok) {
    if (!walk_to(c, root, index, target, path, failure)) return around_found::read_failed;
    there = !path.steps.empty();
  }
  if (!there) return around_found::not_reached;
  for (std::size_t i = 0; i < path.steps.size(); ++i) {
    node_place place{path.steps[i].index, i ? path.steps[i - 1].index : NO_NODE, path.steps[i].slot,
                     static_cast<std::uint32_t>(i), nullptr};
    node_damage(log, faults_of(path.steps[i].key_count, path.steps[i].terminated), place);
  }
  return around_found::there;
}

// The path drawn, and with --around the levels below its node. False
// where a read fails.
bool draw_around(command_context& c, dot_picture& pic, const tree_path& path, damage_log& log, read_result& failure) {
  drawn_node last;
  double below_width = WIDTH_BUDGET;
  if (!draw_path(c.source, pic, path, log, c.options.find.has_value(), last, below_width, failure)) return false;
  if (!c.options.around || path.steps.empty()) return true;
  std::vector<std::int32_t> ancestors;
  for (std::size_t i = 0; i + 1 < path.steps.size(); ++i) ancestors.push_back(path.steps[i].index);
  level_walk below(c.source, path.steps.back().index, path.steps.back().node(), ancestors);
  below.set_jobs(c.options.jobs);
  bool read = pic.levels(below, {last}, static_cast<std::uint32_t>(path.steps.size()), below_width);
  if (!read) failure = below.failure();
  below.report(log);
  return read;
}

// The levels from the root. False where a read fails.
bool draw_levels(command_context& c, std::int32_t root, dot_picture& pic, damage_log& log, read_result& failure) {
  level_walk walk(c.source, root);
  walk.set_jobs(c.options.jobs);
  bool read = pic.levels(walk, {}, 0);
  if (!read) failure = walk.failure();
  walk.report(log);
  return read;
}

// The graph: its settings, the legend, the body drawn.
void print_graph(output_sink& out, const dot_picture& pic, const command_options& o, std::uint64_t max_nodes) {
  out.append(
      "digraph btree {\n"
      "  graph [ranksep=0.45, nodesep=0.12, splines=line, ordering=out, fontname=\"Helvetica\", fontsize=10, "
      "labelloc=b, labeljust=l,\n         label=\"");
  out.append(legend(pic, o, max_nodes));
  out.append(
      "\"];\n"
      "  node [shape=plaintext, fontname=\"Helvetica\", fontsize=11];\n"
      "  edge [arrowsize=0.5];\n");
  out.append(pic.body);
  out.append("}\n");
}

}  // namespace

int run_dot(command_context& c) {
  start_or_failure<std::int32_t> root = start_node(c);
  if (!root.ok()) return cannot_start(c, root.why);
  const command_options& o = c.options;
  std::uint64_t max_nodes = o.max_nodes.value_or(DEFAULT_MAX_NODES);
  std::uint64_t drawn = plan_dot(c, max_nodes);
  // check's walk, the one whole walk: its marks and the key order the
  // search follows. Problems enough to mark what is drawn, in a bounded
  // memory.
  begin_progress(c, "checking", progress_file_nodes(c));
  std::optional<tree_verdict> verdict = check_tree(c, *root, std::min<std::uint64_t>(4 * max_nodes, 20000));
  if (!verdict) return EXIT_FAILED;
  key_order order = verdict->order == key_order::numeric ? key_order::numeric : key_order::bytes;
  problem_marks marks;
  marks.take(std::move(verdict->problems), verdict->marks);

  dot_picture pic(marks, max_nodes, o.depth.value_or(DEFAULT_LEVELS - 1));
  // Asked for a number of nodes: whole levels up to it, however wide the
  // picture grows; by default, as many as fit the width.
  pic.allow_wide(o.max_nodes.has_value());
  other_picture other;
  if (o.diff && !compare_with_other(c, *root, pic, other)) return EXIT_FAILED;
  begin_progress(c, "drawing", drawn);
  damage_log log(c.report);
  read_result failure;
  bool read = true;
  if (o.find || o.around) {
    tree_path path;
    path.keep_all = other.pairing.has_value();
    around_found found = around_found::there;
    if (o.find) {
      read = find_path(c, *root, order, log, pic, path, failure);
    } else {
      found = around_path(c, *root, order, log, path, failure);
      read = found != around_found::read_failed;
    }
    if (found == around_found::not_reached) {
      // A node past the end of the file is named as such, as --root does.
      btree_node node;
      read_result r = c.source.read_node(*o.around, node);
      std::string why = "is not reached from the root";
      if (refuse_by_read(r)) {
        std::int64_t size = 0;
        if (c.source.node_file_size(size).kind != read_result::ok) size = 0;
        why = outside_node_file(r, size / static_cast<std::int64_t>(NODE_SIZE), c.report.tree_file(NODE_FILE));
      }
      c.report.message("dot: node " + std::to_string(*o.around) + " " + why);
      return EXIT_FAILED;
    }
    if (read) read = draw_around(c, pic, path, log, failure);
  } else {
    read = draw_levels(c, *root, pic, log, failure);
  }
  // A graph cut short by a failed read is not written, so that nothing
  // takes it for the whole tree.
  if (!read) {
    c.report.fail(read_failure(c.report.tree_file(NODE_FILE).c_str(), failure));
    return EXIT_FAILED;
  }
  if (!pic.pairing_good()) {
    c.report.fail(
        read_failure(other_tree_file(o, *o.diff, NODE_FILE).c_str(), other.pairing->failure()));
    return EXIT_FAILED;
  }
  print_graph(c.report.out(), pic, o, max_nodes);
  return state_verdict(c, verdict->total, finish_output(c.report, log.count > 0 ? EXIT_DAMAGED : EXIT_SOUND));
}
