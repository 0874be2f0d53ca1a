// keys: every key reached in key order (the in-order walk: subtree 0,
// key 0, subtree 1, ...), one a line, or JSON Lines.
#include <string>

#include "check_scan.h"
#include "check_problems.h"
#include "command_context.h"
#include "command_start.h"
#include "commands.h"
#include "json_version.h"
#include "walk.h"
#include "escape.h"
#include "in_order.h"
#include "json_writer.h"
#include "parallel_walk.h"

namespace {

// Printable ASCII, no space, quote or backslash: shown as it stands.
bool plain_key(std::string_view key) {
  if (key.empty()) return false;
  for (char ch : key) {
    if (ch <= 0x20 || ch >= 0x7f || ch == '"' || ch == '\\') return false;
  }
  return true;
}

struct key_writer {
  output_sink& out;
  bool json;
  bool terminal;  // standard output is one: a key that is not plain text is quoted and escaped
  std::string line;
  bool operator()(std::string_view key, std::int32_t node, int index) {
    if (json) {
      // The names every --json output uses: roll a roll number, node a
      // node's index, key a key's place in its node.
      line.clear();
      json_writer j(line);
      j.begin_object().field("version", JSON_FORMAT_VERSION).key("roll").bytes(key);
      j.field("node", node).field("key", index).end_object();
      line += '\n';
      out.append(line);
    } else if (terminal && !plain_key(key)) {
      // As check quotes a key: a key's control bytes never act on the
      // terminal, and a key with a line feed stays on its line.
      out.append(quoted(key, key.size()));
      out.append('\n');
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
  bool terminal;

  key_printer(reporter& r, bool as_json, bool on_terminal)
      : keys(key_writer{r.out(), as_json, on_terminal, {}}), log(r), json(as_json), terminal(on_terminal) {}
  key_printer(reporter& r, const key_printer& at)
      : keys(key_writer{r.out(), at.json, at.terminal, {}}, at.keys), log(r), json(at.json), terminal(at.terminal) {}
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
  start_or_failure<std::int32_t> root = start_node(c);
  if (!root.ok()) return cannot_start(c, root.why);
  // check's verdict from the file read once in file order, every key kept
  // in its summary; the keys are then walked in memory, in key order,
  // without a random read a node.
  std::optional<tree_verdict> verdict = check_tree(c, *root, 0, false, true);
  if (!verdict) return EXIT_FAILED;
  const file_summary* summary = verdict->summary && verdict->summary->has_keys() ? verdict->summary.get() : nullptr;
  scanned_or_file from(summary, c.source);
  key_printer p(c.report, c.options.json, c.style.terminal);
  walk_outcome outcome =
      parallel_traverse(from.source(), *root, p, c.report, ONCE, c.options.jobs, from.tuning(*root, c.options.jobs));
  return state_verdict(c, verdict->total, finish_run(c.report, outcome, p.log.count));
}
