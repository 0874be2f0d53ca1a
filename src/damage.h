// What a walk meets that a sound tree does not hold, and its one-line text.
#ifndef DAMAGE_H_
#define DAMAGE_H_

#include <cstdint>
#include <string>

#include "btree_file.h"
#include "walk.h"

struct damage {
  enum kind_t {
    negative_index,      // a link below -1: not followed
    past_end,            // a link past the end of the node file: not followed
    truncated,           // a node cut short by the end of the file: not followed
    cycle,               // a link to a node on the current path: not followed
    reached_again,       // a second link to a node (walks that follow once)
    key_count_too_large, // key_count above MAX_KEYS: MAX_KEYS keys shown
    unterminated,        // a roll number with no NUL before the end of the node
  };
  kind_t kind;
  node_place place;
  // The bytes of a truncated node, the key_count, or the key's number.
  std::int64_t value = 0;
};

// True for damage to a link, whose subtree the walk skips.
inline bool is_link_damage(damage::kind_t kind) {
  return kind <= damage::reached_again;
}

// "(slot 3 of node 2)" or "(root)".
std::string describe_place(const node_place& place);
// "node 9: past the end of stu.bin (slot 3 of node 2)".
std::string describe(const damage& d, std::string_view node_file = NODE_FILE);

#endif  // DAMAGE_H_
