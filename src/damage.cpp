#include "damage.h"

std::string describe_place(const node_place& place) {
  if (place.parent == NO_NODE) return "(root)";
  return "(slot " + std::to_string(place.slot) + " of node " +
         std::to_string(place.parent) + ")";
}

std::string describe(const damage& d) {
  std::string text = "node " + std::to_string(d.place.index) + ": ";
  switch (d.kind) {
    case damage::negative_index:
      return text + "negative index, not followed " + describe_place(d.place);
    case damage::past_end:
      return text + "past the end of " + NODE_FILE + ", not followed " +
             describe_place(d.place);
    case damage::truncated:
      return text + "cut short by the end of " + NODE_FILE + " (" +
             std::to_string(d.value) + " of " + std::to_string(NODE_SIZE) +
             " bytes), not followed " + describe_place(d.place);
    case damage::cycle:
      return text + "already on the path from the root (a cycle), not followed " +
             describe_place(d.place);
    case damage::reached_again:
      return text + "reached a second time (shared by two links), not followed " +
             describe_place(d.place);
    case damage::key_count_too_large:
      return text + "key_count " + std::to_string(d.value) + " is above " +
             std::to_string(MAX_KEYS) + ", first " + std::to_string(MAX_KEYS) +
             " keys shown";
    case damage::unterminated:
      return text + "roll number of key " + std::to_string(d.value) +
             " has no NUL before the end of the node";
  }
  return text;
}
