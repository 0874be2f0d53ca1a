// The compact tree built in parts on several threads, node for node the
// tree one thread builds.
//
// Below any node, the textbook insertion depends on nothing but the keys
// that go into that node's range, in their order: a full node is split
// when a key for it comes down, whatever is above. So once the tree has
// grown a little on one thread, the nodes at some height ("the frontier")
// are shared out, with their subtrees and in key order, between parts that
// each insert the keys of their own range on a thread of their own, and
// tell the splits of their frontier nodes (the median that goes up). The
// nodes above the frontier ("the top") take those medians in insertion
// order, and split where the textbook splits them, on this thread. The
// only other thing that depends on the order across parts is the numbering
// of the nodes: a new node's number is its place in the order of
// allocation, by insertion and, within one insertion, from the top down; so
// each allocation is recorded with its insertion and its height, and the
// numbers are given once all is done. Where the plan stops at a node
// count, the parts stop a little short of it and one thread inserts the
// rest, checking the count before each insertion as the textbook loop does.
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "build_plan.h"
#include "compact_builder.h"
#include "tree_image.h"

namespace compact {
namespace {

struct allocation {
  std::uint64_t time;
  int height;
};

// A frontier node split in a part: the median goes up into its parent,
// and the new node `right` stands after `left` there.
struct frontier_split {
  std::uint64_t time;
  std::uint64_t median;
  std::int32_t left, right;
};

// Thrown where a part would pass the numbers set aside for it.
struct part_full {};

// The nodes of a part or of the top: numbers base, base + 1, ...
struct pool_store {
  compact_nodes nodes;
  std::int32_t base = 0;
  std::size_t room = 0;          // numbers set aside
  std::size_t first_new = 0;     // nodes before it were copied in, from before the parts began
  std::vector<std::int32_t> was;  // the numbers of those
  std::vector<allocation> allocations;  // of the nodes from first_new on, in order
  std::uint64_t time = 0;         // the insertion under way

  compact_node& at(std::int32_t i) { return nodes[static_cast<std::size_t>(i - base)]; }
  bool holds(std::int32_t i) const { return i >= base && static_cast<std::size_t>(i - base) < nodes.size(); }
  std::int32_t allocate(int height) {
    if (nodes.size() >= room) throw part_full();
    nodes.push_back(empty_node());
    allocations.push_back({time, height});
    return base + static_cast<std::int32_t>(nodes.size() - 1);
  }
};

// The top: the nodes from before the parts, then its own pool.
struct top_store {
  compact_nodes& before;
  pool_store& pool;
  compact_node& at(std::int32_t i) {
    return i < pool.base ? before[static_cast<std::size_t>(i)] : pool.at(i);
  }
  std::int32_t allocate(int height) { return pool.allocate(height); }
};

// The whole tree once the parts are done: node i at index[i], new nodes
// in `tail`, which has room for all of them (its nodes must not move).
struct indexed_store {
  compact_tree& tree;
  compact_nodes& tail;
  compact_node& at(std::int32_t i) { return *tree.index[static_cast<std::size_t>(i)]; }
  std::size_t size() const { return tree.index.size(); }
  std::int32_t allocate(int) {
    if (tail.size() == tail.capacity()) throw part_full();
    if (tree.index.size() >= MAX_NODE_COUNT) throw too_many_nodes();
    tail.push_back(empty_node());
    tree.index.push_back(&tail.back());
    return static_cast<std::int32_t>(tree.index.size() - 1);
  }
};

// One part: the keys of (low, high], its frontier nodes in key order and
// the keys between them.
struct part_run {
  std::uint64_t seed = 0;
  std::uint64_t low = 0, high = 0;
  std::uint64_t scan = 0, limit = 0;  // the next insertion to look at, and the end of the keys
  std::uint64_t end = 0;              // this round's end
  int height = 0;                     // the frontier's
  std::vector<std::int32_t> frontier;
  std::vector<std::uint64_t> between;  // between[i] between frontier[i] and frontier[i + 1]
  std::vector<frontier_split> splits;
  pool_store* store = nullptr;
  build_progress* progress = nullptr;
  std::uint64_t inserted = 0;

