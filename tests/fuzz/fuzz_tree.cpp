// libFuzzer entry: every input is a pair of tree files, written into a
// private directory of this process and checked there. The process works in
// that directory, so give fuzz_tree absolute paths (corpus, -dict=,
// -artifact_prefix=).
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "tree_properties.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/fuzz_tree-XXXXXX";
  if (!::mkdtemp(dir.data()) || ::chdir(dir.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_tree_properties(split_input(data, size));
  return 0;
}
