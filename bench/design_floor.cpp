// The floor the design sets: the same open, positioned read and close of
// every node, in the same walk order as trav, printing nothing.
#include "report.h"
#include "traverse.h"

namespace {

struct silent_visitor {
  walk_step on_node(const btree_node&, const node_place&) { return walk_step::go_on; }
  walk_step on_damage(const damage&) { return walk_step::go_on; }
};

}  // namespace

int main() {
  reopening_source source(CURRENT_DIR);
  btree_header header{};
  if (source.read_header(header).kind != read_result::ok) return EXIT_FAILED;
  silent_visitor v;
  walk_outcome outcome = traverse(source, header.root, v);
  return outcome.kind == walk_outcome::done ? EXIT_SOUND : EXIT_FAILED;
}
