// dump --json: one JSON object per node reached, in the dump's order.
#include <string>

#include "escape.h"
#include "commands.h"
#include "traverse.h"

namespace {

struct json_printer {
  output_sink& out;
  damage_log log;
  std::string line;

  bool on_node(const btree_node& node, const node_place& place) {
    // Assigning starts the line afresh while the string can keep its capacity from one node to the
    // next.
    line = "{\"version\":" + std::to_string(JSON_FORMAT_VERSION);
    line += ",\"index\":" + std::to_string(place.index);
    line += ",\"depth\":" + std::to_string(place.depth);
    if (place.parent == NO_NODE) {
      line += ",\"parent\":null,\"slot\":null";
    } else {
      line += ",\"parent\":" + std::to_string(place.parent) + ",\"slot\":" + std::to_string(place.slot);
    }
    // The count as stored: when it is above MAX_KEYS, the keys array holds fewer entries than this
    // says.
    line += ",\"key_count\":" + std::to_string(node.key_count);
    line += ",\"keys\":[";
    int shown = shown_key_count(node);
    for (int i = 0; i < shown; ++i) {
      if (i) line += ',';
      // Brings its own quotes, or a hex object for bytes that are not valid UTF-8, so a reader
      // must expect both.
      append_json_bytes(line, roll_number(node, i));
    }
    line += "],\"children\":[";
    // Slots are written as stored, unused and bad links included, so the array has MAX_CHILDREN
    // entries in every object.
    for (int s = 0; s < MAX_CHILDREN; ++s) {
      if (s) line += ',';
      line += std::to_string(node.children[s]);
    }
    line += "]}\n";
    out.append(line);
    return out.good();
  }
  bool on_damage(const damage& d) { return log.on_damage(d); }
};

}  // namespace

int run_dump_json(reporter& report, const command_options& options) {
  std::optional<std::int32_t> root = start_node(report, options);
  if (!root) return EXIT_FAILED;
  json_printer p{report.out(), damage_log(report), {}};
  walk_outcome outcome = traverse(*root, p);
  return finish_run(report, outcome, p.log.count);
}
