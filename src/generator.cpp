/*
 * Builds B-trees in memory from generated keys and writes them as a node file and a header file.
 * build_tree() feeds generated_roll_number() values to builder, which splits full nodes on its way
 * down, and can then shuffle the nodes; write_tree() stores the result. write_chain() writes a
 * tree of one-key nodes without building it first. Nodes refer to each other by index, which is
 * also their position in the file.
 */
#include "generator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace {


char* key_record(btree_node& node, int i) {
  return reinterpret_cast<char*>(&node) + key_record_offset(i);
}

// A bijection on [0, 2^33), keyed by the seed: distinct counters give
// distinct, scattered values.
std::uint64_t scatter(std::uint64_t seed, std::uint64_t n) {
  // Each step can be undone modulo 2^33: the xor, the odd multiplication with its addition, and
  // the shifted xor. Counters from 2^33 up repeat earlier results, because the mask drops their
  // high bits.
  constexpr std::uint64_t MASK = (1ULL << 33) - 1;
  std::uint64_t x = (n ^ (seed * 0x2545F4914F6CDD1DULL)) & MASK;
  for (int round = 0; round < 3; ++round) {
    x = (x * 0x9E3779B97F4A7C15ULL + seed) & MASK;  // odd multiplier: bijective
    x ^= x >> 15;
  }
  return x;
}

struct builder {
  tree_image tree;

  std::int32_t allocate() {
    tree.nodes.push_back(empty_node());
    return static_cast<std::int32_t>(tree.nodes.size() - 1);
  }
  btree_node& at(std::int32_t i) { return tree.nodes[static_cast<std::size_t>(i)]; }

  // Moves whole key records; the generator's keys are its only content.
  static void copy_key(btree_node& to, int ti, const btree_node& from, int fi) {
    std::memcpy(key_record(to, ti), reinterpret_cast<const char*>(&from) + key_record_offset(fi),
                KEY_STRIDE);
  }

  // Splits the full child y at slot i of x, which must itself have room. With t at 10, keys 0 to 8
  // stay in y, key 9 rises into x at i, and keys 10 to 18 go to z, the new right sibling.
  void split_child(std::int32_t x, int i) {
    std::int32_t y = at(x).children[i];
    std::int32_t z = allocate();
    // References are taken only after allocate(), whose push_back may move every node; the indexes
    // stay good.
    btree_node& nx = at(x);
    btree_node& ny = at(y);
    btree_node& nz = at(z);
    constexpr int t = MIN_DEGREE;
    for (int j = 0; j < t - 1; ++j) copy_key(nz, j, ny, j + t);
    bool leaf = ny.children[0] == NO_NODE;
    if (!leaf) {
      for (int j = 0; j < t; ++j) {
        nz.children[j] = ny.children[j + t];
        ny.children[j + t] = NO_NODE;
      }
    }
    nz.key_count = t - 1;
    for (int j = nx.key_count; j > i; --j) nx.children[j + 1] = nx.children[j];
    nx.children[i + 1] = z;
    for (int j = nx.key_count - 1; j >= i; --j) copy_key(nx, j + 1, nx, j);
    copy_key(nx, i, ny, t - 1);
    ++nx.key_count;
    ny.key_count = t - 1;
    // Clears the records that left y, once they are copied, so that no old keys reach the file
    // beyond key_count.
    for (int j = t - 1; j < MAX_KEYS; ++j) std::memset(key_record(ny, j), 0, KEY_STRIDE);
  }

  // x must not be full on entry. Splitting a full child before stepping into it keeps that true at
  // each level, so the leaf has room and no split travels back up. An equal key goes after those
  // present.
  void insert_nonfull(std::int32_t x, std::string_view key) {
    for (;;) {
      btree_node& n = at(x);
      int i = n.key_count - 1;
      if (n.children[0] == NO_NODE) {
        while (i >= 0 && key < roll_number(n, i)) {
          copy_key(n, i + 1, n, i);
          --i;
        }
        std::memset(key_record(n, i + 1), 0, KEY_STRIDE);
        set_roll_number(n, i + 1, key);
        ++n.key_count;
        return;
      }
      while (i >= 0 && key < roll_number(n, i)) --i;
      ++i;
      if (at(at(x).children[i]).key_count == MAX_KEYS) {
        split_child(x, i);
        // The split put the middle key at i, so a greater key belongs in the new right half.
        if (key > roll_number(at(x), i)) ++i;
      }
      x = at(x).children[i];
    }
  }

  void insert(std::string_view key) {
    if (tree.root == NO_NODE) tree.root = allocate();
    // The only place where the tree gains a level: the new root starts without keys, with the old
    // root at link 0, and receives its middle key.
    if (at(tree.root).key_count == MAX_KEYS) {
      std::int32_t s = allocate();
      at(s).children[0] = tree.root;
      tree.root = s;
      split_child(s, 0);
    }
    insert_nonfull(tree.root, key);
  }
};

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Opens dir/name for writing, truncated.
int create_file(const std::string& dir, const char* name, std::string& error) {
  std::string path = dir + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) error = "cannot create " + path + ": " + std::strerror(errno);
  return fd;
}

