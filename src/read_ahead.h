// Reading ahead of a walk on other threads. The walk itself stays one
// sequential loop that decides everything (links, cycles, nodes reached
// again, what each command shows); the threads only read, ahead of it, the
// nodes it is about to ask for, so that its reads find them in memory.
// What a command shows is thus the same on any number of threads, by
// construction: each node it is served holds the bytes a read of that node
// gives, for a file that does not change while it is read.
//
// Which nodes: as soon as the walk has a node, its children are read on the
// threads, all at once, while the walk goes down the first of them; leaves,
// most of a B-tree, thus come in parallel. A thread that reads an inner node
// asks for its children in turn, one level and no further, so that a cycle
// cannot keep the threads reading. What was read for a node whose subtree
// the walk has left, and never asked for, is dropped; a bound on the nodes
// asked for keeps memory flat.
#ifndef READ_AHEAD_H_
#define READ_AHEAD_H_

#include <memory>

#include "tree_source.h"

// `source` itself for one job; otherwise a source that serves the same
// reads, with `jobs - 1` threads reading ahead of the walk. `source` must
// allow reads from several threads at once.
std::unique_ptr<tree_source> make_read_ahead(std::unique_ptr<tree_source> source, unsigned jobs);

#endif  // READ_AHEAD_H_
