// The tree key_tree's insertion builds from keys given in ascending order,
// built as they come. Such keys only ever go down the rightmost path: a
// split leaves its left half off that path for good, so only the path is
// held, and every node that leaves it is final and handed on with its
// number (allocation order, as key_tree numbers nodes).
#ifndef ASCENDING_TREE_H_
#define ASCENDING_TREE_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "btree_file.h"
#include "tree_image.h"

// Where the final nodes go, in no particular order of their numbers.
class node_sink {
 public:
  virtual ~node_sink() = default;
  // False stops the build (the sink keeps the reason).
  virtual bool put(std::int32_t index, const btree_node& node) = 0;
};

class ascending_tree {
 public:
  explicit ascending_tree(node_sink& sink) : sink_(sink) {}

  // `key` must follow every key inserted before it. False where the sink
  // failed; throws too_many_nodes as key_tree does.
  bool insert(std::string_view key);
  // Hands the path over: the tree is whole. False where the sink failed.
  bool finish();

  std::int32_t root() const { return path_.empty() ? root_ : path_.front().index; }
  std::uint64_t allocated() const { return allocated_; }
  // The counts of the finished tree, level by level from the root.
  tree_counts counts() const;

 private:
  // A node on the path. Its record lives on the heap, so that a split
  // moves a pointer, not 1424 bytes.
  struct held {
    std::int32_t index;
    std::unique_ptr<btree_node> node;
  };
  std::int32_t allocate();
  // An empty node, from those the path let go where there are any.
  held make_node();
  // Splits the full path_[level + 1] below path_[level]: its left half is
  // final, its right half takes its place on the path.
  bool split_below(std::size_t level);
  bool hand_over(const held& h, std::size_t height);

  node_sink& sink_;
  std::vector<held> path_;  // root first
  std::vector<std::unique_ptr<btree_node>> spare_;
  std::int32_t root_ = NO_NODE;
  std::uint64_t allocated_ = 0;
  std::vector<std::uint64_t> nodes_at_, keys_at_;  // by height, leaves 0
};

#endif  // ASCENDING_TREE_H_
