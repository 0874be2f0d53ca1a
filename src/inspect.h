// The commands of btree-inspect. Each reads the tree through the shared
// walk, prints to the reporter's output and returns the exit status.
#ifndef INSPECT_H_
#define INSPECT_H_

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "dump_text.h"

enum class key_order { none, bytes, numeric };

struct inspect_options {
  std::optional<std::int32_t> root;  // instead of the header's root
  bool json = false;
  key_order order = key_order::none;
  std::uint64_t max_problems = 100;
  std::uint64_t max_nodes = 500;
};

inline constexpr int JSON_FORMAT_VERSION = 1;

int run_check(reporter& report, const inspect_options& options);
int run_stats(reporter& report, const inspect_options& options);
int run_dot(reporter& report, const inspect_options& options);
int run_dump_json(reporter& report, const inspect_options& options);

// The size of the node file, for the commands that count the nodes in it:
// 0 for a missing file. Where it cannot be found out, the message goes
// through `report` and the result is empty.
std::optional<std::int64_t> node_file_size(reporter& report);

// Indices in [0, count) that are not in `reached`, as [first, last] ranges.
std::vector<std::pair<std::int64_t, std::int64_t>> unreached_ranges(
    std::vector<std::int32_t> reached, std::int64_t count);

#endif  // INSPECT_H_
