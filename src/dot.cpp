// dot: the tree as a Graphviz graph, one record per node, damaged links
// drawn apart instead of followed.
#include <string>

#include "escape.h"
#include "commands.h"
#include "traverse.h"

namespace {

std::string node_id(std::int32_t index) { return "n" + std::to_string(index); }

// A visitor for traverse(): on_node draws a node and the link that led to it, on_damage draws what
// is not followed, and both write to out as they go. Each damage record is also passed to log,
// whose count run_dot hands to finish_run. run_dot fills the fields by position, so a new or moved
// field needs the same change there.
struct dot_printer {
  output_sink& out;
  damage_log log;
  std::uint64_t max_nodes;
  std::uint64_t drawn = 0;
  bool cut = false;
  std::string text;

  bool on_node(const btree_node& node, const node_place& place) {
    // Tested before counting: with a limit of 2 the third node sets cut and is not drawn, and
    // drawn still holds 2 for the closing note.
    if (drawn == max_nodes) {
      cut = true;
      return false;
    }
    ++drawn;
    text = "  " + node_id(place.index) + " [label=\"{node " + std::to_string(place.index);
    int shown = shown_key_count(node);
    for (int i = 0; i < shown; ++i) {
      text += '|';
      append_dot_record_text(text, roll_number(node, i));
    }
    text += "}\"];\n";
    if (place.parent != NO_NODE) {
      text += "  " + node_id(place.parent) + " -> " + node_id(place.index) + " [label=\"" +
              std::to_string(place.slot) + "\"];\n";
    }
    out.append(text);
    return out.good();
  }

  bool on_damage(const damage& d) {
    const node_place& p = d.place;
    std::string why;
    switch (d.kind) {
      case damage::key_count_too_large:
      case damage::unterminated:
        // The node is drawn; mark it.
        out.append("  " + node_id(p.index) + " [color=red, fontcolor=red];\n");
        return log.on_damage(d);
      // Both kinds point at a node the walk has already reached, so a dashed edge to it is enough.
      case damage::cycle:
      case damage::reached_again:
        out.append("  " + node_id(p.parent) + " -> " + node_id(p.index) + " [label=\"" +
                   std::to_string(p.slot) + "\", style=dashed, color=red, fontcolor=red];\n");
        return log.on_damage(d);
      case damage::negative_index: why = "negative index"; break;
      case damage::past_end: why = "past the end"; break;
      case damage::truncated: why = "cut short"; break;
    }
    // Named after the link and not after the index it holds, so two bad links with the same value
    // stay two nodes: slot 3 of node 2 gives bad_2_3. A bad root has no link to be named by.
    std::string bad = p.parent == NO_NODE ? "bad_root"
                                          : "bad_" + std::to_string(p.parent) + "_" +
                                                std::to_string(p.slot);
    out.append("  " + bad + " [shape=plaintext, fontcolor=red, label=\"" +
               std::to_string(p.index) + "\\n" + why + "\"];\n");
    if (p.parent != NO_NODE) {
      out.append("  " + node_id(p.parent) + " -> " + bad + " [label=\"" + std::to_string(p.slot) +
                 "\", style=dashed, color=red, fontcolor=red];\n");
    }
    return log.on_damage(d);
  }
};

}  // namespace

int run_dot(reporter& report, const command_options& options) {
  std::optional<std::int32_t> root = start_node(report, options);
  if (!root) return EXIT_FAILED;
  output_sink& out = report.out();
  out.append(
      "digraph btree {\n"
      "  node [shape=record, fontname=\"monospace\", fontsize=10];\n"
      "  edge [fontname=\"monospace\", fontsize=9];\n");
  dot_printer p{out, damage_log(report), options.max_nodes, 0, false, {}};
  walk_outcome outcome = traverse(*root, p, ONCE);
  // Only the node limit sets cut; a walk ended by failed output gets no note.
  if (p.cut) {
    out.append("  cut [shape=note, label=\"stopped after " + std::to_string(p.drawn) +
               " nodes (--max-nodes)\"];\n");
  }
  out.append("}\n");
  return finish_run(report, outcome, p.log.count);
}
