// The fuzzer's properties on its seeds and on every input it has found
// wrong before (tests/fuzz/regressions).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "seed_inputs.h"
#include "tree_fixture.h"

namespace {

// The seeds are run one after another in a single test, so a seed that aborts ends the run and the
// seeds behind it are not reached.
TEST(properties, hold_on_every_seed) {
  for (const named_input& seed : seed_inputs()) {
    SCOPED_TRACE(seed.name);
    check_tree_properties(seed.input);  // aborts with a message where one fails
  }
}

TEST(properties, hold_on_every_regression_input) {
  DIR* d = ::opendir(REGRESSION_DIR);
  // A directory that cannot be opened fails the test here; otherwise it would pass with no input
  // checked.
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Passes over "." and "..", which readdir also returns, and over hidden files.
    if (name[0] == '.') continue;
    std::ifstream f(std::string(REGRESSION_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string bytes = s.str();
    SCOPED_TRACE(name);
    // The file's bytes are cut into header and nodes by split_input, the inverse of join_input
    // that fuzz_input below checks.
    check_tree_properties(split_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  ::closedir(d);
}

TEST(fuzz_input, split_and_join_agree) {
  for (const named_input& seed : seed_inputs()) {
    std::string bytes = join_input(seed.input);
    tree_input back = split_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The flags are compared apart from the bytes: an absent part and an empty one could both come
    // back as an empty string.
    EXPECT_EQ(back.has_header, seed.input.has_header) << seed.name;
    EXPECT_EQ(back.has_nodes, seed.input.has_nodes) << seed.name;
    EXPECT_EQ(back.header, seed.input.header) << seed.name;
    EXPECT_EQ(back.nodes, seed.input.nodes) << seed.name;
  }
}

}  // namespace
