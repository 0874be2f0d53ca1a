/*
 * Formats nodes by writing straight into the output's buffer, and runs a whole dump around that.
 * run_dump settles the root, then traverse() drives a text_printer, whose on_node calls
 * print_node_text; the damage counted on the way goes to finish_run with the walk's outcome.
 */
#include "dump_text.h"

#include <cstring>

#include "traverse.h"

void print_node_text(output_sink& out, const btree_node& node) {
  // Room for the longest node text, taken once: the banner and 19 key lines
  // whose roll numbers each run to the end of the node.
  constexpr std::size_t MAX_LINE =
      KEY_LINE_START.size() + (NODE_SIZE - ROLL_NUMBER_OFFSET) + KEY_LINE_END.size();
  constexpr std::size_t MAX_TEXT = BANNER.size() + MAX_KEYS * MAX_LINE;
  // The copies below do not check for space: they rely on this reservation, and commit() then
  // takes only the bytes written.
  char* start = out.room(MAX_TEXT);
  char* p = start;
  std::memcpy(p, BANNER.data(), BANNER.size());
  p += BANNER.size();
  int shown = shown_key_count(node);
  for (int i = 0; i < shown; ++i) {
    std::string_view roll = roll_number(node, i);
    std::memcpy(p, KEY_LINE_START.data(), KEY_LINE_START.size());
    p += KEY_LINE_START.size();
    std::memcpy(p, roll.data(), roll.size());
    p += roll.size();
    std::memcpy(p, KEY_LINE_END.data(), KEY_LINE_END.size());
    p += KEY_LINE_END.size();
  }
  out.commit(static_cast<std::size_t>(p - start));
}

int run_dump(reporter& report, tree_source& source, std::optional<std::int32_t> root) {
  // With a root given, the header file is not read at all.
  if (!root) {
    std::int32_t header_root = NO_NODE;
    if (run_status why = read_root(source, report.tree_file(HEADER_FILE), header_root); !why.ok()) {
      report.fail(why);
      return EXIT_FAILED;
    }
    root = header_root;
  }
  text_printer printer(report);
  walk_outcome outcome = traverse(source, *root, printer);
  return finish_run(report, outcome, printer.log.count);
}
