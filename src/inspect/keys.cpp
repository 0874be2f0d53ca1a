// keys: every key reached in key order (the in-order walk: subtree 0,
// key 0, subtree 1, ...), one a line, or JSON Lines.
#include <string>

#include "check_scan.h"
#include "commands.h"
#include "escape.h"
#include "in_order.h"
#include "parallel_walk.h"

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

// Walked in parts: a subtree's keys are one stretch of the output, which
// its part writes, the parent's key before it included.
struct key_printer {
  in_order_keys<key_writer> keys;
  damage_log log;
  bool json;

  key_printer(reporter& r, bool as_json)
      : keys(key_writer{r.out(), as_json, {}}), log(r), json(as_json) {}
  key_printer(reporter& r, const key_printer& at)
      : keys(key_writer{r.out(), at.json, {}}, at.keys), log(r), json(at.json) {}
  key_printer fork(reporter& r) const { return key_printer(r, *this); }
  void absorb(key_printer&& later) { log.count += later.log.count; }
  void on_hand_off(const node_place& place) { keys.handed_off(place); }

  walk_step on_node(const btree_node& node, const node_place& place) {
    return keys.on_node(node, place) ? walk_step::go_on : walk_step::output_failed;
  }
  walk_step on_leave(const node_place&) { return keys.on_leave() ? walk_step::go_on : walk_step::output_failed; }
  walk_step on_damage(const damage& d) {
    if (is_link_damage(d.kind) && !keys.on_link_damage(d.place)) return walk_step::output_failed;
    return log.on_damage(d);
  }
};

}  // namespace

int run_keys(command_context& c) {
  std::optional<file_start> start = start_file(c);
  if (!start) return EXIT_FAILED;
  // The file read once in file order, every key kept, then walked in
  // memory: the keys in key order without a random read a node.
  std::unique_ptr<file_summary> summary = scan_all_keys(c, start->node_file_size);
  scanned_or_file from(summary.get(), c.source);
  key_printer p(c.report, c.options.json);
  walk_outcome outcome = parallel_traverse(from.source(), start->root, p, c.report, ONCE, c.options.jobs,
                                           from.tuning(start->root, c.options.jobs));
  return finish_run(c.report, outcome, p.log.count);
}
