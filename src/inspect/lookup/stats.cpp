// stats: the shape of the tree, as "Label: value" lines or one JSON object.
#include <algorithm>
#include <cstdio>
#include <string>

#include "check_problems.h"
#include "command_context.h"
#include "command_options.h"
#include "command_start.h"
#include "commands.h"
#include "count_text.h"
#include "json_version.h"
#include "json_writer.h"
#include "walk_shape.h"

namespace {

using shape = walk_shape;

// What stats tells of a tree: its shape as walked, and what the file and
// check add to it.
struct tree_stats {
  const shape& s;
  std::int64_t node_file_size = 0;
  std::int64_t in_file = 0;    // whole nodes in the file
  std::int64_t unreached = 0;  // of those
  double mean = 0, fill = 0;   // keys per node, and that over MAX_KEYS
  std::uint64_t damage = 0;    // problems, as check counts them
};

std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// "Label: value" lines, written as they go: a tree a million levels deep
// has a million lines.
void print_stats_text(const tree_stats& t, const terminal_style& style, output_sink& out) {
  const shape& s = t.s;
  auto line = [&out](const std::string& label, const std::string& value) {
    out.append(label);
    out.append(": ");
    out.append(value);
    out.append('\n');
  };
  line("Node file size", std::to_string(t.node_file_size) + " bytes");
  line("Nodes in file", std::to_string(t.in_file));
  line("Nodes reached", std::to_string(s.nodes));
  line("Keys reached", std::to_string(s.keys));
  // Levels, root included: a tree of depth 2 (--depth counts the root as
  // 0) has 3.
  line("Levels", std::to_string(s.levels.nodes.size()));
  for (std::size_t d = 0; d < s.levels.nodes.size(); ++d) {
    line("Level " + std::to_string(d),
         count_of(s.levels.nodes[d], "node", "nodes") + ", " + count_of(s.levels.keys[d], "key", "keys"));
  }
  line("Mean keys per node", fixed(t.mean, 2));
  line("Fill", fixed(100.0 * t.fill, 1) + "%");
  // The histogram's counts that are not zero, after the range they span:
  // a sound tree uses a few of the twenty.
  int lowest = MAX_KEYS + 1, highest = -1;
  for (int k = 0; k <= MAX_KEYS; ++k) {
    if (s.histogram[k] == 0) continue;
    lowest = std::min(lowest, k);
    highest = k;
  }
  if (highest >= 0) line("Key counts", std::to_string(lowest) + " to " + std::to_string(highest));
  for (int k = lowest; k <= highest; ++k) {
    if (s.histogram[k] == 0) continue;
    line("Nodes with " + std::to_string(k) + (k == 1 ? " key" : " keys"), std::to_string(s.histogram[k]));
  }
  if (s.other_key_counts > 0) {
    line("Nodes with key_count out of range", style.paint(paint_kind::problem, std::to_string(s.other_key_counts)));
  }
  line("Unreachable nodes", std::to_string(t.unreached));
  line("Damage", style.verdict(t.damage == 0, std::to_string(t.damage)));
}

void print_stats_json(const tree_stats& t, output_sink& out) {
  const shape& s = t.s;
  std::string text;
  json_writer j(text);
  j.begin_object().field("version", JSON_FORMAT_VERSION).field("node_file_bytes", t.node_file_size);
  j.field("nodes_in_file", t.in_file).field("nodes_reached", s.nodes).field("keys_reached", s.keys);
  j.field("levels", s.levels.nodes.size()).key("nodes_per_level").numbers(s.levels.nodes);
  j.key("keys_per_level").numbers(s.levels.keys);
  j.key("mean_keys_per_node").fixed(t.mean, 4).key("fill").fixed(t.fill, 4);
  j.key("key_count_histogram").numbers(s.histogram).field("key_count_out_of_range", s.other_key_counts);
  j.field("nodes_unreached", t.unreached).field("damage", t.damage).end_object();
  text += '\n';
  out.append(text);
}

}  // namespace

int run_stats(command_context& c) {
  start_or_failure<file_start> start = start_file(c);
  if (!start.ok()) return cannot_start(c, start.why);
  reporter& report = c.report;
  // Damage is what check counts, and the shape is gathered by the same
  // walk (walk_shape.h): the tree is walked once.
  std::optional<tree_verdict> verdict = check_tree(c, start->root, 0, false, false, true);
  if (!verdict) return EXIT_FAILED;
  const shape& s = *verdict->shape;
  walk_outcome outcome;
  if (!s.write_damage(report)) outcome.kind = walk_outcome::output_failed;
  if (outcome.kind != walk_outcome::done) return finish_run(report, outcome, s.damage_count);

  tree_stats t{.s = s, .node_file_size = start->node_file_size};
  t.in_file = start->node_file_size / static_cast<std::int64_t>(NODE_SIZE);
  t.unreached = t.in_file - s.reached_in_file;
  t.mean = s.nodes ? static_cast<double>(s.keys) / static_cast<double>(s.nodes) : 0.0;
  t.fill = t.mean / MAX_KEYS;
  t.damage = verdict->total;
  if (c.options.json) {
    print_stats_json(t, report.out());
  } else {
    print_stats_text(t, c.style, report.out());
  }
  return state_verdict(c, verdict->total, finish_run(report, outcome, s.damage_count));
}
