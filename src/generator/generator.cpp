/*
 * Turns a plan into a tree, held in memory or written as a node file and a header, and also writes
 * ready trees, chains and streamed records. A plan is first grown as compact nodes; an optional
 * permutation then gives each node a new index, and the child links and the root must go through
 * the same permutation. Every writer opens a staged pair of files, appends records in file order
 * and commits with the root index, which is when the header is made.
 */
#include "generator.h"

#include "compact_tree.h"
#include "record_slices.h"
#include "safe_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <functional>
#include <mutex>
#include <random>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Threads for a plan: its own count, or the CPUs there are, at most 16.
unsigned threads_for(const tree_plan& plan) {
  return plan.threads > 0 ? plan.threads : std::min(available_cpus(), 16u);
}

// The new index of each node, where the plan shuffles; empty where not.
std::vector<std::int32_t> shuffled_indices(std::size_t count, const tree_plan& plan) {
  std::vector<std::int32_t> new_index;
  if (!plan.shuffle || count == 0) return new_index;
  new_index.resize(count);
  for (std::size_t i = 0; i < count; ++i) new_index[i] = static_cast<std::int32_t>(i);
  std::mt19937_64 rng(plan.seed);
  // The seed and the count fix the permutation, so a plan repeats its order with the same standard
  // library; the standard leaves open how std::shuffle draws from the generator.
  std::shuffle(new_index.begin(), new_index.end(), rng);
  return new_index;
}

// Changes the links only; the caller puts the node itself in its new place. With new_index {2, 0,
// 1} a link to 1 becomes 0. NO_NODE is no index and has to stay as it is.
void renumber(btree_node& n, const std::vector<std::int32_t>& new_index) {
  if (new_index.empty()) return;
  for (std::int32_t& c : n.children) {
    if (c != NO_NODE) c = new_index[static_cast<std::size_t>(c)];
  }
}

replace_options tree_replace(bool force) {
  replace_options o;
  o.force = force;
  return o;
}

// Both files under temporary names beside their places, put in place by
// commit() as one, or not at all (see safe_write.h).
class staged_tree {
 public:
  explicit staged_tree(const write_target& target)
      : target_(target), files_(target.dir, {NODE_FILE, HEADER_FILE}, tree_replace(target.force)) {}

  // Only the node file, number 0 in the list, is created here. The header waits for commit(), when
  // the root is known.
  bool open(std::string& error) { return files_.names_free(error) && files_.create(0, 0644, error); }
  // Appends node records to the node file.
  bool append(const btree_node* nodes, std::size_t count, std::string& error) {
    return files_.write(0, nodes, count * sizeof(btree_node), error);
  }
  // Writes record `index` again, in place.
  bool write_at(std::uint64_t index, const btree_node& node, std::string& error) {
    // Offsets are in bytes: with records of 1424 bytes, record 3 starts at 4272.
    return files_.write_at(0, &node, sizeof node, index * sizeof(btree_node), error);
  }
  bool commit(std::int32_t root, std::string& error) {
    btree_header header{};
    header.root = root;
    if (!files_.create(1, 0644, error) || !files_.write(1, &header, sizeof header, error) ||
        !files_.sync_all(error)) {
      return false;
    }
    // The hook is optional and runs once both files are written and synced but not yet in place,
    // so returning false still stops the replacement.
    if (target_.before_commit && !target_.before_commit(error)) return false;
    // The node file first: a header never names nodes that are not there.
    return files_.commit(error);
  }

  const write_target& target() const { return target_; }

 private:
  // A reference, so the caller's target must outlive this object.
  const write_target& target_;
  file_replacement files_;
};

// Writes `count` records, made a slice at a time on other threads where
// there are CPUs for them.
bool write_records(staged_tree& staged, std::size_t count, const make_slice& make, std::string& error,
                   build_progress* progress) {
  if (progress) {
    if (progress->phase_ends) progress->phase_ends();
    // The total is stored before the flag, whose release order lets a thread that sees `writing`
    // through an acquire load see the total as well.
    progress->to_write.store(count, std::memory_order_relaxed);
    progress->writing.store(true, std::memory_order_release);
  }
  // Writing a record costs about what making one does: a few makers are
  // enough to keep the writes going.
  unsigned workers = std::min(available_cpus() - 1, 3u);
  std::size_t written = 0;
  return make_in_order(count, workers, make, [&](const btree_node* records, std::size_t n) {
    if (!staged.append(records, n, error)) return false;
    written += n;
    // Published after the append succeeded, so the progress shown does not run ahead of the
    // records handed to the file.
    if (progress) progress->written.store(written, std::memory_order_relaxed);
    return true;
  });
}

