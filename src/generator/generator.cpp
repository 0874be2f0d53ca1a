#include "generator.h"

#include "cleanup_on_signal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <functional>
#include <random>
#include <unordered_set>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

std::uint64_t generated_key(std::uint64_t seed, std::uint64_t n) {
  // 1e9 + [0, 2^33) stays within ten digits.
  return 1000000000ULL + scatter(seed, n);
}

// A node of the generator's own trees, 240 bytes against a record's 1424:
// every generated roll number is ten digits, so as numbers they order as
// their bytes do.
struct compact_node {
  std::int32_t key_count;
  std::int32_t children[MAX_CHILDREN];
  std::uint64_t keys[MAX_KEYS];
};

struct compact_keys {
  using node = compact_node;
  using key = std::uint64_t;
  static node empty() {
    node n{};
    std::fill(std::begin(n.children), std::end(n.children), NO_NODE);
    return n;
  }
  // How many keys of `n` lie below `k`: without a branch a key, since random
  // keys make every branch a guess (the generator's keys are distinct).
  static int rank(const node& n, key k) {
    int r = 0;
    for (int i = 0; i < MAX_KEYS; ++i) r += (i < n.key_count) & (n.keys[i] < k);
    return r;
  }
  static void copy_key(node& to, int ti, const node& from, int fi) { to.keys[ti] = from.keys[fi]; }
  static void clear_key(node& n, int i) { n.keys[i] = 0; }
  static void set_key(node& n, int i, key k) { n.keys[i] = k; }
  static int compare(key k, const node& n, int i) { return k < n.keys[i] ? -1 : k > n.keys[i] ? 1 : 0; }
};

