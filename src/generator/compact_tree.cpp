/*
 * Grows a tree of compact nodes in memory and turns single nodes into file records. The one-thread
 * build reserves the node vector, wraps it in a store that hands out indices, and drives the
 * inserting builder through a cursor pipeline; the build in parts is tried first when more threads
 * are allowed.
 */
#include "compact_tree.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "build_plan.h"
#include "compact_builder.h"
#include "tree_image.h"

namespace {

using compact::builder;
using compact::cursor_pipeline;

// The tree on one thread: node i at nodes[i].
struct single_store {
  compact_tree& tree;
  compact_node& at(std::int32_t i) { return tree.nodes[static_cast<std::size_t>(i)]; }
  std::size_t size() const { return tree.nodes.size(); }
  // The limit is checked before the push, so a refused node leaves the vector unchanged. Growth
  // can move the nodes, so an index stays good where a reference from at() may not.
  std::int32_t allocate(int) {
    if (tree.nodes.size() >= MAX_NODE_COUNT) throw too_many_nodes();
    tree.nodes.push_back(compact::empty_node());
    return static_cast<std::int32_t>(tree.nodes.size() - 1);
  }
};

}  // namespace

template <class T>
T* huge_page_allocator<T>::allocate(std::size_t n) {
  constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
  // aligned_alloc wants a multiple of the alignment: 10,000 nodes are 2,560,000 bytes and round up
  // to 4 MiB.
  std::size_t bytes = (n * sizeof(T) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  void* p = std::aligned_alloc(HUGE_PAGE, bytes);
  if (!p) throw std::bad_alloc();
  (void)::madvise(p, bytes, MADV_HUGEPAGE);
  return static_cast<T*>(p);
}
template struct huge_page_allocator<compact_node>;

void compact::grow_on_one_thread(compact_tree& tree, const tree_plan& plan, build_progress* progress) {
  // A random insertion leaves nodes about 70% full: some 13 keys a node.
  std::uint64_t expected = plan.nodes > 0 ? plan.nodes : plan.keys / 13 + 2;
  // 1,300,000 keys give 100,002 expected nodes and room for 112,502. The cap bounds the
  // reservation, not the tree.
  tree.nodes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected + expected / 8, 1u << 28)));
  single_store store{tree};
  builder<single_store> b(store);
  compact::root_run<single_store> run{plan, store, tree, progress, 0, 0};
  cursor_pipeline<compact::root_run<single_store>> cursors(run, 0);
  cursors.insert_keys(b);
}

void grow(compact_tree& tree, const tree_plan& plan, build_progress* progress, unsigned threads) {
  if (threads > 1 && compact::grow_in_parts(tree, plan, progress, threads)) return;
  compact::grow_on_one_thread(tree, plan, progress);
}

void expand(const compact_node& c, btree_node& n) {
  std::memset(&n, 0, sizeof n);
  n.key_count = c.key_count;
  for (int i = 0; i < c.key_count; ++i) {
    // The decimal digits, written without a string: a million nodes hold
    // thirteen million keys.
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    std::uint64_t v = c.keys[i];
    // Digits fill the buffer from its end; do-while gives zero its one digit.
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    set_roll_number(n, i, std::string_view(p, static_cast<std::size_t>(end - p)));
  }
  std::copy(std::begin(c.children), std::end(c.children), n.children);
}
