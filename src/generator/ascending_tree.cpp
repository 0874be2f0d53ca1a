/*
 * Grows a B-tree from keys that arrive in ascending order, holding in memory just the rightmost
 * node of each level. insert splits full nodes from the root down and appends the key to the last
 * leaf; split_below passes the finished left half to the sink through hand_over, which also
 * tallies it. finish hands over the path itself, and counts is complete only after that.
 */
#include "ascending_tree.h"

#include <cstring>

namespace {

constexpr int t = MIN_DEGREE;

char* key_record(btree_node& n, int i) { return reinterpret_cast<char*>(&n) + key_record_offset(i); }

// Whole key records move, as key_tree moves them: every unused one zero.
void copy_key(btree_node& to, int ti, btree_node& from, int fi) {
  std::memcpy(key_record(to, ti), key_record(from, fi), KEY_STRIDE);
}

}  // namespace

std::int32_t ascending_tree::allocate() {
  if (allocated_ >= MAX_NODE_COUNT) throw too_many_nodes();
  return static_cast<std::int32_t>(allocated_++);
}

ascending_tree::held ascending_tree::make_node() {
  held h{allocate(), nullptr};
  if (spare_.empty()) {
    h.node = std::make_unique<btree_node>(empty_node());
  } else {
    h.node = std::move(spare_.back());
    spare_.pop_back();
    *h.node = empty_node();
  }
  return h;
}

// Tallied by height above the leaves, not by depth: a new root deepens every node but changes no
// height.
bool ascending_tree::hand_over(const held& h, std::size_t height) {
  if (nodes_at_.size() <= height) {
    nodes_at_.resize(height + 1);
    keys_at_.resize(height + 1);
  }
  ++nodes_at_[height];
  keys_at_[height] += static_cast<std::uint64_t>(h.node->key_count);
  return sink_.put(h.index, *h.node);
}

bool ascending_tree::split_below(std::size_t level) {
  held z = make_node();
  btree_node& x = *path_[level].node;
  btree_node& y = *path_[level + 1].node;
  for (int j = 0; j < t - 1; ++j) copy_key(*z.node, j, y, j + t);
  if (y.children[0] != NO_NODE) {
    for (int j = 0; j < t; ++j) {
      z.node->children[j] = y.children[j + t];
      y.children[j + t] = NO_NODE;
    }
  }
  z.node->key_count = t - 1;
  // y is x's last child: the median goes at x's end, z after it.
  int i = x.key_count;
  x.children[i + 1] = z.index;
  copy_key(x, i, y, t - 1);
  ++x.key_count;
  y.key_count = t - 1;
  // copy_key leaves its source as it was, so the median and the upper half, records 9 to 18, are
  // still in y and must be zeroed before it is handed over.
  std::memset(key_record(y, t - 1), 0, KEY_STRIDE * static_cast<std::size_t>(MAX_KEYS - (t - 1)));
  // With three nodes on the path, a split below level 0 hands over path_[1], at height 3 - 2 - 0 =
  // 1.
  std::size_t height = path_.size() - 2 - level;
  if (!hand_over(path_[level + 1], height)) return false;
  spare_.push_back(std::move(path_[level + 1].node));
  path_[level + 1] = std::move(z);
  return true;
}

bool ascending_tree::insert(std::string_view key) {
  if (path_.empty()) path_.push_back(make_node());
  if (path_.front().node->key_count == MAX_KEYS) {
    held s = make_node();
    s.node->children[0] = path_.front().index;
    path_.insert(path_.begin(), std::move(s));
    if (!split_below(0)) return false;
  }
  // A full parent is split before its child is looked at, so the child's median finds room in it.
  for (std::size_t level = 0; level + 1 < path_.size(); ++level) {
    if (path_[level + 1].node->key_count == MAX_KEYS && !split_below(level)) return false;
  }
  btree_node& leaf = *path_.back().node;
  std::memset(key_record(leaf, leaf.key_count), 0, KEY_STRIDE);
  set_roll_number(leaf, leaf.key_count, key);
  ++leaf.key_count;
  return true;
}

bool ascending_tree::finish() {
  if (path_.empty()) return true;
  root_ = path_.front().index;
  for (std::size_t level = 0; level < path_.size(); ++level) {
    if (!hand_over(path_[level], path_.size() - 1 - level)) return false;
  }
  path_.clear();
  return true;
}

tree_counts ascending_tree::counts() const {
  tree_counts c;
  // The last entry is the root's height, so going backwards puts the root first.
  for (std::size_t h = nodes_at_.size(); h-- > 0;) {
    c.nodes_per_level.push_back(nodes_at_[h]);
    c.keys_per_level.push_back(keys_at_[h]);
    c.nodes += nodes_at_[h];
    c.keys += keys_at_[h];
  }
  c.depth = static_cast<std::uint32_t>(nodes_at_.size());
  return c;
}
