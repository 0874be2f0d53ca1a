/*
 * Copies the two ends of a walk's path out of its node_place, then renders those copies as text,
 * eliding the middle of a long path.
 */
#include "path_text.h"

kept_path::kept_path(const node_place& place) : count(place.depth + 1) {
  auto at = [&](std::size_t i) {
    return i < place.depth ? path_step{place.ancestors[i].index, place.ancestors[i].slot, 0}
                           : path_step{place.index, static_cast<std::int8_t>(place.slot), 0};
  };
  for (std::size_t i = 0; i < HEAD && i < count; ++i) head[i] = at(i);
  // Tail is filled from its end: with 20 steps, step 4 lands in tail[0] and step 19 in tail[15].
  for (std::size_t i = count > TAIL ? count - TAIL : 0; i < count; ++i) tail[i + TAIL - count] = at(i);
}

std::string path_text(const node_place& place) { return path_text(kept_path(place)); }

std::string path_text(const kept_path& path) {
  std::size_t count = path.count;
  constexpr std::size_t ENDS = 3;
  static_assert(ENDS <= kept_path::HEAD && 2 * ENDS + 1 <= kept_path::HEAD + kept_path::TAIL);
  std::string t = "root " + std::to_string(path.step(0).index);
  for (std::size_t i = 1; i < count; ++i) {
    // Seven steps are written in full. With 10, i jumps from 3 to 6 and the loop's increment
    // resumes at 7, leaving steps 7 to 9.
    if (count > 2 * ENDS + 1 && i == ENDS) {
      t += " \u2192 \u2026";
      i = count - ENDS - 1;
      continue;
    }
    t += " \u2192 slot " + std::to_string(int{path.step(i).slot}) + " \u2192 node " + std::to_string(path.step(i).index);
  }
  return t;
}
