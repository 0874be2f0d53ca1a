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

// Groups of properties; check runs for every group, as others weigh its
// verdict.
enum : unsigned {
  PROPERTIES_CORE = 64,         // the dump against the reference walk, check against both; check and
                                // stats by the scan against the walk
  PROPERTIES_REPORTS = 1,       // check --order=none, dump --json
  PROPERTIES_EXPLORE = 2,       // stats, keys, tree, find, node
  PROPERTIES_DOT = 4,           // dot
  PROPERTIES_HTML = 128,        // html
  PROPERTIES_PARTS = 8,    // each command the same on 2 and 4 threads, whole and cut short
  PROPERTIES_CORE_THREADS = 16, // dump and check in parts on three threads against one
  PROPERTIES_ALL = 31 | PROPERTIES_CORE | PROPERTIES_HTML,
  // With PARTS: one command and one cut, chosen by the input's bytes,
  // so that a fuzzer's run stays short and all are met as the corpus grows.
  PROPERTIES_SAMPLED = 32,
};

// The fuzz targets, one a group of properties: each runs at its own speed
// (threads cost more than the walks on a small input).
inline constexpr unsigned FUZZ_CORE = PROPERTIES_CORE;
inline constexpr unsigned FUZZ_REPORTS = PROPERTIES_REPORTS;
inline constexpr unsigned FUZZ_EXPLORE = PROPERTIES_EXPLORE;
inline constexpr unsigned FUZZ_DOT = PROPERTIES_DOT;
inline constexpr unsigned FUZZ_HTML = PROPERTIES_HTML;
inline constexpr unsigned FUZZ_THREADS = PROPERTIES_CORE_THREADS | PROPERTIES_PARTS | PROPERTIES_SAMPLED;

// A number from the input's bytes, for the choices of a sampled run.
std::uint32_t input_hash(const tree_input& input);

// Runs the commands on the input and aborts with a message where a
// property fails.
void check_tree_properties(const tree_input& input, unsigned groups = PROPERTIES_ALL);

#endif  // TREE_PROPERTIES_H_
