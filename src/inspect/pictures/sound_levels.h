// html's nodes of a tree check found sound, a level at a time from the top
// as the level walk reads them: each node has one link to it, so a level's
// links are cut into stretches that the threads read and write as JSON
// side by side, each stretch's text and links taken in order.
#ifndef INSPECT_SOUND_LEVELS_H_
#define INSPECT_SOUND_LEVELS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tree_source.h"

struct sound_levels {
  // The nodes' JSON, script-safe, a stretch of nodes an entry, between
  // commas as one node an entry would be.
  std::vector<std::string> data;
  std::uint64_t written = 0;
  bool cut = false;  // levels left out at max_nodes
};

// The levels from `root` down, at most `max_nodes` nodes, on `jobs`
// threads. False where a node is not as a sound tree has it (a read that
// does not give it whole, a link that is no node's, a fault of its own):
// the level walk then reads the tree as it is.
bool read_sound_levels(tree_source& source, std::int32_t root, std::uint64_t max_nodes, unsigned jobs,
                       sound_levels& levels);

#endif  // INSPECT_SOUND_LEVELS_H_
