// Reading ahead of a walk on other threads.
#ifndef READ_AHEAD_H_
#define READ_AHEAD_H_

#include <memory>

#include "tree_source.h"

// `source` itself for one job; otherwise a source that serves the same
// reads, with `jobs - 1` threads reading ahead of the walk.
std::unique_ptr<tree_source> make_read_ahead(std::unique_ptr<tree_source> source, unsigned jobs);

#endif  // READ_AHEAD_H_
