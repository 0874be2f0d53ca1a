/*
 * Makes blank node records and puts roll numbers into them by byte offset.
 */
#include "tree_image.h"

#include <algorithm>
#include <cstring>
#include <iterator>

btree_node empty_node() {
  btree_node node;
  // Clears any padding bytes too, so the bytes of a record do not depend on what the memory held
  // before.
  std::memset(&node, 0, sizeof node);
  std::fill(std::begin(node.children), std::end(node.children), NO_NODE);
  return node;
}

void set_roll_number(btree_node& node, int i, std::string_view roll) {
  char* field = reinterpret_cast<char*>(&node) + roll_number_offset(i);
  // The limit leaves the field's last byte for the NUL.
  std::size_t n = std::min(roll.size(), MAX_ROLL_NUMBER);
  std::memcpy(field, roll.data(), n);
  field[n] = '\0';
}
