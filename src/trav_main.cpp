// trav: prints every node of the tree in btree.bin and stu.bin.
#include <csignal>
#include <cstdint>

#include "dump_text.h"

int main() {
  // A reader that goes away ends the run at once, as for any filter.
  std::signal(SIGPIPE, SIG_DFL);
  enlarge_pipe(1);
  output_sink out(1);
  output_sink err(2, SIZE_MAX, output_sink::SMALL_BUFFER_SIZE);
  reporter report("trav", out, err);
  int status = run_dump(report);
  if (out.status() == output_sink::reader_gone) std::raise(SIGPIPE);
  return status;
}
