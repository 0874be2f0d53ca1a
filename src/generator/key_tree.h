// The textbook B-tree (CLRS) of minimum degree 10 on whole node records,
// for a user's own keys: insertion splits every full node on the way down;
// deletion, in one pass down as well, makes sure a node holds at least 10
// keys before it goes into it. Each step that changes the tree can be told
// to an observer, for the trace.
//
// Nodes are numbered in the order they are allocated, from 0; a node freed
// by a merge or by the root's shrinking keeps its number, which is never
// given again.
#ifndef KEY_TREE_H_
#define KEY_TREE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "btree_file.h"
#include "tree_rules.h"

struct tree_image;

// How the user's keys compare: as byte strings (strcmp), or as unsigned
// decimal numbers by value, so that "1" and "01" are the same key.
enum class insert_order { bytes, numeric };

// What one step did. The fields a kind does not use stay NO_NODE, -1 or
// empty; the trace (trace.h) names each kind's fields.
struct tree_step {
  enum kind_t {
    new_root,           // insert: the tree was empty; `node` is the new root
    root_full,          // insert: the root `child` was full; `node` is the new root above it
    split,              // insert: full `node` split; `moved` went up into `parent`, new `other` on its right
    into_leaf,          // insert: the key went into leaf `node`, now `key_count` keys
    from_leaf,          // delete: the key left leaf `node`, now `key_count` keys
    predecessor,        // delete: key in inner `node`; child `before` (`before_keys`) gives `moved`
    successor,          // delete: as predecessor, `before` too small, `after` (`after_keys`) gives `moved`
    merge_around_key,   // delete: key in inner `node`, `before` and `after` too small: merged around it
    borrow_from_left,   // delete: `node` (`key_count`) takes `down` from `parent`, `left` gives `moved` up
    borrow_from_right,  // delete: as borrow_from_left, from the right sibling
    merge_with_left,    // delete: `left`, `moved` from `parent` and `node` merged into `left`
    merge_with_right,   // delete: `node`, `moved` from `parent` and `right` merged into `node`
    root_shrink,        // delete: root `node` was left with no key; its child `other` is the root
    tree_empty,         // delete: root `node` was left with no key and no child
    // Lines left out, the tree unchanged:
    skipped_duplicate,  // insert: the key stands in the tree as `moved`, inserted by line `line`
    skipped_missing,    // delete: the key is not in the tree
  };
  kind_t kind;
  bool insert;           // the operation: insert, or delete
  std::string_view key;  // the operation's key
  std::int32_t node = NO_NODE;
  std::int32_t parent = NO_NODE;
  std::int32_t other = NO_NODE;  // the new node (split), the new root (root_shrink), the old root (root_full)
  std::int32_t left = NO_NODE, right = NO_NODE;     // siblings of `node`, where it has them
  std::int32_t before = NO_NODE, after = NO_NODE;   // children around the key in an inner node
  std::int32_t moved_child = NO_NODE;               // a borrow between inner nodes: the child that moved
  int key_count = -1, left_keys = -1, right_keys = -1, before_keys = -1, after_keys = -1;
  std::string_view moved;  // the median, the replacement, the key borrowed up, the separator of a merge
  std::string_view down;   // a borrow: the parent's key that came down
  std::uint64_t line = 0;
};

class step_observer {
 public:
  virtual ~step_observer() = default;
  // Called once the step is done; the views are good only during the call.
  virtual void step(const tree_step& s) = 0;
};

class key_tree {
 public:
  explicit key_tree(insert_order order, step_observer* observer = nullptr) : order_(order), observer_(observer) {}

  // `key` must not be in the tree.
  void insert(std::string_view key);
  // `key` must be in the tree (a key equal to it in the order).
  void remove(std::string_view key);
  // The key of the tree equal to `key` in the order, or false.
  bool find(std::string_view key, std::string& found) const;

  // -1, 0 or 1 as the keys compare in the tree's order.
  int compare(std::string_view a, std::string_view b) const;

  // Steps from now on go to `observer` (null: to none).
  void observe(step_observer* observer) { observer_ = observer; }

  std::int32_t root() const { return root_; }
  std::size_t allocated() const { return nodes_.size(); }
  std::size_t live() const { return live_; }
  const btree_node& at(std::int32_t i) const { return nodes_[static_cast<std::size_t>(i)]; }
  bool freed(std::int32_t i) const { return freed_[static_cast<std::size_t>(i)]; }

  // The nodes left, in the order they were allocated, numbered from 0 with
  // their links renumbered; `numbers`, where given, gets each one's
  // allocation number.
  void survivors(tree_image& out, std::vector<std::int32_t>* numbers) const;
  // The same, the tree given up: where no node was freed its nodes are
  // moved, not copied.
  void take_survivors(tree_image& out, std::vector<std::int32_t>& numbers);

 private:
  btree_node& node(std::int32_t i) { return nodes_[static_cast<std::size_t>(i)]; }
  std::int32_t allocate();
  void release(std::int32_t i);
  // How many keys of n lie below k, by a binary search (the keys of a node
  // are distinct and ascend).
  int below(const btree_node& n, const key_view& k) const;
  int compare_at(const key_view& k, const btree_node& n, int i) const;
  void split_child(std::int32_t x, int i);
  void merge_children(std::int32_t x, int i);
  void borrow_from_left(std::int32_t x, int i);
  void borrow_from_right(std::int32_t x, int i);
  // After a merge under the root: a root left with no key gives way.
  void shrink_root_if_empty();
  tree_step step_of(tree_step::kind_t kind) const;
  void tell(const tree_step& s) {
    if (observer_) observer_->step(s);
  }

  insert_order order_;
  step_observer* observer_;
  std::vector<btree_node> nodes_;
  std::vector<bool> freed_;
  std::int32_t root_ = NO_NODE;
  std::size_t live_ = 0;
  // The operation under way, for the steps.
  bool inserting_ = true;
  std::string_view key_;
};

#endif  // KEY_TREE_H_
