// The walk of check: each node's own verdict (tree_rules.h), and what
// only the tree decides — the bounds that ancestors give their subtrees,
// links, leaf depths — collected in walk order on any number of threads.
#ifndef INSPECT_CHECKER_H_
#define INSPECT_CHECKER_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "check_problems.h"
#include "command_options.h"
#include "path_text.h"
#include "key_arena.h"
#include "node_set.h"
#include "tree_rules.h"
#include "walk_shape.h"

class checker {
 public:
  // `keep_marks`: note every node a problem names, for the pictures.
  checker(const command_options& options, bool keep_marks = false);
  checker(checker&&) = default;

  // The same options and place in the walk, no results yet.
  checker fork(reporter&) const;
  // The results of a later stretch of the walk, added to these.
  void absorb(checker&& later);

  // Where the walk keeps the nodes it reads: what check reports unreached.
  node_bitmap& reached() { return reached_; }
  // Gathers the shape of the tree as it walks (stats), its damage messages
  // naming `node_file`, no more than `listed` of them.
  void gather_shape(const std::string& node_file, std::uint64_t listed);
  // The shape gathered, where asked for; empty after the first call.
  std::unique_ptr<walk_shape> take_shape() { return std::move(shape_); }

  walk_step on_damage(const damage& d);
  walk_step on_node(const btree_node& node, const node_place& place);
  // A node that a scan of the file judged before the walk and found nothing
  // wrong with (judge_node, the walk's own damage): it is not judged again.
  // `all_decimal`: every key is a number. `ends_only`: a leaf whose keys
  // ascend in each order weighed, of which `node` holds only the first and
  // the last. False, with nothing changed, where the tree needs all its
  // keys (they are not inside the bounds of its subtree): the caller then
  // gives on_node the whole node.
  bool on_judged_node(const btree_node& node, const node_place& place, bool all_decimal, bool ends_only);

  // Where finish reads the node file: `walk` as the walk read it (a second
  // walk names the first link of a node reached twice), `links` for the
  // key counts and links of the nodes not reached, `file` for whole nodes
  // (the keys of a lost root). All three are the file itself where the
  // walk read it; a scan serves the first two from its summary.
  struct sources {
    tree_source& walk;
    tree_source& links;
    tree_source& file;
  };
  // After the walk: leaves off the common depth, the order, the nodes not
  // reached and a root the header lost (`root_from_header`: the walk began
  // at the header's root, `root`). Empty where a read of the node file
  // fails, with the failure in `failure`.
  std::optional<check_result> finish(const sources& from, std::int32_t root, std::int64_t file_size,
                                     bool root_from_header, read_result& failure);

 private:
  // Per order weighed: its problems and how many keys break it.
  struct order_result {
    key_order order;
    problem_list problems;
    std::uint64_t breaks = 0;
  };
  // A leaf, noted in case its depth is not the common one: the problem is
  // made only then, as a sound tree has none.
  struct leaf_note {
    std::uint64_t seq;
    std::int32_t index, parent;
    int slot;
    kept_path path;
  };
  struct depth_leaves {
    std::uint64_t count = 0;
    std::vector<leaf_note> kept;  // the first ones
  };
  // What an inner node on the current path leaves to its subtrees: the
  // bounds it was given, and the keys its links need as bounds (in the
  // arena from `keys`; key i at `keys` + at[i], NO_KEY where not kept),
  // so that a child finds its two bounds without a search.
  static constexpr std::uint16_t NO_KEY = UINT16_MAX;
  struct order_level {
    std::uint32_t low = key_arena::NONE, high = key_arena::NONE;
    std::uint32_t keys = key_arena::NONE;
    bool gives_bounds = true;  // false where its own child slots are wrong
    std::uint16_t at[MAX_KEYS] = {};
  };

  problem at(problem_kind kind, const node_place& place);
  void add(problem_kind kind, const node_place& place, const std::string& text, int key = -1,
           problem_list* list = nullptr);
  void note_leaf(const node_place& place);
  // Whether `order` is weighed for a node whose keys are all numbers or not.
  bool weighs(key_order order, bool node_decimal) const;
  // The bounds the ancestors give the subtree at `place`, the levels below
  // its parent left.
  void inherited_bounds(const node_place& place, std::uint32_t& low, std::uint32_t& high);
  // Whether ascending keys from `first` to `last` lie inside the bounds.
  bool keys_inside(key_order order, const key_view& first, const key_view& last, std::uint32_t low,
                   std::uint32_t high) const;
  void check_order(const btree_node& node, const node_place& place, const node_layout& layout);
  void check_bounds(order_result& r, const key_view* keys, const node_place& place, int shown, bool ascending,
                    std::uint32_t low, std::uint32_t high, bool* broken);
  std::uint32_t common_leaf_depth(std::uint64_t& most) const;
  std::vector<problem> leaf_depth_problems(std::uint64_t& count) const;
  order_result* chosen(const order_choice& choice);
  bool name_first_links(tree_source& source, std::int32_t root, read_result& failure);

  const command_options& options_;
  std::uint64_t min_keys_;
  bool keep_marks_;
  problem_list common_;
  std::vector<order_result> orders_;
  bool all_decimal_ = true;
  // The first node in walk order that holds a key that is not a number:
  // under auto it is why the keys were not weighed as numbers.
  std::int32_t first_not_number_ = NO_NODE;
  bool any_number_ = false;  // a key that is a number was met
  std::map<std::uint32_t, depth_leaves> leaf_depths_;  // only the depths leaves stand at
  // The depth the last leaf stood at, and its entry: most leaves of a tree
  // stand at one.
  std::uint32_t last_leaf_depth_ = 0;
  depth_leaves* last_leaves_ = nullptr;
  key_arena bounds_;
  // Deques: a path a million levels deep grows them without copies.
  std::deque<order_level> levels_;
  std::deque<std::uint32_t> arena_marks_;
  node_bitmap reached_;
  std::uint64_t seq_ = 0;
  std::uint64_t nodes_ = 0, keys_reached_ = 0;
  std::vector<node_finding> findings_;  // one node's, reused
  // Where marks are kept: every leaf with its depth, for those off the
  // common depth.
  std::vector<std::pair<std::uint32_t, std::int32_t>> leaves_;
  std::unique_ptr<walk_shape> shape_;  // where stats asks for it
};

#endif  // INSPECT_CHECKER_H_
