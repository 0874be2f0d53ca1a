#include "compact_tree.h"

#include <sys/mman.h>

#include <algorithm>

#include "generator.h"

namespace {

constexpr std::uint64_t UNUSED = ~0ULL;

// A bijection on [0, 2^33), keyed by the seed: distinct counters give
// distinct, scattered values.
std::uint64_t scatter(std::uint64_t seed, std::uint64_t n) {
  constexpr std::uint64_t MASK = (1ULL << 33) - 1;
  std::uint64_t x = (n ^ (seed * 0x2545F4914F6CDD1DULL)) & MASK;
  for (int round = 0; round < 3; ++round) {
    x = (x * 0x9E3779B97F4A7C15ULL + seed) & MASK;  // odd multiplier: bijective
    x ^= x >> 15;
  }
  return x;
}

compact_node empty_compact_node() {
  compact_node n{};
  std::fill(std::begin(n.keys), std::end(n.keys), UNUSED);
  std::fill(std::begin(n.children), std::end(n.children), NO_NODE);
  return n;
}

// How many keys of `n` lie below `k`: all 19 slots without a branch, since
// random keys make every branch a guess and unused slots hold UNUSED (the
// generator's keys are distinct).
int rank(const compact_node& n, std::uint64_t k) {
  int r = 0;
  for (std::uint64_t key : n.keys) r += key < k;
  return r;
}

bool is_leaf(const compact_node& n) { return n.children[0] == NO_NODE; }

// The textbook insertion (CLRS), splitting full nodes on the way down. Each
// node keeps the number of the insertion that last changed it, so that an
// insertion can take the way a cursor found for its key a few insertions
// before, wherever no node on it has changed since.
class builder {
 public:
  explicit builder(compact_tree& tree) : tree_(tree) {}

  compact_node& at(std::int32_t i) { return tree_.nodes[static_cast<std::size_t>(i)]; }
  std::int32_t root() const { return tree_.root; }
  void set_now(std::uint32_t n) { now_ = n; }

  // `path` holds the nodes a cursor went through for `k`, root first, and
  // `slots` the child it took in each; `known` nodes of it are there, and
  // none was looked at before insertion now - `ahead`.
  void insert(std::uint64_t k, const std::int32_t* path, const std::uint8_t* slots, int known, std::uint32_t ahead) {
    if (tree_.root == NO_NODE) tree_.root = allocate();
    bool followed = known > 0 && path[0] == tree_.root;
    if (at(tree_.root).key_count == MAX_KEYS) {
      std::int32_t s = allocate();
      at(s).children[0] = tree_.root;
      tree_.root = s;
      split_child(s, 0);
      followed = false;
    }
    std::int32_t x = tree_.root;
    for (int level = 0;; ++level) {
      compact_node& n = at(x);
      if (is_leaf(n)) {
        int i = rank(n, k);
        for (int j = n.key_count; j > i; --j) n.keys[j] = n.keys[j - 1];
        n.keys[i] = k;
        ++n.key_count;
        n.stamp = now_;
        return;
      }
      // The cursor's choice holds where the node is as the cursor saw it.
      followed = followed && level + 1 < known && now_ - n.stamp > ahead;
      int i = followed ? slots[level] : rank(n, k);
      if (at(n.children[i]).key_count == MAX_KEYS) {
        split_child(x, i);
        if (k > at(x).keys[i]) ++i;
        followed = false;
      }
      x = at(x).children[i];
    }
  }

 private:
  std::int32_t allocate() {
    if (tree_.nodes.size() >= MAX_NODE_COUNT) throw too_many_nodes();
    tree_.nodes.push_back(empty_compact_node());
    tree_.nodes.back().stamp = now_;
    return static_cast<std::int32_t>(tree_.nodes.size() - 1);
  }

  void split_child(std::int32_t x, int i) {
    std::int32_t y = at(x).children[i];
    std::int32_t z = allocate();  // before the references: it may move the nodes
    compact_node& nx = at(x);
    compact_node& ny = at(y);
    compact_node& nz = at(z);
    constexpr int t = MIN_DEGREE;
    for (int j = 0; j < t - 1; ++j) nz.keys[j] = ny.keys[j + t];
    if (!is_leaf(ny)) {
      for (int j = 0; j < t; ++j) {
        nz.children[j] = ny.children[j + t];
        ny.children[j + t] = NO_NODE;
      }
    }
    nz.key_count = t - 1;
    for (int j = nx.key_count; j > i; --j) nx.children[j + 1] = nx.children[j];
    nx.children[i + 1] = z;
    for (int j = nx.key_count - 1; j >= i; --j) nx.keys[j + 1] = nx.keys[j];
    nx.keys[i] = ny.keys[t - 1];
    ++nx.key_count;
    ny.key_count = t - 1;
    for (int j = t - 1; j < MAX_KEYS; ++j) ny.keys[j] = UNUSED;
    nx.stamp = ny.stamp = now_;
  }

