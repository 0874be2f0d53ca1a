// trav: prints every node of the tree in btree.bin and stu.bin in the
// working directory. Each read opens and closes its file; one thread.
#include <cstdint>

#include "dump_text.h"

int main() {
  start_tool_process();
  output_sink out(1);
  output_sink err(2, SIZE_MAX, output_sink::SMALL_BUFFER_SIZE);
  reporter report("trav", out, err);
  if (!tree_files_readable(report, CURRENT_DIR)) return end_tool_process(out, EXIT_FAILED);
  reopening_source source(CURRENT_DIR);
  return end_tool_process(out, run_dump(report, source));
}
