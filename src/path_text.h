// A walk's path from the root as reports show it.
#ifndef PATH_TEXT_H_
#define PATH_TEXT_H_

#include <cstddef>
#include <string>

#include "walk.h"

// The steps of a path from the root that reports show: its first three
// and last sixteen, each node with the slot of its parent that leads to it
// (-1 for the root). Held by value, it outlives the walk's call.
struct kept_path {
  static constexpr std::size_t HEAD = 3, TAIL = 16;
  explicit kept_path(const node_place& place);
  std::size_t count = 0;  // steps in the whole path
  path_step head[HEAD];
  path_step tail[TAIL];
  // Step i, for i below HEAD or within TAIL of the end.
  const path_step& step(std::size_t i) const { return i < HEAD ? head[i] : tail[i + TAIL - count]; }
};

// "root 21 → slot 0 → node 1 → slot 3 → node 24": every step of a short
// path, the first and last three nodes of a long one.
std::string path_text(const node_place& place);
std::string path_text(const kept_path& path);

#endif  // PATH_TEXT_H_
