// libFuzzer entry: every input is a pair of tree files, checked in a
// private directory of this process.
#include <cstdint>
#include <cstdlib>
#include <string>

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
