// The insertion into a compact tree and the cursors that walk each key's
// path ahead of it, shared by the build on one thread and the build in
// parts (compact_parts.cpp). Internal to the generator.
#ifndef COMPACT_BUILDER_H_
#define COMPACT_BUILDER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "build_plan.h"
#include "compact_tree.h"
#include "tree_image.h"

namespace compact {

inline constexpr std::uint64_t UNUSED = ~0ULL;  // a key slot past key_count
inline constexpr int T = MIN_DEGREE;

inline compact_node empty_node() {
  compact_node n{};
  std::fill(std::begin(n.keys), std::end(n.keys), UNUSED);
  std::fill(std::begin(n.children), std::end(n.children), NO_NODE);
  return n;
}

// How many keys of `n` lie below `k`: all 19 slots without a branch, since
// random keys make every branch a guess and unused slots hold UNUSED (the
// generator's keys are distinct).
inline int rank(const compact_node& n, std::uint64_t k) {
  int r = 0;
  for (std::uint64_t key : n.keys) r += key < k;
  return r;
}

inline bool is_leaf(const compact_node& n) { return n.children[0] == NO_NODE; }

// Asks for a node's cache lines: a leaf's search and insertion read only
// its keys, its count and its first link, the first three.
inline void prefetch(const compact_node& n, bool leaf) {
  constexpr std::size_t LINE = 64;
  const char* p = reinterpret_cast<const char*>(&n);
  static_assert(offsetof(compact_node, children) + sizeof(std::int32_t) <= 3 * LINE);
  for (std::size_t line = 0; line < (leaf ? 3 * LINE : sizeof(compact_node)); line += LINE) __builtin_prefetch(p + line);
}

// A key's path, walked ahead of its insertion: the nodes from where its
// insertion starts, and the child taken in each.
inline constexpr int DEEPEST = 32;  // a cursor stops there; the insertion searches on
struct cursor {
  std::uint64_t key = 0;
  std::uint64_t time = 0;   // the key's insertion
  std::uint32_t start = 0;  // the insertion after which the cursor began (low 32 bits)
  std::uint64_t next = 0;   // the step at which it goes a level on
  int known = 0;            // nodes of the path found; the last one is to be searched next
  bool at_leaf = false;     // the last one found is a leaf
  std::uint32_t slot = 0;   // where the run found the first node (its own use)
  std::int32_t path[DEEPEST];
  std::uint8_t slots[DEEPEST];
};

// The textbook insertion (CLRS) below a node, splitting full nodes on the
// way down. Each node keeps the number of the insertion that last changed
// it, so an insertion can take the way its cursor found wherever no node
// on it changed since the cursor began. `Store` gives the nodes (at) and
// new ones (allocate, told the new node's height).
template <class Store>
class builder {
 public:
  explicit builder(Store& store) : store_(store) {}
  compact_node& at(std::int32_t i) { return store_.at(i); }
  std::uint32_t now() const { return now_; }
  void set_now(std::uint32_t n) { now_ = n; }

  std::int32_t allocate(int height) {
    std::int32_t i = store_.allocate(height);
    at(i).stamp = now_;
    at(i).height = static_cast<std::uint8_t>(height);
    return i;
  }

  // Splits the full child i of x (at `height`) around its median, which
  // goes up into x.
  void split_child(std::int32_t x, int i, int height) {
    std::int32_t y = at(x).children[i];
    std::int32_t z = allocate(height - 1);  // before the references: it may move the nodes
    split_into(at(y), at(z));
    compact_node& nx = at(x);
    for (int j = nx.key_count; j > i; --j) nx.children[j + 1] = nx.children[j];
    nx.children[i + 1] = z;
    for (int j = nx.key_count - 1; j >= i; --j) nx.keys[j + 1] = nx.keys[j];
    nx.keys[i] = at(y).keys[T - 1];
    at(y).keys[T - 1] = UNUSED;
    ++nx.key_count;
    nx.stamp = now_;
  }

  // The upper half of full y into the empty z; y keeps its lower half and,
  // for the moment, its median (key T - 1), for the caller to take.
  void split_into(compact_node& y, compact_node& z) {
    for (int j = 0; j < T - 1; ++j) {
      z.keys[j] = y.keys[j + T];
      y.keys[j + T] = UNUSED;
    }
    if (!is_leaf(y)) {
      for (int j = 0; j < T; ++j) {
        z.children[j] = y.children[j + T];
        y.children[j + T] = NO_NODE;
      }
    }
    z.key_count = T - 1;
    y.key_count = T - 1;
    y.stamp = z.stamp = now_;
  }

  bool unchanged_for(const compact_node& n, const cursor& c) const {
    return static_cast<std::uint32_t>(now_ - n.stamp) >= static_cast<std::uint32_t>(now_ - c.start);
  }

  // Inserts k below x, a node at `height` that is not full; `c`, where
  // given, holds the key's path from x, which is followed while it holds.
  void descend(std::int32_t x, int height, std::uint64_t k, const cursor* c, bool followed) {
    for (int level = 0;; ++level, --height) {
      compact_node& n = at(x);
      if (is_leaf(n)) {
        int i = rank(n, k);
        for (int j = n.key_count; j > i; --j) n.keys[j] = n.keys[j - 1];
        n.keys[i] = k;
        ++n.key_count;
        n.stamp = now_;
        return;
      }
      followed = followed && level + 1 < c->known && unchanged_for(n, *c);
      int i = followed ? c->slots[level] : rank(n, k);
      if (at(n.children[i]).key_count == MAX_KEYS) {
        split_child(x, i, height);
        if (k > at(x).keys[i]) ++i;
        followed = false;
      }
      x = at(x).children[i];
    }
  }

