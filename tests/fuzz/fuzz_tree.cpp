// libFuzzer entry: every input is a pair of tree files, written into a
// private directory of this process and checked there. The process works in
// that directory, so give fuzz_tree absolute paths (corpus, -dict=,
// -artifact_prefix=).
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

#include "tree_properties.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/fuzz_tree-XXXXXX";
  if (!::mkdtemp(dir) || ::chdir(dir) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_tree_properties(split_input(data, size));
  return 0;
}