  bool next_key(std::uint64_t& key, std::uint64_t& time) {
    while (scan < limit) {
      std::uint64_t k = generated_key(seed, scan);
      if (k > low && k <= high) {  // a key equal to a bound goes left, as rank sends it
        key = k;
        time = scan++;
        return true;
      }
      ++scan;
    }
    return false;
  }
  // Which frontier node k goes to: how many of `between` lie below it, by
  // a search without branches (random keys make every branch a guess).
  std::size_t route(std::uint64_t k) const {
    const std::uint64_t* base = between.data();
    std::size_t n = between.size();
    if (n == 0) return 0;
    while (n > 1) {
      std::size_t half = n / 2;
      base += static_cast<std::size_t>(base[half - 1] < k) * half;
      n -= half;
    }
    return static_cast<std::size_t>(base - between.data()) + (*base < k);
  }
  std::int32_t entry(std::uint64_t k, std::uint32_t& slot) const {
    slot = static_cast<std::uint32_t>(route(k));
    return frontier[slot];
  }
  bool stop(std::uint64_t time) const { return time >= end; }
  template <class Builder>
  void insert(Builder& b, const cursor& c) {
    store->time = c.time;
    // The cursor's frontier node where it still stands in the same place
    // (a split before it would have moved it) and has not split itself:
    // its range is as it was.
    bool same = c.known > 0 && c.slot < frontier.size() && frontier[c.slot] == c.path[0] &&
                b.unchanged_for(b.at(c.path[0]), c);
    std::size_t at = same ? c.slot : route(c.key);
    std::int32_t x = frontier[at];
    bool followed = c.known > 0 && c.path[0] == x;
    if (b.at(x).key_count == MAX_KEYS) {
      std::int32_t z = b.allocate(height);
      b.split_into(b.at(x), b.at(z));
      std::uint64_t median = b.at(x).keys[T - 1];
      b.at(x).keys[T - 1] = UNUSED;
      splits.push_back({c.time, median, x, z});
      frontier.insert(frontier.begin() + static_cast<std::ptrdiff_t>(at) + 1, z);
      between.insert(between.begin() + static_cast<std::ptrdiff_t>(at), median);
      if (c.key > median) x = z;
      followed = false;
    }
    b.descend(x, height, c.key, &c, followed);
    if (progress && ++inserted % 4096 == 0) {
      progress->built.fetch_add(store->allocations.size() - reported_, std::memory_order_relaxed);
      reported_ = store->allocations.size();
    }
  }
  std::size_t reported_ = 0;
};

// A part with its thread's state, on cache lines of its own.
struct alignas(128) part {
  pool_store store;
  part_run run;
  builder<pool_store> b{store};
  cursor_pipeline<part_run> cursors{run, 0};
};

// Runs a job on every part's thread, round after round.
class team {
 public:
  explicit team(std::vector<part>& parts) : parts_(parts) {}
  ~team() { finish(); }
  team(const team&) = delete;
  team& operator=(const team&) = delete;

  void start(const std::function<void(part&)>& job) {
    job_ = &job;
    if (threads_.empty()) {
      for (std::size_t i = 0; i < parts_.size(); ++i) threads_.emplace_back([this, i] { serve(i); });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ++round_;
    busy_ = parts_.size();
    changed_.notify_all();
    changed_.wait(lock, [&] { return busy_ == 0; });
    if (failure_) std::rethrow_exception(failure_);
  }

  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      changed_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void serve(std::size_t i) {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return quit_ || round_ != seen; });
        if (quit_) return;
        seen = round_;
      }
      try {
        (*job_)(parts_[i]);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) changed_.notify_all();
    }
  }

  std::vector<part>& parts_;
  std::vector<std::thread> threads_;
  const std::function<void(part&)>* job_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t round_ = 0;
  std::size_t busy_ = 0;
  bool quit_ = false;
  std::exception_ptr failure_;
};

// The top: the nodes above the frontier, splitting where the textbook
// splits them as the keys come down, and taking the frontier's medians.
class top_run {
 public:
  top_run(top_store& store, std::int32_t root, int root_height, int frontier_height, std::uint64_t seed)
      : b_(store), store_(store), root_(root), height_(root_height), frontier_(frontier_height), seed_(seed) {}

