// dump --json: one JSON object per node reached, in the dump's order.
#include <string>

#include "command_context.h"
#include "command_start.h"
#include "commands.h"
#include "json_version.h"
#include "dump_text.h"
#include "json_writer.h"
#include "parallel_walk.h"

void append_node_json(std::string& line, const btree_node& node, std::int32_t index, const node_place* place) {
  json_writer j(line);
  j.begin_object().field("version", JSON_FORMAT_VERSION).field("index", index);
  // A node reached has a depth, and a parent and slot unless it is the
  // root; one read by its index (node N) has none.
  j.key("depth");
  if (place) {
    j.number(place->depth);
  } else {
    j.null();
  }
  bool below = place && place->parent != NO_NODE;
  j.key("parent").number_or_null(below ? place->parent : -1).key("slot").number_or_null(below ? place->slot : -1);
  j.field("key_count", node.key_count).key("keys").begin_array();
  int shown = shown_key_count(node);
  for (int i = 0; i < shown; ++i) j.bytes(roll_number(node, i));
  j.end_array().key("children").numbers(node.children).end_object();
}

namespace {

struct json_printer {
  output_sink& out;
  damage_log log;
  std::string line;

  json_printer fork(reporter& r) const { return json_printer{r.out(), damage_log(r), {}}; }
  void absorb(json_printer&& later) { log.count += later.log.count; }

  walk_step on_node(const btree_node& node, const node_place& place) {
    line.clear();
    append_node_json(line, node, place.index, &place);
    line += '\n';
    out.append(line);
    return out.good() ? walk_step::go_on : walk_step::output_failed;
  }
  walk_step on_damage(const damage& d) { return log.on_damage(d); }
};

}  // namespace

int run_dump_command(command_context& c) {
  std::optional<std::int32_t> root = start_node(c);
  if (!root) return EXIT_FAILED;
  // The walk reads every node once, in walk order: from a mapping, a
  // node costs a copy from the page cache instead of a read.
  c.source.map_nodes();
  if (!c.options.json) {
    text_printer p(c.report);
    walk_outcome outcome = parallel_traverse(c.source, *root, p, c.report, {}, c.options.jobs);
    return finish_run(c.report, outcome, p.log.count);
  }
  json_printer p{c.report.out(), damage_log(c.report), {}};
  walk_outcome outcome = parallel_traverse(c.source, *root, p, c.report, {}, c.options.jobs);
  return finish_run(c.report, outcome, p.log.count);
}
