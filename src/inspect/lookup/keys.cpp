// keys: every key reached in key order (the in-order walk: subtree 0,
// key 0, subtree 1, ...), one a line, or JSON Lines.
#include <memory>
#include <string>

#include "check_scan.h"
#include "check_problems.h"
#include "command_context.h"
#include "command_start.h"
#include "commands.h"
#include "walk.h"
#include "in_order.h"
#include "key_line.h"
#include "parallel_walk.h"
#include "summary_keys.h"

namespace {

// Each key's line goes to `lines`; the printer hands them to the output
// once an event of the walk is done, so that a part of the walk records
// an output call an event, not two a key.
struct key_writer {
  std::string& lines;
  key_line_style style;
  bool operator()(std::string_view key, std::int32_t node, int index) {
    append_key_line(lines, key, node, index, style);
    return true;
  }
};

// Walked in parts: a subtree's keys are one stretch of the output, which
// its part writes, the parent's key before it included. The lines of an
// event are written before the next event, so that none waits past a
// damage message, the end of a part or the end of the walk.
struct key_printer {
  // Held apart from the keys' writer, which a fork copies: a part starts
  // with no lines of its own.
  std::unique_ptr<std::string> lines = std::make_unique<std::string>();
  in_order_keys<key_writer> keys;
  output_sink& out;
  damage_log log;
  bool json;
  bool terminal;

  key_printer(reporter& r, bool as_json, bool on_terminal)
      : keys(key_writer{*lines, {as_json, on_terminal}}), out(r.out()), log(r), json(as_json), terminal(on_terminal) {}
  key_printer(reporter& r, const key_printer& at)
      : keys(key_writer{*lines, {at.json, at.terminal}}, at.keys), out(r.out()), log(r), json(at.json),
        terminal(at.terminal) {}
  key_printer fork(reporter& r) const { return key_printer(r, *this); }
  void absorb(key_printer&& later) { log.count += later.log.count; }
  void on_hand_off(const node_place& place) { keys.handed_off(place); }

  // The writer never ends the walk: the output's state, after the lines
  // are written, does.
  walk_step on_node(const btree_node& node, const node_place& place) {
    keys.on_node(node, place);
    return written();
  }
  walk_step on_leave(const node_place&) {
    keys.on_leave();
    return written();
  }
  walk_step on_damage(const damage& d) {
    if (is_link_damage(d.kind)) {
      keys.on_link_damage(d.place);
      if (written() != walk_step::go_on) return walk_step::output_failed;
    }
    return log.on_damage(d);
  }

 private:
  walk_step written() {
    if (!lines->empty()) {
      out.append(*lines);
      lines->clear();
    }
    return out.good() ? walk_step::go_on : walk_step::output_failed;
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
  if (summary && verdict->total == 0 && summary_keys_apply(*summary)) {
    // Sound: the walk would meet no damage and reach each node once, so
    // the keys come straight from the summary's records.
    std::uint64_t before = c.report.out().taken();
    summary_keys_result r =
        write_summary_keys(*summary, *root, c.report.out(), {c.options.json, c.style.terminal}, c.options.jobs);
    if (r != summary_keys_result::not_in_place) {
      walk_outcome outcome;
      if (r == summary_keys_result::output_failed) outcome.kind = walk_outcome::output_failed;
      return finish_run(c.report, outcome, 0);
    }
    // The summary is what check walked and found sound: a node not in
    // place there is a fault of this program, said as such.
    if (c.report.out().taken() != before) {
      c.report.fail(failed(status_kind::usage, "keys: the scan's summary does not hold the tree check walked"));
      return EXIT_FAILED;
    }
  }
  scanned_or_file from(summary, c.source);
  key_printer p(c.report, c.options.json, c.style.terminal);
  walk_outcome outcome =
      parallel_traverse(from.source(), *root, p, c.report, ONCE, c.options.jobs, from.tuning(*root, c.options.jobs));
  return state_verdict(c, verdict->total, finish_run(c.report, outcome, p.log.count));
}
