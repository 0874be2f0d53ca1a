// What must hold for any bytes at all in the two tree files: the fuzzer's
// oracle, also run by the regression tests on known inputs. Everything
// runs in memory: no file is written.
#ifndef TREE_PROPERTIES_H_
#define TREE_PROPERTIES_H_

#include <cstddef>
#include <cstdint>
#include <string>

// One input holds both files. Byte 0 is a control byte: bit 0 leaves out
// btree.bin, bit 1 leaves out stu.bin, bit 2 makes the header
// (byte 0 >> 3) % 16 bytes long instead of 16. The header's bytes follow,
// then the node file's.
struct tree_input {
  bool has_header = true;
  bool has_nodes = true;
  std::string header;
  std::string nodes;
};

tree_input split_input(const std::uint8_t* data, std::size_t size);
std::string join_input(const tree_input& input);

// What a reference walk, written straight from the format and sharing no
// code with the tools, prints for the input.
struct reference_run {
  std::string out;
  int status = 0;
  bool over_budget = false;
};
reference_run reference_dump(const tree_input& input, std::size_t budget);

// Groups of properties besides the core, which every run checks: the dump
// against the reference walk, check, and both on three threads against one
// thread, whole and cut short.
enum : unsigned {
  PROPERTIES_REPORTS = 1,     // check --json, --order=none, stats, dump --json
  PROPERTIES_EXPLORE = 2,     // keys, tree, find, node
  PROPERTIES_PICTURES = 4,    // dot, html
  PROPERTIES_READ_AHEAD = 8,  // the same output on 2 and 4 threads, whole and cut short
  PROPERTIES_ALL = 15,
};

// The group the fuzzer checks for an input, besides the core: one of them,
// chosen by the input's bytes, so that each run stays short and every group
// is met as the corpus grows.
unsigned properties_for(const tree_input& input);

// Runs the commands on the input and aborts with a message where a
// property fails.
void check_tree_properties(const tree_input& input, unsigned groups = PROPERTIES_ALL);

#endif  // TREE_PROPERTIES_H_
