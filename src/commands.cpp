/*
 * Works out where a whole-file command starts, and turns the nodes its walk reached into the
 * stretches of the node file it did not.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "commands.h"

std::optional<std::int32_t> start_node(reporter& report, const command_options& options) {
  // A given root means the header is not read at all.
  return options.root ? options.root : read_root(report);
}

std::optional<file_start> start_file(reporter& report, const command_options& options) {
  std::optional<std::int32_t> root = start_node(report, options);
  if (!root) return std::nullopt;
  struct stat st{};
  if (::stat(NODE_FILE, &st) == 0) return file_start{*root, static_cast<std::int64_t>(st.st_size)};
  // No node file holds no nodes; a walk that needs one says so itself.
  if (errno == ENOENT) return file_start{*root, 0};
  report.message(std::string("cannot open ") + NODE_FILE + ": " + std::strerror(errno));
  return std::nullopt;
}

std::vector<std::pair<std::int64_t, std::int64_t>> unreached_ranges(
    std::vector<std::int32_t> reached, std::int64_t count) {
  // Sorted, one pass finds the gaps: reached 4, 1, 2 with count 7 moves next through 0, 2, 3, 5
  // and gives [0,0], [3,3], [5,6].
  std::sort(reached.begin(), reached.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
  std::int64_t next = 0;  // the first index not yet accounted for
  for (std::int32_t r : reached) {
    if (r >= count) break;
    if (r > next) gaps.emplace_back(next, r - 1);
    next = std::max<std::int64_t>(next, std::int64_t{r} + 1);
  }
  if (next < count) gaps.emplace_back(next, count - 1);
  return gaps;
}
