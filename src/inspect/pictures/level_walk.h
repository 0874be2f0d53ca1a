// The tree read a level at a time, top down, for the pictures: dot and html
// choose from each level's links the nodes they show before any of them is
// read, so that they read only those. Each link is followed once; what a
// link meets that a sound tree does not hold is kept, and told at the end
// in the words of the depth-first walk (a link back to an ancestor is a
// cycle, any other link to a node read before is a second link).
#ifndef INSPECT_LEVEL_WALK_H_
#define INSPECT_LEVEL_WALK_H_

#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "damage.h"
#include "node_set.h"
#include "report.h"
#include "tree_links.h"
#include "tree_source.h"

// A link into a level: node `child`, from slot `slot` of `parent` (NO_NODE
// and -1 for the root), whose entry in the level above is `from`.
struct level_link {
  std::int32_t child;
  std::int32_t parent;
  int slot;
  std::uint32_t from;
};
inline constexpr std::uint32_t NO_ENTRY = UINT32_MAX;

class level_walk {
 public:
  // What following one link gave: the node read, or the damage that stops
  // it (negative_index, past_end, truncated, or reached_again for any link
  // to a node already read: a cycle is told apart only in report()).
  struct result {
    const btree_node* node;  // null where the link is damaged
    damage::kind_t kind;
  };
  using visitor = std::function<void(std::uint32_t entry, const level_link& link, const result& r)>;

  level_walk(tree_source& source, std::int32_t root);
  ~level_walk();
  level_walk(const level_walk&) = delete;
  level_walk& operator=(const level_walk&) = delete;
  // A walk of the subtree of `node` (index `index`, already read), below
  // `ancestors` (from the root down to its parent): links back to them are
  // cycles. Its links() are the node's children.
  level_walk(tree_source& source, std::int32_t index, const btree_node& node,
             const std::vector<std::int32_t>& ancestors);

  // The depth of links() (the root's is 0) and the links into it: the
  // children of the nodes read on the level above, in order, slot by slot.
  std::uint32_t depth() const { return depth_; }
  const std::vector<level_link>& links() const { return links_; }

  // Follows the links at `chosen` (ascending positions into links()), each
  // one's entry being its place in `chosen`; the links into the next level
  // are then those of the nodes read. False where a read failed (failure()).
  bool follow(const std::vector<std::uint32_t>& chosen, const visitor& visit);
  // Every link at once.
  bool follow_all(const visitor& visit);
  const read_result& failure() const { return failure_; }

  // Reports the damage met, in the order met; returns how much.
  std::uint64_t report(damage_log& log);

  // Reads the nodes of a level on `jobs` threads (ahead of the walk through
  // them, which stays in order on this one).
  void set_jobs(unsigned jobs) { jobs_ = jobs; }
  // Called on the thread that read a node ahead, with the node's entry (its
  // place in `chosen`): work on the node that may run before the walk
  // visits it, such as writing it out. The walk may yet not visit it (a
  // second link to a node of the stretch).
  using preparer = std::function<void(std::uint32_t entry, std::int32_t index, const btree_node& node)>;
  void set_prepare(preparer prepare) { prepare_ = std::move(prepare); }

 private:
  struct met {
    damage::kind_t kind;
    std::int32_t index, parent;
    int slot;
    std::int64_t value;
    std::uint32_t parent_read;  // the parent's place in read_ (for a second link)
  };
  tree_source& source_;
  std::uint32_t depth_ = 0;
  std::vector<level_link> links_;
  std::vector<std::uint32_t> links_parent_read_;  // each link's parent's place in read_
  node_bitmap seen_;
  // Every node read, with the place of its parent in this list, so that
  // report() can tell a link back to an ancestor.
  std::vector<std::int32_t> read_;
  std::vector<std::uint32_t> read_parent_;
  std::vector<met> met_;
  read_result failure_;
  btree_node node_{};
  unsigned jobs_ = 1;
  preparer prepare_;
  // The read-ahead: the walk's own threads take the links of a level in
  // turn from a counter and read each into a ring of slots, while the walk
  // goes through the slots in order. The ring is cut into stretches: a
  // thread tells the walk when it finishes the last node of a stretch, and
  // the walk frees a stretch once it has gone through it, so that the
  // threads never wait for one another, only for room in the ring, and the
  // walk wakes once a stretch, not once a node.
  static constexpr std::size_t STRETCH = 1024;
  static constexpr std::size_t STRETCHES = 8;  // some 12 MB of nodes
  static constexpr std::size_t RING = STRETCH * STRETCHES;
  std::vector<btree_node> ring_nodes_;
  std::vector<read_result> ring_results_;
  std::vector<node_faults> ring_faults_;  // each node's own damage
  std::atomic<std::size_t> done_[STRETCHES] = {};  // nodes read into each stretch
  // The level given to the threads: its chosen links, the next to take,
  // how many stretches the walk has freed, and whether to stop early.
  const std::vector<std::uint32_t>* chosen_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> claim_{0};
  std::atomic<std::size_t> freed_{0};
  std::atomic<bool> stop_{false};
  unsigned busy_ = 0;  // threads not done with the level (under mutex_)
  // The threads, started at the first level read ahead and kept to the
  // end: each takes part in every level given (once `generation_` moves
  // on), and the walk waits for all to be done with it before the next.
  std::vector<std::thread> threads_;
  bool alone_ = false;  // no thread could start: the walk reads its nodes itself
  std::mutex mutex_;
  std::condition_variable given_, done_with_level_, stretch_read_, room_;
  std::uint64_t generation_ = 0;
  bool quit_ = false;
  bool start_ahead(const std::vector<std::uint32_t>& chosen);
  void wait_stretch(std::size_t stretch);
  void free_stretch(std::size_t stretch);
  void end_ahead();
  void read_level();
  void serve();
};

#endif  // INSPECT_LEVEL_WALK_H_
