// html: one self-contained page to explore the tree in a browser: the
// tree drawn top-down, opened a subtree at a time, a search, each node's
// detail and the problems of check. The page's template, style and script
// are files of their own (src/inspect/page/), built into the tool.
#include <algorithm>
#include <string>
#include <vector>

#include "check_problems.h"
#include "commands.h"
#include "escape.h"
#include "traverse.h"

// Writes the page after two walks from the same root. The first counts the nodes at each depth,
// and cut_levels turns the counts into what fits under the node limit; the second writes those
// nodes as JSON. The problems of check and a note on what was left out join the same JSON string,
// which then goes into the template with the style and script. Nothing of the page is output until
// all of it is ready, so a failed read leaves no half page.
extern const char PAGE_HTML[];
extern const char PAGE_CSS[];
extern const char PAGE_JS[];

namespace {

constexpr std::uint64_t DEFAULT_MAX_NODES = 200000;
constexpr std::uint64_t MAX_PROBLEMS_SHOWN = 1000;

// Counts the nodes at each depth for cut_levels. Damage is passed over in silence, because
// node_writer's walk meets it again and logs it there; logging in both would report it twice.
struct level_count {
  std::vector<std::uint64_t> per_depth;
  walk_step on_node(const btree_node&, const node_place& place) {
    if (per_depth.size() <= place.depth) per_depth.resize(place.depth + 1);
    ++per_depth[place.depth];
    return walk_step::go_on;
  }
  walk_step on_damage(const damage&) { return walk_step::go_on; }
};

// The nodes of the page as JSON, the top levels whole, then as many of
// the next as fit.
struct node_writer {
  // The caller's string, appended to in place; it must outlive the walk.
  std::string& json;
  // Depths 0 to full_depth are written whole, and `quota` is what is left for the depth just
  // below. With full_depth 2 and quota 5, the first five nodes met at depth 3 are written and the
  // rest skipped.
  std::uint32_t full_depth;
  std::uint64_t quota;
  std::uint64_t written = 0;
  damage_log log;
  walk_step on_node(const btree_node& node, const node_place& place) {
    if (place.depth > full_depth) {
      if (quota == 0) return walk_step::skip_children;
      --quota;
    }
    json += written++ ? ",[" : "[";
    // A node is [index,key_count,[keys]], with a list of children after the keys where it has any.
    // The count goes out as stored, while shown_key_count limits the keys listed, so the two can
    // differ in a damaged node.
    json += std::to_string(place.index) + "," + std::to_string(node.key_count) + ",[";
    int shown = shown_key_count(node);
    for (int i = 0; i < shown; ++i) {
      if (i) json += ',';
      append_json_bytes(json, roll_number(node, i));
    }
    json += "]";
    bool any = std::any_of(std::begin(node.children), std::end(node.children), [](std::int32_t c) { return c != NO_NODE; });
    if (any) {
      json += ",[";
      // Every slot is written, the NO_NODE ones too, so a child's position in the list is its
      // slot.
      for (int s = 0; s < MAX_CHILDREN; ++s) json += (s ? "," : "") + std::to_string(node.children[s]);
      json += "]";
    }
    json += "]";
    // Nodes below full_depth never lead further down, so the walk goes at most one level past it
    // and `quota` counts that level alone.
    return place.depth > full_depth ? walk_step::skip_children : walk_step::go_on;
  }
  walk_step on_damage(const damage& d) { return log.on_damage(d); }
};

// `text` with each @NAME@ of `values` put in.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // Values go in one after another, so a mark inside a value is filled only if its name comes
  // later in the list. The search resumes after the inserted value, so one that holds its own mark
  // cannot loop. The tree's data must therefore come last: a key "@STYLE@" then stays as it is.
  for (const auto& [name, value] : values) {
    std::string mark = "@" + name + "@";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// JSON inside a script element: "</" would end the element early.
std::string script_safe(std::string json) {
  for (std::size_t at = json.find("</"); at != std::string::npos; at = json.find("</", at + 3)) {
    // JSON reads "\/" as a plain "/", so "</b>" becomes "<\/b>" in the page and parses back to the
    // same key. The search goes on past the three characters put in.
    json.replace(at, 2, "<\\/");
  }
  return json;
}

std::string html_escaped(const std::string& text) {
  std::string out;
  append_html_text(out, text, text.size());
  return out;
}

}  // namespace

int run_html(command_context& c) {
  std::optional<std::int32_t> root = start_node(c);
  if (!root) return EXIT_FAILED;
  std::uint64_t max_nodes = c.options.max_nodes.value_or(DEFAULT_MAX_NODES);
  level_count levels;
  walk_outcome first = traverse(c.source, *root, levels, ONCE);
  if (first.kind == walk_outcome::read_failed) return finish_run(c.report, first, 0);
  std::optional<tree_verdict> verdict = check_tree(c, *root, MAX_PROBLEMS_SHOWN);
  if (!verdict) return EXIT_FAILED;
  const std::vector<problem>* problems = &verdict->problems;

  // Needs the counts of the finished first walk; its total is also what the note compares with.
  level_cut picked = cut_levels(levels.per_depth, max_nodes);
  std::uint64_t total = picked.total;

  std::string json = "{\"version\":" + std::to_string(JSON_FORMAT_VERSION) + ",\"root\":" + std::to_string(*root) +
                     ",\"nodes\":[";
  node_writer w{json, picked.full_depth, picked.quota, 0, damage_log(c.report)};
  walk_outcome outcome = traverse(c.source, *root, w, ONCE);
  if (outcome.kind == walk_outcome::read_failed) return finish_run(c.report, outcome, w.log.count);
  json += "],\"problems\":[";
  for (std::size_t i = 0; i < problems->size(); ++i) {
    const problem& p = (*problems)[i];
    // A problem is [node,"kind","message"].
    json += (i ? ",[" : "[") + std::to_string(p.node) + ",\"" + kind_name(p.kind) + "\",";
    append_json_bytes(json, p.message);
    json += "]";
  }
  json += "],\"note\":";
  std::string note;
  // With 300000 nodes reached and the default limit, the page is cut and says so; a tree that fits
  // gets no note.
  if (w.written < total) {
    note = "This page holds " + std::to_string(w.written) + " of the " + count_of(total, "node", "nodes") +
           " reached (--max-nodes " + std::to_string(max_nodes) +
           "): the top levels first. btree-inspect html --root N makes a page of one subtree.";
  }
  // A full list cannot be told from one cut at the limit, so a tree with exactly 1000 problems
  // gets this note too.
  if (problems->size() == MAX_PROBLEMS_SHOWN) {
    note += (note.empty() ? "" : " ") + std::string("The first ") + std::to_string(MAX_PROBLEMS_SHOWN) +
            " problems of check are listed; btree-inspect check lists them all.";
  }
  // Written even when empty, so the page's script finds the field as a string each time.
  append_json_bytes(json, note);
  json += "}";

  std::string title = "B-tree: " + count_of(total, "node", "nodes") + " from root " + std::to_string(*root);
  c.report.out().append(fill(PAGE_HTML, {{"TITLE", html_escaped(title)},
                                          {"STYLE", PAGE_CSS},
                                          {"SCRIPT", PAGE_JS},
                                          {"DATA", script_safe(json)}}));
  return finish_run(c.report, outcome, w.log.count);
}
