// dump --json: one JSON object per node reached, in the dump's order.
#include <string>

#include "escape.h"
#include "commands.h"
#include "dump_text.h"
#include "parallel_walk.h"

// Appends one object without a newline, which the caller adds. A null place is for a node whose
// position in the tree is not known: its depth, parent and slot become null.
void append_node_json(std::string& line, const btree_node& node, std::int32_t index, const node_place* place) {
  line += "{\"version\":" + std::to_string(JSON_FORMAT_VERSION);
  line += ",\"index\":" + std::to_string(index);
  if (!place) {
    line += ",\"depth\":null,\"parent\":null,\"slot\":null";
  } else {
    line += ",\"depth\":" + std::to_string(place->depth);
    // The root has a depth but hangs from no slot.
    if (place->parent == NO_NODE) {
      line += ",\"parent\":null,\"slot\":null";
    } else {
      line += ",\"parent\":" + std::to_string(place->parent) + ",\"slot\":" + std::to_string(place->slot);
    }
  }
  // The count as stored in the node; keys below holds shown_key_count entries, so its length can
  // differ.
  line += ",\"key_count\":" + std::to_string(node.key_count);
  line += ",\"keys\":[";
  int shown = shown_key_count(node);
  for (int i = 0; i < shown; ++i) {
    if (i) line += ',';
    append_json_bytes(line, roll_number(node, i));
  }
  line += "],\"children\":[";
  // Empty slots are written too, so that an entry's position is its slot number.
  for (int s = 0; s < MAX_CHILDREN; ++s) {
    if (s) line += ',';
    line += std::to_string(node.children[s]);
  }
  line += "]}";
}

namespace {

struct json_printer {
  output_sink& out;
  damage_log log;
  std::string line;

  // A fork writes to its own reporter and starts with an empty buffer and damage count, so forks
  // share no changing state; absorb then needs to add up only the counts.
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
  if (!c.options.json) return run_dump(c.report, c.source, root, c.options.jobs);
  json_printer p{c.report.out(), damage_log(c.report), {}};
  walk_outcome outcome = parallel_traverse(c.source, *root, p, c.report, {}, c.options.jobs);
  return finish_run(c.report, outcome, p.log.count);
}
