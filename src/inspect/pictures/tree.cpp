// tree: the outline of the tree for a terminal, one line a node, indented
// by depth, damage and the problems one node shows marked on its line.
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include <langinfo.h>

#include "check_problems.h"
#include "check_scan.h"
#include "command_context.h"
#include "command_start.h"
#include "commands.h"
#include "count_text.h"
#include "walk.h"
#include "escape.h"
#include "parallel_walk.h"

namespace {

struct glyphs {
  const char* more;      // a later sibling follows
  const char* last;      // the last child
  const char* through;   // an ancestor's later sibling passes by
  const char* ellipsis;
};
const glyphs UTF8_GLYPHS{"\u251c\u2500\u2500 ", "\u2514\u2500\u2500 ", "\u2502   ", "\u2026"};
const glyphs ASCII_GLYPHS{"|-- ", "`-- ", "|   ", "..."};

bool locale_is_utf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// Walked in parts: each line is written whole at its node, and what a line
// draws of the levels above it comes from the nodes on its path.
struct outline_printer {
  output_sink& out;
  damage_log log;
  const glyphs& g;
  std::optional<std::uint32_t> max_depth;
  const node_marks& marks;  // what check names each node for
  const terminal_style& style;  // the marks in the colour of a problem
  // Per level of the path: the slots of that node with a later link, bit
  // by slot, so that a line knows where an ancestor's later child is due.
  std::vector<std::uint32_t> later;
  std::string line;

  outline_printer fork(reporter& r) const {
    outline_printer p{r.out(), damage_log(r), g, max_depth, marks, style, later, {}};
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

  // Below MAX_INDENT levels a line says its depth and draws the last
  // levels only, so that a deep path does not make each line longer.
  static constexpr std::uint32_t MAX_INDENT = 32;
  void indent(const node_place& place) {
    std::uint32_t from = 1;
    if (place.depth > MAX_INDENT) {
      from = place.depth - MAX_INDENT / 4;
      line += "[depth " + std::to_string(place.depth) + "] " + g.ellipsis + " ";
    }
    for (std::uint32_t j = from; j < place.depth; ++j) {
      line += has_later(j - 1, place.ancestors[j].slot) ? g.through : "    ";
    }
    if (place.depth > 0) line += has_later(place.depth - 1, place.slot) ? g.more : g.last;
  }

  walk_step on_node(const btree_node& node, const node_place& place) {
    later.resize(place.depth);
    indent(place);
    int shown = shown_key_count(node);
    line += "node " + std::to_string(place.index) + " (" +
            (node.key_count < 0 ? "key_count " + std::to_string(node.key_count)
                                : count_of(static_cast<std::uint64_t>(node.key_count), "key", "keys")) +
            ")";
    if (shown > 0) line += " " + quoted_if_needed(roll_number(node, 0));
    if (shown > 2) line += std::string(" ") + g.ellipsis;
    if (shown > 1) line += " " + quoted_if_needed(roll_number(node, shown - 1));
    int links = 0;
    std::uint32_t mask = 0;
    for (int s = MAX_CHILDREN - 1; s >= 0; --s) {
      if (links > 0) mask |= 1u << s;
      links += node.children[s] != NO_NODE;
    }
    mark(place.index);
    if (max_depth && place.depth >= *max_depth && links > 0) {
      line += "  (" + count_of(static_cast<std::uint64_t>(links), "child", "children") + " not shown)";
      write_line();
      return out.good() ? walk_step::skip_children : walk_step::output_failed;
    }
    later.push_back(mask);
    write_line();
    return out.good() ? walk_step::go_on : walk_step::output_failed;
  }

  // The kinds check names the node for, on its line; damage to a link
  // has a line of its own, and check's marks of the linked node stand there.
  void mark(std::int32_t index) {
    std::uint32_t named = marks.find(index);
    if (named == 0) return;
    constexpr std::uint32_t LINK_KINDS = 1u << LINK_OUTSIDE | 1u << CYCLE | 1u << REACHED_AGAIN | 1u << LOST_ROOT;
    std::uint32_t kinds = named & ~LINK_KINDS;
    std::string text;
    for (int k = 0; k < KIND_COUNT; ++k) {
      if (!(kinds >> k & 1)) continue;
      text += text.empty() ? "! " : ", ";
      text += kind_name(static_cast<problem_kind>(k));
    }
    if (text.empty()) return;
    line += "  ";
    style.paint(line, paint_kind::problem, text);
  }

  walk_step on_damage(const damage& d) {
    if (is_link_damage(d.kind)) {
      later.resize(d.place.depth);
      indent(d.place);
      style.paint(line, paint_kind::problem, "! " + describe(d));
      write_line();
    }
    return log.on_damage(d);
  }

  // Printable roll numbers as they stand; others escaped and quoted.
  static std::string quoted_if_needed(std::string_view roll) {
    bool plain = !roll.empty() && roll.size() <= 40;
    for (char ch : roll) plain = plain && ch > 0x20 && ch < 0x7f;
    return plain ? std::string(roll) : quoted(roll);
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
  outline_printer p{c.report.out(), damage_log(c.report), locale_is_utf8() ? UTF8_GLYPHS : ASCII_GLYPHS,
                    c.options.depth, verdict->marks, c.style, {}, {}};
  // The walk again, over check's summary where it kept the keys: a line
  // shows a node's first and last key, which the summary holds.
  const file_summary* summary = verdict->summary && verdict->summary->has_keys() ? verdict->summary.get() : nullptr;
  scanned_or_file from(summary, c.source);
  progress_counted counted(c, from.source());
  walk_outcome outcome =
      parallel_traverse(counted.source(), *root, p, c.report, ONCE, c.options.jobs, from.tuning(*root, c.options.jobs));
  return state_verdict(c, verdict->total, finish_run(c.report, outcome, p.log.count));
}