bool write_header(const std::string& dir, std::int32_t root, std::string& error) {
  btree_header header{};
  header.root = root;
  int fd = create_file(dir, HEADER_FILE, error);
  if (fd < 0) return false;
  bool ok = write_all(fd, &header, sizeof header);
  if (::close(fd) != 0) ok = false;
  if (!ok) error = std::string("cannot write ") + HEADER_FILE + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

// The memset defines every byte, as nodes are written to the file raw; links then need NO_NODE,
// because 0 is the index of a node.
btree_node empty_node() {
  btree_node node;
  std::memset(&node, 0, sizeof node);
  std::fill(std::begin(node.children), std::end(node.children), NO_NODE);
  return node;
}

void set_roll_number(btree_node& node, int i, std::string_view roll) {
  char* field = reinterpret_cast<char*>(&node) + roll_number_offset(i);
  // A longer roll number is cut to leave room for the NUL. Bytes after the NUL keep their old
  // content, so builder clears a record before filling it.
  std::size_t n = std::min(roll.size(), ROLL_NUMBER_FIELD_SIZE - 1);
  std::memcpy(field, roll.data(), n);
  field[n] = '\0';
}

std::string generated_roll_number(std::uint64_t seed, std::uint64_t n) {
  // 1e9 + [0, 2^33) stays within ten digits.
  return std::to_string(1000000000ULL + scatter(seed, n));
}

tree_image build_tree(const tree_plan& plan) {
  builder b;
  for (std::uint64_t n = 0;; ++n) {
    // A node target overrides the key count and is checked between keys, so it can be passed: with
    // 2 asked for, the key that splits the full root takes the tree from 1 node to 3.
    if (plan.nodes > 0 ? b.tree.nodes.size() >= plan.nodes : n >= plan.keys) break;
    b.insert(generated_roll_number(plan.seed, n));
  }
  // Moves node i to new_index[i] and translates links and root alike, so the tree keeps its shape.
  // With {2, 0, 1}, node 0 goes to place 2 and its link to 1 becomes 0.
  if (plan.shuffle && !b.tree.nodes.empty()) {
    std::vector<std::int32_t> new_index(b.tree.nodes.size());
    for (std::size_t i = 0; i < new_index.size(); ++i) new_index[i] = static_cast<std::int32_t>(i);
    std::mt19937_64 rng(plan.seed);
    std::shuffle(new_index.begin(), new_index.end(), rng);
    std::vector<btree_node> moved(b.tree.nodes.size());
    for (std::size_t i = 0; i < new_index.size(); ++i) {
      btree_node& n = b.tree.nodes[i];
      for (std::int32_t& c : n.children) {
        if (c != NO_NODE) c = new_index[static_cast<std::size_t>(c)];
      }
      moved[static_cast<std::size_t>(new_index[i])] = n;
    }
    b.tree.nodes.swap(moved);
    b.tree.root = new_index[static_cast<std::size_t>(b.tree.root)];
  }
  return std::move(b.tree);
}

// Counts level by level without marking visited nodes, so it needs a proper tree whose links lie
// inside the vector. An empty tree has depth 0.
tree_counts count_tree(const tree_image& tree) {
  tree_counts counts;
  std::vector<std::int32_t> level;
  if (tree.root != NO_NODE) level.push_back(tree.root);
  while (!level.empty()) {
    std::vector<std::int32_t> next;
    std::uint64_t keys = 0;
    for (std::int32_t i : level) {
      const btree_node& n = tree.nodes[static_cast<std::size_t>(i)];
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

bool write_tree(const std::string& dir, const tree_image& tree, std::string& error) {
  int fd = create_file(dir, NODE_FILE, error);
  if (fd < 0) return false;
  // In slices, so that a large tree needs no second copy in flight.
  constexpr std::size_t SLICE = 4096;
  bool ok = true;
  for (std::size_t i = 0; ok && i < tree.nodes.size(); i += SLICE) {
    std::size_t n = std::min(SLICE, tree.nodes.size() - i);
    ok = write_all(fd, &tree.nodes[i], n * sizeof(btree_node));
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    error = std::string("cannot write ") + NODE_FILE + ": " + std::strerror(errno);
    return false;
  }
  // Reached only when the node file is written and closed without error.
  return write_header(dir, tree.root, error);
}

// Node i holds the key i and links to i + 1 through slot 0, so the depth equals length. With
// length 0 the node file is empty and the header's root is NO_NODE.
bool write_chain(const std::string& dir, std::uint64_t length, std::string& error) {
  int fd = create_file(dir, NODE_FILE, error);
  if (fd < 0) return false;
  std::vector<btree_node> slice;
  bool ok = true;
  for (std::uint64_t i = 0; ok && i < length; ++i) {
    btree_node n = empty_node();
    n.key_count = 1;
    set_roll_number(n, 0, std::to_string(i));
    if (i + 1 < length) n.children[0] = static_cast<std::int32_t>(i + 1);
    slice.push_back(n);
    if (slice.size() == 4096 || i + 1 == length) {
      ok = write_all(fd, slice.data(), slice.size() * sizeof(btree_node));
      slice.clear();
    }
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    error = std::string("cannot write ") + NODE_FILE + ": " + std::strerror(errno);
    return false;
  }
  return write_header(dir, length > 0 ? 0 : NO_NODE, error);
}
