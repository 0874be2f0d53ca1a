// dump --json: one JSON object per node reached, in the dump's order.
#include <charconv>
#include <string>

#include "escape.h"
#include "command_context.h"
#include "command_start.h"
#include "commands.h"
#include "json_version.h"
#include "dump_text.h"
#include "parallel_walk.h"

namespace {

void append_number(std::string& line, std::int64_t v) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  (void)ec;  // 24 digits hold any 64-bit number
  line.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

void append_node_json(std::string& line, const btree_node& node, std::int32_t index, const node_place* place) {
  line += "{\"version\":";
  append_number(line, JSON_FORMAT_VERSION);
  line += ",\"index\":";
  append_number(line, index);
  if (!place) {
    line += ",\"depth\":null,\"parent\":null,\"slot\":null";
  } else {
    line += ",\"depth\":";
    append_number(line, place->depth);
    if (place->parent == NO_NODE) {
      line += ",\"parent\":null,\"slot\":null";
    } else {
      line += ",\"parent\":";
      append_number(line, place->parent);
      line += ",\"slot\":";
      append_number(line, place->slot);
    }
  }
  line += ",\"key_count\":";
  append_number(line, node.key_count);
  line += ",\"keys\":[";
  int shown = shown_key_count(node);
  for (int i = 0; i < shown; ++i) {
    if (i) line += ',';
    append_json_bytes(line, roll_number(node, i));
  }
  line += "],\"children\":[";
  for (int s = 0; s < MAX_CHILDREN; ++s) {
    if (s) line += ',';
    append_number(line, node.children[s]);
  }
  line += "]}";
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
  if (!c.options.json) {
    text_printer p(c.report);
    walk_outcome outcome = parallel_traverse(c.source, *root, p, c.report, {}, c.options.jobs);
    return finish_run(c.report, outcome, p.log.count);
  }
  json_printer p{c.report.out(), damage_log(c.report), {}};
  walk_outcome outcome = parallel_traverse(c.source, *root, p, c.report, {}, c.options.jobs);
  return finish_run(c.report, outcome, p.log.count);
}
