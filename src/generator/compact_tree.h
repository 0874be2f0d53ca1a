// The generator's own trees in memory while they grow: random ten-digit
// keys held as numbers, a node in 256 bytes against a record's 1424, so a
// million nodes fit in a quarter of a GiB. Built by the textbook insertion
// with minimum degree 10, each new node allocated at the end; the records
// written from them are byte for byte those of any other coding of that
// insertion (key_tree.h on the same keys).
#ifndef COMPACT_TREE_H_
#define COMPACT_TREE_H_

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "btree_file.h"

struct tree_plan;
struct build_progress;

// The n-th key of a seed: 1e9 + a bijection on [0, 2^33), distinct for
// distinct n below 2^33, ten decimal digits. Inline: each part of a build
// on several threads draws every key to find its own.
inline std::uint64_t generated_key(std::uint64_t seed, std::uint64_t n) {
  constexpr std::uint64_t MASK = (1ULL << 33) - 1;
  std::uint64_t x = (n ^ (seed * 0x2545F4914F6CDD1DULL)) & MASK;
  for (int round = 0; round < 3; ++round) {
    x = (x * 0x9E3779B97F4A7C15ULL + seed) & MASK;  // odd multiplier: bijective
    x ^= x >> 15;
  }
  return 1000000000ULL + x;  // 1e9 + [0, 2^33) stays within ten digits
}

// Four cache lines: a search reads the keys and the children, nothing else.
struct alignas(64) compact_node {
  std::uint64_t keys[MAX_KEYS];  // past key_count: UNUSED, above every key
  std::int32_t key_count;
  std::uint32_t stamp;  // the insertion that last changed it (its low 32 bits)
  std::int32_t children[MAX_CHILDREN];
  std::uint8_t height;  // above the leaves (0); a node's never changes
};
static_assert(sizeof(compact_node) == 256);

// Memory for the nodes in huge pages where the kernel gives them: an
// insertion reaches nodes all over a tree of hundreds of MiB, and with 4 KiB
// pages most of its time went to address translation.
template <class T>
struct huge_page_allocator {
  using value_type = T;
  huge_page_allocator() = default;
  template <class U>
  huge_page_allocator(const huge_page_allocator<U>&) {}
  T* allocate(std::size_t n);
  void deallocate(T* p, std::size_t) { std::free(p); }
  template <class U>
  bool operator==(const huge_page_allocator<U>&) const { return true; }
};

using compact_nodes = std::vector<compact_node, huge_page_allocator<compact_node>>;

struct compact_tree {
  // Built on one thread: node i is nodes[i]. Built in parts: nodes holds
  // those from before the parts began, `parts` the others, and index[i]
  // points at node i wherever it is.
  compact_nodes nodes;
  std::vector<compact_nodes> parts;
  std::vector<compact_node*> index;
  std::int32_t root = NO_NODE;

  std::size_t size() const { return index.empty() ? nodes.size() : index.size(); }
  const compact_node& at(std::size_t i) const { return index.empty() ? nodes[i] : *index[i]; }
};

// Inserts the plan's keys (its key count, or until it has its node count)
// on up to `threads` threads; the tree is the same on any number.
void grow(compact_tree& tree, const tree_plan& plan, build_progress* progress = nullptr, unsigned threads = 1);

namespace compact {
// The same on one thread, from the empty tree; and in parts, on `threads`
// threads, false (the tree left empty) where the tree stays too small to
// be split into parts.
void grow_on_one_thread(compact_tree& tree, const tree_plan& plan, build_progress* progress);
bool grow_in_parts(compact_tree& tree, const tree_plan& plan, build_progress* progress, unsigned threads);
}  // namespace compact

// The node's record into `out`: its keys as decimal roll numbers, its
// children, every other byte zero.
void expand(const compact_node& c, btree_node& out);

#endif  // COMPACT_TREE_H_
