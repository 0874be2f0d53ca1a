// Random keys inserted in ascending order: the tree the textbook insertion
// builds from them has every node but those on its rightmost path final
// as soon as it is split off, so it is written as it grows, in memory that
// does not grow with it (ascending_tree.h). Its nodes hold t - 1 = 9 keys,
// not the 13 or so of a random insertion: a tree for size and speed, made
// at the rate the disk takes it.
#ifndef ASCENDING_GENERATOR_H_
#define ASCENDING_GENERATOR_H_

#include <cstdint>
#include <string>

#include "build_plan.h"
#include "generator.h"

// The keys of a plan in ascending order, distinct, all of one width (at
// least ten digits), so that byte order and numeric order agree. Key n is
// drawn at random from its own stretch of `stride` numbers.
class ascending_keys {
 public:
  // Room for at least `most` keys.
  ascending_keys(std::uint64_t seed, std::uint64_t most);
  std::uint64_t key(std::uint64_t n) const;
  int width() const { return width_; }

 private:
  std::uint64_t seed_;
  std::uint64_t base_ = 0, stride_ = 1;
  int width_ = 10;
};

// The most keys a tree of `nodes` nodes built from ascending keys holds:
// every node off the rightmost path keeps t - 1 keys.
std::uint64_t most_ascending_keys(std::uint64_t nodes);

// Inserts the plan's keys (its key count, or until the tree has its node
// count) in ascending order and writes the tree as it goes. The plan must
// not shuffle.
bool write_ascending_tree(const write_target& target, const tree_plan& plan, tree_counts& counts,
                          std::string& error);

#endif  // ASCENDING_GENERATOR_H_