  // Counts the full nodes of the top, which split when a key next comes
  // down through them.
  void count_full(std::int32_t x, int height) {
    const compact_node& n = b_.at(x);
    full_ += n.key_count == MAX_KEYS;
    if (height == frontier_ + 1) return;
    for (int i = 0; i <= n.key_count; ++i) count_full(n.children[i], height - 1);
  }

  // The insertions of [from, to), in order, as far as the top goes:
  // `splits` are the frontier's, in insertion order.
  void run(std::uint64_t from, std::uint64_t to, const std::vector<frontier_split>& splits) {
    std::size_t next = 0;
    for (std::uint64_t t = from; t < to;) {
      if (full_ == 0) {
        // Nothing is full above the frontier: only a frontier split changes the top.
        if (next == splits.size()) return;
        t = splits[next].time;
      }
      step(t, generated_key(seed_, t), next < splits.size() && splits[next].time == t ? &splits[next] : nullptr);
      if (next < splits.size() && splits[next].time == t) ++next;
      ++t;
    }
  }

  std::int32_t root() const { return root_; }
  int height() const { return height_; }

 private:
  void step(std::uint64_t t, std::uint64_t k, const frontier_split* split) {
    store_.pool.time = t;
    b_.set_now(static_cast<std::uint32_t>(t));
    if (b_.at(root_).key_count == MAX_KEYS) {
      std::int32_t s = b_.allocate(height_ + 1);
      b_.at(s).children[0] = root_;
      root_ = s;
      ++height_;
      b_.split_child(s, 0, height_);
      --full_;
    }
    std::int32_t x = root_;
    for (int h = height_; h > frontier_ + 1; --h) {
      int i = rank(b_.at(x), k);
      if (b_.at(b_.at(x).children[i]).key_count == MAX_KEYS) {
        b_.split_child(x, i, h);
        --full_;
        full_ += b_.at(x).key_count == MAX_KEYS;
        if (k > b_.at(x).keys[i]) ++i;
      }
      x = b_.at(x).children[i];
    }
    if (!split) return;
    // The frontier node the key went to split: its median comes up here.
    compact_node& n = b_.at(x);
    int i = rank(n, k);
    for (int j = n.key_count; j > i; --j) {
      n.keys[j] = n.keys[j - 1];
      n.children[j + 1] = n.children[j];
    }
    n.keys[i] = split->median;
    n.children[i + 1] = split->right;
    ++n.key_count;
    n.stamp = b_.now();
    full_ += n.key_count == MAX_KEYS;
  }

  builder<top_store> b_;
  top_store& store_;
  std::int32_t root_;
  int height_, frontier_;
  std::uint64_t seed_;
  int full_ = 0;
};

int height_of(const compact_tree& tree) {
  int h = 0;
  for (std::int32_t x = tree.root; !is_leaf(tree.nodes[static_cast<std::size_t>(x)]);
       x = tree.nodes[static_cast<std::size_t>(x)].children[0]) {
    ++h;
  }
  return h;
}

// Nodes at `height` in key order, with the keys between them, below x (at
// `at`), and the keys in each one's subtree.
// `last` is the key walked last in key order, the one between the node
// before and the next.
void frontier_of(const compact_tree& tree, std::int32_t x, int at, int height, std::vector<std::int32_t>& nodes,
                 std::vector<std::uint64_t>& between, std::vector<std::uint64_t>& weights, std::uint64_t& last) {
  const compact_node& n = tree.nodes[static_cast<std::size_t>(x)];
  if (at == height) {
    if (!nodes.empty()) between.push_back(last);
    nodes.push_back(x);
    std::uint64_t keys = 0;
    std::vector<std::int32_t> below{x};
    while (!below.empty()) {
      const compact_node& m = tree.nodes[static_cast<std::size_t>(below.back())];
      below.pop_back();
      keys += static_cast<std::uint64_t>(m.key_count);
      if (!is_leaf(m)) below.insert(below.end(), m.children, m.children + m.key_count + 1);
    }
    weights.push_back(keys);
    return;
  }
  for (int i = 0; i <= n.key_count; ++i) {
    frontier_of(tree, n.children[i], at - 1, height, nodes, between, weights, last);
    if (i < n.key_count) last = n.keys[i];
  }
}