// Memory for the nodes in huge pages where the kernel gives them: an
// insertion reaches nodes all over a tree of hundreds of MiB, and with 4 KiB
// pages most of its time went to address translation.
template <class T>
struct huge_page_allocator {
  using value_type = T;
  huge_page_allocator() = default;
  template <class U>
  huge_page_allocator(const huge_page_allocator<U>&) {}
  T* allocate(std::size_t n) {
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    std::size_t bytes = (n * sizeof(T) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* p = std::aligned_alloc(HUGE_PAGE, bytes);
    if (!p) throw std::bad_alloc();
    (void)::madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  template <class U>
  bool operator==(const huge_page_allocator<U>&) const { return true; }
};

// The textbook insertion (CLRS), splitting full nodes on the way down.
template <class Keys>
struct builder {
  using node = typename Keys::node;
  using key = typename Keys::key;
  std::vector<node, huge_page_allocator<node>> nodes;
  std::int32_t root = NO_NODE;

  std::int32_t allocate() {
    if (nodes.size() >= MAX_NODE_COUNT) throw too_many_nodes();
    nodes.push_back(Keys::empty());
    return static_cast<std::int32_t>(nodes.size() - 1);
  }
  node& at(std::int32_t i) { return nodes[static_cast<std::size_t>(i)]; }

  void split_child(std::int32_t x, int i) {
    std::int32_t y = at(x).children[i];
    std::int32_t z = allocate();  // before the references: it may move the nodes
    node& nx = at(x);
    node& ny = at(y);
    node& nz = at(z);
    constexpr int t = MIN_DEGREE;
    for (int j = 0; j < t - 1; ++j) Keys::copy_key(nz, j, ny, j + t);
    if (ny.children[0] != NO_NODE) {
      for (int j = 0; j < t; ++j) {
        nz.children[j] = ny.children[j + t];
        ny.children[j + t] = NO_NODE;
      }
    }
    nz.key_count = t - 1;
    for (int j = nx.key_count; j > i; --j) nx.children[j + 1] = nx.children[j];
    nx.children[i + 1] = z;
    for (int j = nx.key_count - 1; j >= i; --j) Keys::copy_key(nx, j + 1, nx, j);
    Keys::copy_key(nx, i, ny, t - 1);
    ++nx.key_count;
    ny.key_count = t - 1;
    for (int j = t - 1; j < MAX_KEYS; ++j) Keys::clear_key(ny, j);
  }

  void insert_nonfull(std::int32_t x, key k) {
    for (;;) {
      node& n = at(x);
      int i = Keys::rank(n, k);
      if (n.children[0] == NO_NODE) {
        for (int j = n.key_count; j > i; --j) Keys::copy_key(n, j, n, j - 1);
        Keys::set_key(n, i, k);
        ++n.key_count;
        return;
      }
      if (at(n.children[i]).key_count == MAX_KEYS) {
        split_child(x, i);
        if (Keys::compare(k, at(x), i) > 0) ++i;
      }
      x = at(x).children[i];
    }
  }

  void insert(key k) {
    if (root == NO_NODE) root = allocate();
    if (at(root).key_count == MAX_KEYS) {
      std::int32_t s = allocate();
      at(s).children[0] = root;
      root = s;
      split_child(s, 0);
    }
    insert_nonfull(root, k);
  }
};

// Inserts the plan's keys into `b`, reserving for the nodes to come.
void grow(builder<compact_keys>& b, const tree_plan& plan, build_progress* progress = nullptr) {
  // A random insertion leaves nodes about 70% full: some 13 keys a node.
  std::uint64_t expected = plan.nodes > 0 ? plan.nodes : plan.keys / 13 + 2;
  b.nodes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected + expected / 8, 1u << 28)));
  // Each insertion waits on memory at every level it goes down: the nodes
  // of a large tree are far from the cache. So the path of each key is
  // walked ahead, a level per insertion, by a read-only cursor that asks
  // for the next node early (a prefetch): by the time the key is inserted
  // its nodes are at hand. The cursors only read, so the tree is the same.
  constexpr std::uint64_t AHEAD = 8;
  std::int32_t cursor[AHEAD];
  std::uint64_t cursor_key[AHEAD];
  std::fill(std::begin(cursor), std::end(cursor), NO_NODE);
  auto fetch = [&](std::int32_t i) {
    const char* p = reinterpret_cast<const char*>(&b.at(i));
    for (std::size_t at = 0; at < sizeof(compact_node); at += 64) __builtin_prefetch(p + at);
    __builtin_prefetch(p + sizeof(compact_node) - 1);
  };
  for (std::uint64_t n = 0;; ++n) {
    if (plan.nodes > 0 ? b.nodes.size() >= plan.nodes : n >= plan.keys) break;
    // Cursor n % AHEAD starts down for key n + AHEAD; the others go a level on.
    for (std::uint64_t c = 0; c < AHEAD; ++c) {
      std::int32_t& at = cursor[c];
      if (c == n % AHEAD) {
        at = b.root;
        cursor_key[c] = generated_key(plan.seed, n + AHEAD);
      } else if (at != NO_NODE) {
        const compact_node& node = b.at(at);
        at = node.children[0] == NO_NODE ? NO_NODE : node.children[compact_keys::rank(node, cursor_key[c])];
      }
      if (at != NO_NODE) fetch(at);
    }
    b.insert(generated_key(plan.seed, n));
    if (progress && n % 4096 == 0) progress->built.store(b.nodes.size(), std::memory_order_relaxed);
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

// The new index of each node, where the plan shuffles; empty where not.
std::vector<std::int32_t> shuffled_indices(std::size_t count, const tree_plan& plan) {
  std::vector<std::int32_t> new_index;
  if (!plan.shuffle || count == 0) return new_index;
  new_index.resize(count);
  for (std::size_t i = 0; i < count; ++i) new_index[i] = static_cast<std::int32_t>(i);
  std::mt19937_64 rng(plan.seed);
  std::shuffle(new_index.begin(), new_index.end(), rng);
  return new_index;
}

void renumber(btree_node& n, const std::vector<std::int32_t>& new_index) {
  if (new_index.empty()) return;
  for (std::int32_t& c : n.children) {
    if (c != NO_NODE) c = new_index[static_cast<std::size_t>(c)];
  }
}

// 0, or the errno of the write that failed.
int write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string in_dir(const write_target& t, const char* name) { return t.dir + "/" + name; }

// Both files under temporary names beside their places; renamed into
// place by commit(), removed where the run does not get that far, by a
// signal too.
class staged_tree {
 public:
  explicit staged_tree(const write_target& target) : target_(target) {}
  ~staged_tree() {
    if (node_fd_ >= 0) ::close(node_fd_);
    discard(node_tmp_, node_slot_);
    discard(header_tmp_, header_slot_);
  }
  staged_tree(const staged_tree&) = delete;
  staged_tree& operator=(const staged_tree&) = delete;

  bool open(std::string& error) {
    node_fd_ = make_temp(NODE_FILE, node_tmp_, node_slot_, error);
    return node_fd_ >= 0;
  }
  // Appends node records to the node file.
  bool append(const btree_node* nodes, std::size_t count, std::string& error) {
    if (int e = write_all(node_fd_, nodes, count * sizeof(btree_node))) {
      error = "cannot write " + node_tmp_ + ": " + std::strerror(e);
      return false;
    }
    return true;
  }
  bool commit(std::int32_t root, std::string& error) {
    if (::close(node_fd_) != 0) {
      node_fd_ = -1;
      error = "cannot write " + node_tmp_ + ": " + std::strerror(errno);
      return false;
    }
    node_fd_ = -1;
    int fd = make_temp(HEADER_FILE, header_tmp_, header_slot_, error);
    if (fd < 0) return false;
    btree_header header{};
    header.root = root;
    int e = write_all(fd, &header, sizeof header);
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e != 0) {
      error = "cannot write " + header_tmp_ + ": " + std::strerror(e);
      return false;
    }
    if (target_.before_commit && !target_.before_commit(error)) return false;
    // Both renames, or neither: a signal waits until they are done.
    signals_held held;
    // The node file first: a header never names nodes that are not there.
    if (!place(node_tmp_, NODE_FILE, error)) return false;
    keep_on_signal(node_slot_);
    node_tmp_.clear();
    if (!place(header_tmp_, HEADER_FILE, error)) {
      ::unlink(in_dir(target_, NODE_FILE).c_str());
      return false;
    }
    keep_on_signal(header_slot_);
    header_tmp_.clear();
    return true;
  }

 private:
  int make_temp(const char* name, std::string& path, int& slot, std::string& error) {
    path = target_.dir + "/." + name + ".XXXXXX";
    signals_held held;  // between the file's creation and its registration
    int fd = ::mkstemp(path.data());
    if (fd < 0) {
      error = "cannot create a file in " + target_.dir + ": " + std::strerror(errno);
      path.clear();
      return -1;
    }
    slot = remove_on_signal(path, false);
    (void)::fchmod(fd, 0644);
    return fd;
  }
  static void discard(std::string& path, int& slot) {
    if (path.empty()) return;
    ::unlink(path.c_str());
    keep_on_signal(slot);
    path.clear();
  }
  bool place(const std::string& from, const char* name, std::string& error) {
    std::string to = in_dir(target_, name);
    // Without --force the rename itself refuses to replace a file that
    // appeared since the check.
    int rc = target_.force ? ::rename(from.c_str(), to.c_str())
                           : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0) {
      error = errno == EEXIST ? to + " already exists; use --force to replace it"
                              : "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  write_target target_;
  std::string node_tmp_, header_tmp_;
  int node_slot_ = -1, header_slot_ = -1;
  int node_fd_ = -1;
};

// Writes `count` records, record i from make(i, buffer), in slices.
bool write_records(staged_tree& staged, std::size_t count,
                   const std::function<void(std::size_t, btree_node&)>& make, std::string& error,
                   build_progress* progress) {
  constexpr std::size_t SLICE = 1024;
  std::vector<btree_node> slice(std::min(SLICE, count));
  if (progress) {
    progress->to_write.store(count, std::memory_order_relaxed);
    progress->writing.store(true, std::memory_order_release);
  }
  for (std::size_t i = 0; i < count; i += SLICE) {
    std::size_t n = std::min(SLICE, count - i);
    for (std::size_t j = 0; j < n; ++j) make(i + j, slice[j]);
    if (!staged.append(slice.data(), n, error)) return false;
    if (progress) progress->written.store(i + n, std::memory_order_relaxed);
  }
  return true;
}

template <class Nodes>
tree_counts count_nodes(const Nodes& nodes, std::int32_t root) {
  using Node = typename Nodes::value_type;
  tree_counts counts;
  std::vector<std::int32_t> level;
  if (root != NO_NODE) level.push_back(root);
  while (!level.empty()) {
    std::vector<std::int32_t> next;
    std::uint64_t keys = 0;
    for (std::int32_t i : level) {
      const Node& n = nodes[static_cast<std::size_t>(i)];
      keys += static_cast<std::uint64_t>(n.key_count);
      for (std::int32_t c : n.children) {
        if (c != NO_NODE) next.push_back(c);
      }
    }
    counts.nodes_per_level.push_back(level.size());
    counts.keys_per_level.push_back(keys);
    counts.nodes += level.size();
    counts.keys += keys;
    level.swap(next);
  }
  counts.depth = static_cast<std::uint32_t>(counts.nodes_per_level.size());
  return counts;
}

}  // namespace