// Node i is at(i).
template <class At>
tree_counts count_nodes(const At& at, std::int32_t root) {
  // Walks breadth first, one vector per level. Visited nodes are not remembered, so the links must
  // form a tree: a node reached twice would count twice, and a cycle would not end. A root with
  // three leaves gives levels of 1 and 3 nodes and depth 2; no root gives depth 0.
  tree_counts counts;
  std::vector<std::int32_t> level;
  if (root != NO_NODE) level.push_back(root);
  while (!level.empty()) {
    std::vector<std::int32_t> next;
    std::uint64_t keys = 0;
    for (std::int32_t i : level) {
      const auto& n = at(static_cast<std::size_t>(i));
      keys += static_cast<std::uint64_t>(n.key_count);
      // Looks at every child slot rather than the first key_count + 1, so a link counts wherever
      // it stands.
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

std::string generated_roll_number(std::uint64_t seed, std::uint64_t n) {
  return std::to_string(generated_key(seed, n));
}

tree_image build_tree(const tree_plan& plan) {
  compact_tree b;
  grow(b, plan, nullptr, threads_for(plan));
  tree_image tree;
  std::vector<std::int32_t> new_index = shuffled_indices(b.size(), plan);
  tree.nodes.resize(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    btree_node n;
    expand(b.at(i), n);
    renumber(n, new_index);
    // Here the nodes are read in old order and scattered to their new places, so new_index serves
    // directly, without the inverse that writing in file order needs.
    tree.nodes[new_index.empty() ? i : static_cast<std::size_t>(new_index[i])] = n;
  }
  // The condition groups as (no root or no shuffle): in both cases the root stays as it is, and
  // NO_NODE is never used as an index.
  tree.root = b.root == NO_NODE || new_index.empty() ? b.root : new_index[static_cast<std::size_t>(b.root)];
  return tree;
}

tree_counts count_tree(const tree_image& tree) {
  return count_nodes([&tree](std::size_t i) -> const btree_node& { return tree.nodes[i]; }, tree.root);
}

bool target_free(const write_target& target, std::string& error) {
  file_replacement files(target.dir, {NODE_FILE, HEADER_FILE}, tree_replace(target.force));
  auto drop = [](const std::string&) {};
  // Settling comes before the check of the names, and a failure there skips the check. An unset
  // note is replaced by one that drops the message, since calling an empty std::function throws.
  return files.settle(target.note ? target.note : drop, error) && files.names_free(error);
}

bool write_generated_tree(const write_target& target, const tree_plan& plan, tree_counts& counts,
                          std::string& error) {
  staged_tree staged(target);
  // Opened before the tree is grown, so a target that cannot be used fails before the long work.
  if (!staged.open(error)) return false;
  compact_tree b;
  grow(b, plan, target.progress, threads_for(plan));
  std::vector<std::int32_t> new_index = shuffled_indices(b.size(), plan);
  // Written in the new order: the node at new position p is old node old_of[p].
  std::vector<std::int32_t> old_of;
  if (!new_index.empty()) {
    old_of.resize(new_index.size());
    // Inverts the permutation: new_index {2, 0, 1} gives old_of {1, 2, 0}, so old node 1 is
    // written first.
    for (std::size_t i = 0; i < new_index.size(); ++i) old_of[static_cast<std::size_t>(new_index[i])] = static_cast<std::int32_t>(i);
  }
  // The counts of each height, gathered as the nodes are written: every
  // node is read then anyway, where a walk of the tree would read them
  // all once more in an order the cache does not like.
  constexpr int HEIGHTS = 256;
  // A height is a std::uint8_t, so 256 slots take any value without a bounds check.
  std::vector<std::uint64_t> nodes_at(HEIGHTS), keys_at(HEIGHTS);
  std::mutex counted;
  bool ok = write_records(
      staged, b.size(),
      [&](std::size_t first, std::size_t n, btree_node* out) {
        // Slices may be made on several threads at once. Each tallies into its own arrays and
        // takes the lock once at its end, not once a node; the tree and both index vectors are
        // only read.
        std::uint64_t nodes[HEIGHTS] = {}, keys[HEIGHTS] = {};
        for (std::size_t j = 0; j < n; ++j) {
          std::size_t p = first + j;
          const compact_node& c = b.at(old_of.empty() ? p : static_cast<std::size_t>(old_of[p]));
          expand(c, out[j]);
          renumber(out[j], new_index);
          ++nodes[c.height];
          keys[c.height] += static_cast<std::uint64_t>(c.key_count);
        }
        std::lock_guard<std::mutex> lock(counted);
        for (int h = 0; h < HEIGHTS; ++h) {
          nodes_at[static_cast<std::size_t>(h)] += nodes[h];
          keys_at[static_cast<std::size_t>(h)] += keys[h];
        }
      },
      error, target.progress);
  if (!ok) return false;
  // Reset only after all records are written: a failed write leaves the caller's counts alone,
  // while a failed commit leaves them filled in.
  counts = tree_counts{};
  if (b.root != NO_NODE) {
    int top = b.at(static_cast<std::size_t>(b.root)).height;
    // Levels are listed from the root down but heights count up from the leaves. A root of height
    // 2 gives heights 2, 1, 0 and depth 3. One height is one level because all leaves of a B-tree
    // lie equally deep.
    for (int h = top; h >= 0; --h) {
      counts.nodes_per_level.push_back(nodes_at[static_cast<std::size_t>(h)]);
      counts.keys_per_level.push_back(keys_at[static_cast<std::size_t>(h)]);
      counts.nodes += nodes_at[static_cast<std::size_t>(h)];
      counts.keys += keys_at[static_cast<std::size_t>(h)];
    }
    counts.depth = static_cast<std::uint32_t>(top + 1);
  }
  std::int32_t root = b.root == NO_NODE || new_index.empty() ? b.root : new_index[static_cast<std::size_t>(b.root)];
  return staged.commit(root, error);
}

bool write_tree(const write_target& target, const tree_image& tree, std::string& error) {
  staged_tree staged(target);
  if (!staged.open(error)) return false;
  // Records go out as they stand, with their links unchecked. Other threads may be reading the
  // tree, so it must not change during the call.
  auto copy = [&](std::size_t first, std::size_t n, btree_node* out) {
    std::copy(tree.nodes.begin() + static_cast<std::ptrdiff_t>(first),
              tree.nodes.begin() + static_cast<std::ptrdiff_t>(first + n), out);
  };
  if (!write_records(staged, tree.nodes.size(), copy, error, target.progress)) {
    return false;
  }
  return staged.commit(tree.root, error);
}

bool write_chain(const write_target& target, std::uint64_t length, std::string& error) {
  staged_tree staged(target);
  if (!staged.open(error)) return false;
  bool ok = write_records(
      staged, static_cast<std::size_t>(length),
      [&](std::size_t first, std::size_t count, btree_node* out) {
        for (std::size_t i = first; i < first + count; ++i) {
          btree_node& n = out[i - first];
          // Slots are reset before use, since only one key and at most one link are set below.
          n = empty_node();
          n.key_count = 1;
          set_roll_number(n, 0, std::to_string(i));
          // Length 3 links 0 to 1 and 1 to 2; the last node gets no link.
          if (i + 1 < length) n.children[0] = static_cast<std::int32_t>(i + 1);
        }
      },
      error, target.progress);
  // A chain of length 0 still commits: no records, and a header whose root is NO_NODE.
  return ok && staged.commit(length > 0 ? 0 : NO_NODE, error);
}

// Wraps the file-local staged_tree, so that the class can hold it by pointer without its header
// knowing the type.
struct streamed_tree::staged {
  explicit staged(const write_target& target) : tree(target) {}
  staged_tree tree;
};

streamed_tree::streamed_tree(const write_target& target) : staged_(std::make_unique<staged>(target)) {}
// Defined here because unique_ptr needs the complete type to delete it.
streamed_tree::~streamed_tree() = default;

bool streamed_tree::open(std::string& error) {
  return staged_->tree.open(error);
}
bool streamed_tree::append(const btree_node* nodes, std::size_t count, std::string& error) {
  return staged_->tree.append(nodes, count, error);
}
// Meant for a record already appended, for instance to fill in a link that was not known then; it
// must come before commit().
bool streamed_tree::write_at(std::uint64_t index, const btree_node& node, std::string& error) {
  return staged_->tree.write_at(index, node, error);
}
bool streamed_tree::commit(std::int32_t root, std::string& error) { return staged_->tree.commit(root, error); }
