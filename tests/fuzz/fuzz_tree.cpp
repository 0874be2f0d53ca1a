// libFuzzer entry: every input is a pair of tree files, read from memory.
#include <cstdint>

#include "tree_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tree_input input = split_input(data, size);
  check_tree_properties(input, properties_for(input));
  return 0;
}
