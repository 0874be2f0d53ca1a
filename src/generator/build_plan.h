// What a generated tree is to be, and how far its building has come.
#ifndef BUILD_PLAN_H_
#define BUILD_PLAN_H_

#include <atomic>
#include <cstdint>
#include <functional>

// The generator draws its roll numbers from a bijection on [0, 2^33): that
// many distinct keys at most.
inline constexpr std::uint64_t MAX_GENERATED_KEYS = 1ULL << 33;

struct tree_plan {
  std::uint64_t keys = 0;   // insert this many keys,
  std::uint64_t nodes = 0;  // or, where set, insert until there are this many nodes
  std::uint64_t seed = 1;
  bool shuffle = false;     // renumber the nodes at random, as a much rewritten file
  bool ascending = false;   // insert the keys in ascending order, the tree written as it grows
  unsigned threads = 0;     // to build and write it on (0: the CPUs there are, at most 16); the tree is the same
};

// How far a write has come, for a progress line on another thread: nodes
// built in memory, then nodes written.
struct build_progress {
  std::atomic<std::uint64_t> built{0}, written{0}, to_write{0};
  std::atomic<std::uint64_t> keys_in{0};  // of a build from keys, the keys taken
  std::atomic<bool> writing{false};
  // Called as the building ends and the writing starts (the line draws the
  // phase that ends, however short).
  std::function<void()> phase_ends;
};

#endif  // BUILD_PLAN_H_
