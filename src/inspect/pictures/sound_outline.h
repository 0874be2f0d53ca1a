// tree's outline of a tree that check found sound, from check's summary:
// no link of it is damaged and each node is reached once, so the subtrees
// below the top levels are drawn on the threads without the walk's
// bookkeeping of the nodes reached, each into a text of its own, and
// written in walk order, a line at a time as the walk writes them.
#ifndef INSPECT_SOUND_OUTLINE_H_
#define INSPECT_SOUND_OUTLINE_H_

#include <cstdint>

#include "output_sink.h"
#include "outline_text.h"
#include "tree_source.h"
#include "walk.h"

// The outline of the tree at `root` to `out` on `jobs` threads. A node
// that is not as check found it (a read that fails, a link or key count it
// would have refused) ends it as a failed read: the tree changed.
walk_outcome write_sound_outline(tree_source& source, std::int32_t root, const outline_look& look, output_sink& out,
                                 unsigned jobs);

#endif  // INSPECT_SOUND_OUTLINE_H_
