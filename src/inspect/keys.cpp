// keys: every key reached in key order (the in-order walk: subtree 0,
// key 0, subtree 1, ...), one a line, or JSON Lines.
#include <string>

#include "commands.h"
#include "escape.h"
#include "in_order.h"

namespace {

struct key_writer {
  output_sink& out;
  bool json;
  std::string line;
  bool operator()(std::string_view key, std::int32_t node, int index) {
    if (json) {
      // The names every --json output uses: roll a roll number, node a
      // node's index, key a key's place in its node.
      line = "{\"version\":" + std::to_string(JSON_FORMAT_VERSION) + ",\"roll\":";
      append_json_bytes(line, key);
      line += ",\"node\":" + std::to_string(node) + ",\"key\":" + std::to_string(index) + "}\n";
      out.append(line);
    } else {
      out.append(key);
      out.append('\n');
    }
    return out.good();
  }
};

struct key_printer {
  in_order_keys<key_writer> keys;
  damage_log log;
  walk_step on_node(const btree_node& node, const node_place& place) {
    return keys.on_node(node, place) ? walk_step::go_on : walk_step::output_failed;
  }
  walk_step on_leave(const node_place&) { return keys.on_leave() ? walk_step::go_on : walk_step::output_failed; }
  walk_step on_damage(const damage& d) { return log.on_damage(d); }
};

}  // namespace

int run_keys(command_context& c) {
  std::optional<std::int32_t> root = start_node(c);
  if (!root) return EXIT_FAILED;
  key_printer p{in_order_keys<key_writer>(key_writer{c.report.out(), c.options.json, {}}), damage_log(c.report)};
  walk_outcome outcome = traverse(c.source, *root, p, ONCE);
  return finish_run(c.report, outcome, p.log.count);
}