// Copies the subtree of x into the part's pool, the links renumbered;
// returns its new number.
std::int32_t copy_subtree(const compact_tree& tree, std::int32_t x, pool_store& store) {
  std::int32_t mine = store.base + static_cast<std::int32_t>(store.nodes.size());
  store.nodes.push_back(tree.nodes[static_cast<std::size_t>(x)]);
  store.was.push_back(x);
  if (!is_leaf(store.nodes.back())) {
    int count = store.nodes.back().key_count;
    for (int i = 0; i <= count; ++i) {
      std::int32_t child = copy_subtree(tree, tree.nodes[static_cast<std::size_t>(x)].children[i], store);
      store.at(mine).children[i] = child;
    }
  }
  return mine;
}

}  // namespace

namespace {

bool grow_parts(compact_tree& tree, const tree_plan& plan, build_progress* progress, unsigned threads) {
  // A random insertion leaves nodes about 70% full: some 13 keys a node.
  std::uint64_t expected = plan.nodes > 0 ? plan.nodes : plan.keys / 13 + 2;
  // Grown on one thread to a fiftieth of its size first, so the frontier
  // is high enough to share out evenly and its nodes few.
  std::uint64_t first_nodes = std::max<std::uint64_t>(expected / 50, 4096);
  if (expected < 4 * first_nodes) return false;
  {
    // Where the whole tree cannot fit, say so before building any of it:
    // the memory is asked for (not touched) and given back.
    huge_page_allocator<compact_node> memory;
    auto whole = static_cast<std::size_t>(expected + expected / 8);
    memory.deallocate(memory.allocate(whole), whole);
  }
  tree_plan first = plan;
  first.nodes = first_nodes;
  first.keys = 0;
  grow_on_one_thread(tree, first, progress);
  // The insertions grow_on_one_thread made: the first that found the node count reached.
  std::uint64_t done = 0;
  {
    // Counted again: the keys before are those in the tree.
    for (const compact_node& n : tree.nodes) done += static_cast<std::uint64_t>(n.key_count);
  }
  int root_height = height_of(tree);
  if (root_height < 3) return false;

  // The frontier: the highest height two below the root or lower with four
  // nodes a part; a part for every thread where there are enough of them.
  std::vector<std::int32_t> nodes;
  std::vector<std::uint64_t> between, weights;
  int frontier = root_height - 2;
  for (;; --frontier) {
    nodes.clear();
    between.clear();
    weights.clear();
    std::uint64_t last = 0;
    frontier_of(tree, tree.root, root_height, frontier, nodes, between, weights, last);
    if (nodes.size() >= 4 * static_cast<std::size_t>(threads) || frontier == 1) break;
  }
  std::size_t part_count = std::min<std::size_t>(threads, nodes.size());
  if (part_count < 2) return false;

  // Numbers: before the parts 0 to A - 1, then a range each part and the top.
  auto before = static_cast<std::int32_t>(tree.nodes.size());
  std::size_t room = 1;
  while (room * 2 * (part_count + 1) <= MAX_NODE_COUNT - static_cast<std::size_t>(before)) room *= 2;

  std::vector<part> parts(part_count);
  std::uint64_t total_weight = 0;
  for (std::uint64_t w : weights) total_weight += w;
  std::vector<std::int32_t> renumbered(static_cast<std::size_t>(before), NO_NODE);
  std::uint64_t share_begin = 0;
  std::size_t next_node = 0;
  for (std::size_t p = 0; p < part_count; ++p) {
    part& pt = parts[p];
    pt.store.base = before + static_cast<std::int32_t>(p * room);
    pt.store.room = room;
    pt.store.nodes.reserve(static_cast<std::size_t>((expected + expected / 4) / part_count + 1024));
    part_run& r = pt.run;
    r.seed = plan.seed;
    r.scan = done;
    r.limit = plan.nodes > 0 ? ~0ULL : plan.keys;
    r.height = frontier;
    r.store = &pt.store;
    r.progress = progress;
    r.low = next_node == 0 ? 0 : between[next_node - 1];
    // Frontier nodes up to this part's share of the keys, at least one,
    // and leave one for each part after.
    std::uint64_t goal = total_weight * (p + 1) / part_count;
    do {
      share_begin += weights[next_node];
      r.frontier.push_back(copy_subtree(tree, nodes[next_node], pt.store));
      renumbered[static_cast<std::size_t>(nodes[next_node])] = r.frontier.back();
      if (r.frontier.size() > 1) r.between.push_back(between[next_node - 1]);
      ++next_node;
    } while (next_node < nodes.size() - (part_count - 1 - p) && (share_begin < goal || p + 1 == part_count));
    r.high = next_node == nodes.size() ? ~0ULL : between[next_node - 1];
    pt.store.first_new = pt.store.nodes.size();
    pt.cursors.begin_after(done == 0 ? 0 : done - 1);
  }
  // The top's links to the frontier, renumbered.
  pool_store top_pool;
  top_pool.base = before + static_cast<std::int32_t>(part_count * room);
  top_pool.room = room;
  std::vector<std::int32_t> top_nodes;  // from before the parts
  {
    std::vector<std::pair<std::int32_t, int>> stack{{tree.root, root_height}};
    while (!stack.empty()) {
      auto [x, h] = stack.back();
      stack.pop_back();
      top_nodes.push_back(x);
      compact_node& n = tree.nodes[static_cast<std::size_t>(x)];
      for (int i = 0; i <= n.key_count; ++i) {
        if (h - 1 == frontier) {
          n.children[i] = renumbered[static_cast<std::size_t>(n.children[i])];
        } else {
          stack.push_back({n.children[i], h - 1});
        }
      }
    }
  }
  top_store top_nodes_store{tree.nodes, top_pool};
  top_run top(top_nodes_store, tree.root, root_height, frontier, plan.seed);
  top.count_full(tree.root, root_height);

  // Rounds of insertions, [from, to): the parts on their threads, then
  // the top here.
  team workers(parts);
  std::vector<frontier_split> splits;
  std::vector<std::size_t> told(part_count, 0);
  std::uint64_t from = done;
  auto count = [&] {
    std::uint64_t n = static_cast<std::uint64_t>(before) + top_pool.allocations.size();
    for (part& pt : parts) n += pt.store.allocations.size();
    return n;
  };
  auto round = [&](std::uint64_t to) {
    std::function<void(part&)> job = [to](part& pt) {
      pt.run.end = to;
      pt.cursors.insert_keys(pt.b);
    };
    workers.start(job);
    splits.clear();
    for (std::size_t p = 0; p < part_count; ++p) {
      std::vector<frontier_split>& s = parts[p].run.splits;
      splits.insert(splits.end(), s.begin() + static_cast<std::ptrdiff_t>(told[p]), s.end());
      told[p] = s.size();
    }
    std::sort(splits.begin(), splits.end(),
              [](const frontier_split& a, const frontier_split& b) { return a.time < b.time; });
    top.run(from, to, splits);
    from = to;
  };
  if (plan.nodes == 0) {
    round(plan.keys);
  } else {
    // To a node count: the insertion at which it is reached is not known
    // beforehand. The parts go to half the insertions that the rate so
    // far gives, then to 99% of what is left at the rate of that round
    // (which comes within 0.2% of it);
    // the last few per cent are inserted on one thread, each insertion
    // checking the count as the textbook loop does. A round that reached
    // the count (the rate would have to change by a hundredth) is given up:
    // the tree is then built again on one thread.
    std::uint64_t n = count();
    double rate = static_cast<double>(n) / static_cast<double>(done);
    for (double share : {0.5, 0.99}) {
      auto length = static_cast<std::uint64_t>(static_cast<double>(plan.nodes - n) / rate * share);
      if (length == 0) break;
      round(from + length);
      std::uint64_t now = count();
      if (now >= plan.nodes) return false;
      rate = static_cast<double>(now - n) / static_cast<double>(length);
      n = now;
    }
  }

  // The numbers: the order of allocation, by insertion, then from the top down.
  struct source {
    pool_store* store;
    std::size_t next;
  };
  std::vector<source> sources;
  for (part& pt : parts) sources.push_back({&pt.store, 0});
  sources.push_back({&top_pool, 0});
  std::vector<std::vector<std::int32_t>> number_of(sources.size());
  for (std::size_t s = 0; s < sources.size(); ++s) {
    pool_store& st = *sources[s].store;
    number_of[s].assign(st.nodes.size(), NO_NODE);
    for (std::size_t j = 0; j < st.first_new; ++j) number_of[s][j] = st.was[j];
  }
  // Merged with a heap of the sources' next allocations, the earliest on top.
  auto later = [&](std::size_t x, std::size_t y) {
    const allocation& a = sources[x].store->allocations[sources[x].next];
    const allocation& o = sources[y].store->allocations[sources[y].next];
    return a.time > o.time || (a.time == o.time && a.height < o.height);
  };
  std::vector<std::size_t> heap;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    if (!sources[s].store->allocations.empty()) heap.push_back(s);
  }
  std::make_heap(heap.begin(), heap.end(), later);
  std::int32_t numbered = before;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    std::size_t s = heap.back();
    pool_store& st = *sources[s].store;
    number_of[s][st.first_new + sources[s].next++] = numbered++;
    if (sources[s].next < st.allocations.size()) {
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
  auto final_number = [&](std::int32_t i) -> std::int32_t {
    if (i < before) return i;
    auto s = static_cast<std::size_t>(i - before) / room;
    return number_of[s][static_cast<std::size_t>(i - before) % room];
  };

  tree.index.assign(static_cast<std::size_t>(numbered), nullptr);
  for (std::int32_t x : top_nodes) tree.index[static_cast<std::size_t>(x)] = &tree.nodes[static_cast<std::size_t>(x)];
  for (std::size_t s = 0; s < sources.size(); ++s) {
    compact_nodes& pool = sources[s].store->nodes;
    for (std::size_t j = 0; j < pool.size(); ++j) tree.index[static_cast<std::size_t>(number_of[s][j])] = &pool[j];
  }
  auto renumber_links = [&](compact_node& n) {
    if (is_leaf(n)) return;
    for (int i = 0; i <= n.key_count; ++i) n.children[i] = final_number(n.children[i]);
  };
  for (std::int32_t x : top_nodes) renumber_links(tree.nodes[static_cast<std::size_t>(x)]);
  std::function<void(part&)> links = [&](part& pt) {
    for (compact_node& n : pt.store.nodes) renumber_links(n);
  };
  workers.start(links);
  workers.finish();
  for (compact_node& n : top_pool.nodes) renumber_links(n);
  tree.root = final_number(top.root());
  for (part& pt : parts) tree.parts.push_back(std::move(pt.store.nodes));
  tree.parts.push_back(std::move(top_pool.nodes));
  if (plan.nodes > 0) {
    // The last insertions on this thread, into the whole tree.
    compact_nodes tail;
    tail.reserve(static_cast<std::size_t>(plan.nodes - tree.index.size()) + std::size_t{2} * DEEPEST);
    indexed_store store{tree, tail};
    builder<indexed_store> b(store);
    root_run<indexed_store> run{plan, store, tree, progress, from, top.height()};
    cursor_pipeline<root_run<indexed_store>> cursors(run, from - 1);
    cursors.insert_keys(b);
    tree.parts.push_back(std::move(tail));
  }
  if (progress) progress->built.store(tree.size(), std::memory_order_relaxed);
  return true;
}

}  // namespace

bool grow_in_parts(compact_tree& tree, const tree_plan& plan, build_progress* progress, unsigned threads) {
  try {
    if (grow_parts(tree, plan, progress, threads)) return true;
  } catch (const part_full&) {
  } catch (const std::system_error&) {  // no thread to be had
  }
  tree = compact_tree{};
  return false;
}

}  // namespace compact