btree_node empty_node() {
  btree_node node;
  std::memset(&node, 0, sizeof node);
  std::fill(std::begin(node.children), std::end(node.children), NO_NODE);
  return node;
}

void set_roll_number(btree_node& node, int i, std::string_view roll) {
  char* field = reinterpret_cast<char*>(&node) + roll_number_offset(i);
  std::size_t n = std::min(roll.size(), MAX_ROLL_NUMBER);
  std::memcpy(field, roll.data(), n);
  field[n] = '\0';
}

std::string generated_roll_number(std::uint64_t seed, std::uint64_t n) {
  return std::to_string(generated_key(seed, n));
}

tree_image build_tree(const tree_plan& plan) {
  builder<compact_keys> b;
  grow(b, plan);
  tree_image tree;
  std::vector<std::int32_t> new_index = shuffled_indices(b.nodes.size(), plan);
  tree.nodes.resize(b.nodes.size());
  for (std::size_t i = 0; i < b.nodes.size(); ++i) {
    btree_node n = expand(b.nodes[i]);
    renumber(n, new_index);
    tree.nodes[new_index.empty() ? i : static_cast<std::size_t>(new_index[i])] = n;
  }
  tree.root = b.root == NO_NODE || new_index.empty() ? b.root : new_index[static_cast<std::size_t>(b.root)];
  return tree;
}

