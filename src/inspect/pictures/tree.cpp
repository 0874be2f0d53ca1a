// tree: the outline of the tree for a terminal, one line a node, indented
// by depth, damage and the problems one node shows marked on its line.
#include <string>
#include <vector>

#include "check_problems.h"
#include "check_scan.h"
#include "command_context.h"
#include "command_start.h"
#include "commands.h"
#include "outline_text.h"
#include "sound_outline.h"
#include "walk.h"
#include "parallel_walk.h"

namespace {

// Walked in parts: each line is written whole at its node, and what a line
// draws of the levels above it comes from the nodes on its path.
struct outline_printer {
  output_sink& out;
  damage_log log;
  const outline_look& look;
  // Per level of the path: the slots of that node with a later link, bit
  // by slot, so that a line knows where an ancestor's later child is due.
  std::vector<std::uint32_t> later;
  std::string line;

  outline_printer fork(reporter& r) const {
    outline_printer p{r.out(), damage_log(r), look, later, {}};
    return p;
  }
  void absorb(outline_printer&& part) { log.count += part.log.count; }

  void write_line() {
    line += '\n';
    out.append(line);
    line.clear();
  }

  bool has_later(std::uint32_t depth, int slot) const {
    return depth < later.size() && slot >= 0 && (later[depth] >> slot & 1) != 0;
  }

  void indent(const node_place& place) {
    append_indent(line, look.g, place.depth, [&](std::uint32_t j) {
      return has_later(j - 1, j == place.depth ? place.slot : place.ancestors[j].slot);
    });
  }

  walk_step on_node(const btree_node& node, const node_place& place) {
    later.resize(place.depth);
    indent(place);
    append_node_text(line, look.g, node, place.index);
    int links = 0;
    std::uint32_t mask = later_links(node, links);
    append_marks(line, look, place.index);
    if (look.max_depth && place.depth >= *look.max_depth && links > 0) {
      append_not_shown(line, links);
      write_line();
      return out.good() ? walk_step::skip_children : walk_step::output_failed;
    }
    later.push_back(mask);
    write_line();
    return out.good() ? walk_step::go_on : walk_step::output_failed;
  }

  walk_step on_damage(const damage& d) {
    if (is_link_damage(d.kind)) {
      later.resize(d.place.depth);
      indent(d.place);
      look.style.paint(line, paint_kind::problem, "! " + describe(d));
      write_line();
    }
    return log.on_damage(d);
  }
};

}  // namespace

int run_tree(command_context& c) {
  start_or_failure<std::int32_t> root = start_node(c);
  if (!root.ok()) return cannot_start(c, root.why);
  std::uint64_t nodes = progress_file_nodes(c);
  plan_progress(c, {{"checking", "read", "nodes", 1}, {"reading", "read", "nodes", 1}});
  begin_progress(c, "checking", nodes);
  // The marks are check's, from one check of the whole tree: a node is
  // marked exactly where check names it.
  std::optional<tree_verdict> verdict = check_tree(c, *root, 0);
  if (!verdict) return EXIT_FAILED;
  begin_progress(c, "reading", nodes);
  outline_look look{locale_is_utf8() ? UTF8_GLYPHS : ASCII_GLYPHS, c.options.depth, verdict->marks, c.style};
  outline_printer p{c.report.out(), damage_log(c.report), look, {}, {}};
  // The walk again, over check's summary where it kept the keys: a line
  // shows a node's first and last key, which the summary holds.
  const file_summary* summary = verdict->summary && verdict->summary->has_keys() ? verdict->summary.get() : nullptr;
  scanned_or_file from(summary, c.source);
  progress_counted counted(c, from.source());
  // A tree check found sound has no damage for the walk to meet, nor a
  // node it reaches twice: its outline is drawn in parts without the walk
  // (the empty tree, which has none, by the walk).
  if (summary && verdict->total == 0 && *root >= 0) {
    walk_outcome drawn = write_sound_outline(counted.source(), *root, look, c.report.out(), c.options.jobs);
    return state_verdict(c, verdict->total, finish_run(c.report, drawn, 0));
  }
  walk_outcome outcome =
      parallel_traverse(counted.source(), *root, p, c.report, ONCE, c.options.jobs, from.tuning(*root, c.options.jobs));
  return state_verdict(c, verdict->total, finish_run(c.report, outcome, p.log.count));
}
