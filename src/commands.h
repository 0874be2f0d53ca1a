// The commands of btree-inspect. Each reads the tree through the shared
// walk, prints to the reporter's output and returns the exit status.
#ifndef COMMANDS_H_
#define COMMANDS_H_

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "dump_text.h"
#include "traverse.h"

enum class key_order { none, bytes, numeric };

struct command_options {
  std::optional<std::int32_t> root;  // instead of the header's root
  bool json = false;
  key_order order = key_order::none;
  std::uint64_t max_problems = 100;
  std::uint64_t max_nodes = 500;
};

inline constexpr int JSON_FORMAT_VERSION = 1;

int run_check(reporter& report, const command_options& options);
int run_stats(reporter& report, const command_options& options);
int run_dot(reporter& report, const command_options& options);
int run_dump_json(reporter& report, const command_options& options);

// The root to start from: --root, or the header's. Empty (with the message
// written) where the header cannot be read.
std::optional<std::int32_t> start_node(reporter& report, const command_options& options);

// Where a whole-file command starts: its root and the node file's size
// (0 for a missing file, whose absence the walk reports where it matters).
struct file_start {
  std::int32_t root;
  std::int64_t node_file_size;
};
std::optional<file_start> start_file(reporter& report, const command_options& options);

// The walk of the commands that read each node once.
inline constexpr walk_options ONCE = {true};

// Indices in [0, count) that are not in `reached`, as [first, last] ranges.
std::vector<std::pair<std::int64_t, std::int64_t>> unreached_ranges(
    std::vector<std::int32_t> reached, std::int64_t count);

#endif  // COMMANDS_H_
