// libFuzzer entry: every input is a pair of tree files, read from memory.
// Built once a group of properties (FUZZ_GROUPS), so that each target runs
// at its own speed.
#include <cstdint>

#include "tree_properties.h"

// Without a group named, every property.
#ifndef FUZZ_GROUPS
#define FUZZ_GROUPS PROPERTIES_ALL
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_tree_properties(split_input(data, size), FUZZ_GROUPS);
  return 0;
}