 private:
  Store& store_;
  std::uint32_t now_ = 0;
};

// Walks a cursor a level on from its last node, asking for the next one.
template <class Builder>
void advance(Builder& b, cursor& c) {
  const compact_node& n = b.at(c.path[c.known - 1]);
  if (is_leaf(n)) {
    c.at_leaf = true;
    return;
  }
  int r = rank(n, c.key);
  c.slots[c.known - 1] = static_cast<std::uint8_t>(r);
  c.path[c.known] = n.children[r];
  prefetch(b.at(c.path[c.known]), n.height == 1);
  ++c.known;
}

// Each insertion waits on memory at every level it goes down: the nodes of
// a large tree are far from the cache. So the path of each key is walked
// ahead by a read-only cursor, begun AHEAD insertions before the key's
// own: it searches its first node at once (the top of the tree is in the
// cache), then a level every STRIDE insertions, asking for each next node
// early (a prefetch) and giving it that long to come. By the time the key
// is inserted its nodes are at hand, and where none has changed meanwhile
// the insertion takes the cursor's way without searching again. The
// cursors only read, so the tree is the same.
//
// `Run` gives the keys in order (next_key: false at the end, else the key
// and its insertion), where a key's insertion starts (entry: the node, or
// NO_NODE in an empty tree; it may note where in c.slot), whether to stop before a key (stop), and the
// insertion (insert).
template <class Run>
class cursor_pipeline {
 public:
  static constexpr unsigned AHEAD = 16, STRIDE = 2;

  // `last`: the insertion before the first key to come.
  cursor_pipeline(Run& run, std::uint64_t last) : run_(run), last_(last) {}

  // The insertion before the first key to come: nodes changed no later are
  // as the cursors find them.
  void begin_after(std::uint64_t last) { last_ = last; }

  // Inserts keys until run.stop says so or they run out. Cursors begun for
  // keys not yet inserted stay, for another call.
  template <class Builder>
  void insert_keys(Builder& b) {
    for (;;) {
      while (pending_ < AHEAD && begin_next(b)) {
      }
      if (pending_ == 0) return;
      cursor& own = cursors_[head_];
      if (run_.stop(own.time)) return;
      b.set_now(static_cast<std::uint32_t>(own.time));
      run_.insert(b, own);
      head_ = (head_ + 1) % AHEAD;
      --pending_;
      last_ = own.time;
      ++step_;
      for (unsigned j = 0; j < pending_; ++j) {
        cursor& c = cursors_[(head_ + j) % AHEAD];
        if (c.at_leaf || c.known == 0 || c.known == DEEPEST || c.next > step_) continue;
        c.next = step_ + STRIDE;
        advance(b, c);
      }
    }
  }

 private:
  template <class Builder>
  bool begin_next(Builder& b) {
    cursor& c = cursors_[(head_ + pending_) % AHEAD];
    if (!run_.next_key(c.key, c.time)) return false;
    ++pending_;
    c.start = static_cast<std::uint32_t>(last_);
    c.next = step_ + STRIDE;
    c.at_leaf = false;
    std::int32_t entry = run_.entry(c.key, c.slot);
    c.known = entry == NO_NODE ? 0 : 1;
    if (c.known) {
      c.path[0] = entry;
      prefetch(b.at(entry), false);
      advance(b, c);
    }
    return true;
  }

  Run& run_;
  cursor cursors_[AHEAD];
  unsigned head_ = 0, pending_ = 0;
  std::uint64_t step_ = 0;
  std::uint64_t last_;  // the last insertion done
};

// Keys from `next` on, each from the root, to the plan's key count or
// until the tree has the plan's node count (store.size()).
template <class Store>
struct root_run {
  const tree_plan& plan;
  Store& store;
  compact_tree& tree;
  build_progress* progress;
  std::uint64_t next;  // the next key to hand out
  int height;          // the root's

  bool next_key(std::uint64_t& key, std::uint64_t& time) {
    if (plan.nodes == 0 && next >= plan.keys) return false;
    key = generated_key(plan.seed, next);
    time = next++;
    return true;
  }
  std::int32_t entry(std::uint64_t, std::uint32_t&) const { return tree.root; }
  bool stop(std::uint64_t) const { return plan.nodes > 0 && store.size() >= plan.nodes; }
  template <class Builder>
  void insert(Builder& b, const cursor& c) {
    if (tree.root == NO_NODE) tree.root = b.allocate(0);
    bool followed = c.known > 0 && c.path[0] == tree.root;
    if (b.at(tree.root).key_count == MAX_KEYS) {
      std::int32_t s = b.allocate(height + 1);
      b.at(s).children[0] = tree.root;
      tree.root = s;
      ++height;
      b.split_child(s, 0, height);
      followed = false;
    }
    b.descend(tree.root, height, c.key, &c, followed);
    if (progress && c.time % 4096 == 0) progress->built.store(store.size(), std::memory_order_relaxed);
  }
};

}  // namespace compact

#endif  // COMPACT_BUILDER_H_