tree_counts count_tree(const tree_image& tree) { return count_nodes(tree.nodes, tree.root); }

bool target_free(const write_target& target, std::string& error) {
  if (target.force) return true;
  for (const char* name : {HEADER_FILE, NODE_FILE}) {
    struct stat st{};
    std::string path = in_dir(target, name);
    if (::lstat(path.c_str(), &st) == 0) {
      error = path + " already exists; use --force to replace it";
      return false;
    }
  }
  return true;
}

bool write_generated_tree(const write_target& target, const tree_plan& plan, tree_counts& counts,
                          std::string& error) {
  if (!target_free(target, error)) return false;
  staged_tree staged(target);
  if (!staged.open(error)) return false;
  builder<compact_keys> b;
  grow(b, plan, target.progress);
  counts = count_nodes(b.nodes, b.root);
  std::vector<std::int32_t> new_index = shuffled_indices(b.nodes.size(), plan);
  // Written in the new order: the node at new position p is old node old_of[p].
  std::vector<std::int32_t> old_of;
  if (!new_index.empty()) {
    old_of.resize(new_index.size());
    for (std::size_t i = 0; i < new_index.size(); ++i) old_of[static_cast<std::size_t>(new_index[i])] = static_cast<std::int32_t>(i);
  }
  bool ok = write_records(
      staged, b.nodes.size(),
      [&](std::size_t p, btree_node& out) {
        std::size_t old = old_of.empty() ? p : static_cast<std::size_t>(old_of[p]);
        out = expand(b.nodes[old]);
        renumber(out, new_index);
      },
      error, target.progress);
  if (!ok) return false;
  std::int32_t root = b.root == NO_NODE || new_index.empty() ? b.root : new_index[static_cast<std::size_t>(b.root)];
  return staged.commit(root, error);
}

bool write_tree(const write_target& target, const tree_image& tree, std::string& error) {
  if (!target_free(target, error)) return false;
  staged_tree staged(target);
  if (!staged.open(error)) return false;
  if (!write_records(staged, tree.nodes.size(), [&](std::size_t i, btree_node& out) { out = tree.nodes[i]; },
                     error, target.progress)) {
    return false;
  }
  return staged.commit(tree.root, error);
}

bool write_chain(const write_target& target, std::uint64_t length, std::string& error) {
  if (!target_free(target, error)) return false;
  staged_tree staged(target);
  if (!staged.open(error)) return false;
  bool ok = write_records(
      staged, static_cast<std::size_t>(length),
      [&](std::size_t i, btree_node& n) {
        n = empty_node();
        n.key_count = 1;
        set_roll_number(n, 0, std::to_string(i));
        if (i + 1 < length) n.children[0] = static_cast<std::int32_t>(i + 1);
      },
      error, target.progress);
  return ok && staged.commit(length > 0 ? 0 : NO_NODE, error);
}
