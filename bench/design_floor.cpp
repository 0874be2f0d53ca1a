// The floor the design sets: the same open, positioned read and close of
// every node, in the same walk order as trav, printing nothing.
#include "dump_text.h"
#include "traverse.h"

namespace {

struct silent_visitor {
  bool on_node(const btree_node&, const node_place&) { return true; }
  bool on_damage(const damage&) { return true; }
};

}  // namespace

int main() {
  btree_header header{};
  if (read_header(header).kind != read_result::ok) return EXIT_FAILED;
  silent_visitor v;
  walk_outcome outcome = traverse(header.root, v);
  return outcome.kind == walk_outcome::done ? EXIT_SOUND : EXIT_FAILED;
}