  compact_tree& tree_;
  std::uint32_t now_ = 0;
};

}  // namespace

template <class T>
T* huge_page_allocator<T>::allocate(std::size_t n) {
  constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
  std::size_t bytes = (n * sizeof(T) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  void* p = std::aligned_alloc(HUGE_PAGE, bytes);
  if (!p) throw std::bad_alloc();
  (void)::madvise(p, bytes, MADV_HUGEPAGE);
  return static_cast<T*>(p);
}
template struct huge_page_allocator<compact_node>;

std::uint64_t generated_key(std::uint64_t seed, std::uint64_t n) {
  // 1e9 + [0, 2^33) stays within ten digits.
  return 1000000000ULL + scatter(seed, n);
}

void grow(compact_tree& tree, const tree_plan& plan, build_progress* progress) {
  // A random insertion leaves nodes about 70% full: some 13 keys a node.
  std::uint64_t expected = plan.nodes > 0 ? plan.nodes : plan.keys / 13 + 2;
  tree.nodes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected + expected / 8, 1u << 28)));
  builder b(tree);
  // Each insertion waits on memory at every level it goes down: the nodes
  // of a large tree are far from the cache. So the path of each key is
  // walked ahead by a read-only cursor, started AHEAD insertions before
  // the key's own: it searches the root's child at once (the top of the
  // tree is in the cache), then a level every STRIDE insertions, asking
  // for each next node early (a prefetch) and giving it that long to come.
  // By the time the key is inserted its nodes are at hand, and where none
  // has changed meanwhile the insertion takes the cursor's way without
  // searching again. The cursors only read, so the tree is the same.
  constexpr std::uint32_t AHEAD = 16, STRIDE = 2;
  constexpr int DEEPEST = 32;  // cursors stop there; the insertion searches on
  struct cursor {
    std::uint64_t key;
    std::uint64_t next;  // the insertion at which it goes a level on
    int known;           // the nodes of the path found, the last one to be searched next
    bool at_leaf;        // the last one found is a leaf
    std::int32_t path[DEEPEST];
    std::uint8_t slots[DEEPEST];
  };
  cursor cursors[AHEAD];
  auto fetch = [&](std::int32_t i) {
    const char* p = reinterpret_cast<const char*>(&b.at(i));
    for (std::size_t line = 0; line < sizeof(compact_node); line += 64) __builtin_prefetch(p + line);
  };
  auto advance = [&](cursor& c) {
    const compact_node& n = b.at(c.path[c.known - 1]);
    if (is_leaf(n)) {
      c.at_leaf = true;
      return;
    }
    int r = rank(n, c.key);
    c.slots[c.known - 1] = static_cast<std::uint8_t>(r);
    c.path[c.known] = n.children[r];
    fetch(c.path[c.known]);
    ++c.known;
  };
  auto start = [&](cursor& c, std::uint64_t key, std::uint64_t now) {
    c.key = key;
    c.next = now + STRIDE;
    c.at_leaf = false;
    c.known = b.root() == NO_NODE ? 0 : 1;
    if (c.known) {
      c.path[0] = b.root();
      advance(c);
    }
  };
  for (std::uint32_t c = 0; c < AHEAD; ++c) start(cursors[c], generated_key(plan.seed, c), 0);
  for (std::uint64_t n = 0;; ++n) {
    if (plan.nodes > 0 ? tree.nodes.size() >= plan.nodes : n >= plan.keys) break;
    b.set_now(static_cast<std::uint32_t>(n));
    cursor& own = cursors[n % AHEAD];
    b.insert(own.key, own.path, own.slots, own.known, AHEAD);
    start(own, generated_key(plan.seed, n + AHEAD), n);
    for (cursor& c : cursors) {
      if (c.at_leaf || c.known == 0 || c.known == DEEPEST || c.next > n) continue;
      c.next = n + STRIDE;
      advance(c);
    }
    if (progress && n % 4096 == 0) progress->built.store(tree.nodes.size(), std::memory_order_relaxed);
  }
}

btree_node expand(const compact_node& c) {
  btree_node n = empty_node();
  n.key_count = c.key_count;
  for (int i = 0; i < c.key_count; ++i) {
    // The decimal digits, written without a string: a million nodes hold
    // thirteen million keys.
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    std::uint64_t v = c.keys[i];
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    set_roll_number(n, i, std::string_view(p, static_cast<std::size_t>(end - p)));
  }
  std::copy(std::begin(c.children), std::end(c.children), n.children);
  return n;
}
