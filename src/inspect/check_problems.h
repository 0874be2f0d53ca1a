// The problems check finds: their kinds, where they stand, and the list
// that keeps the first ones of each source in walk order with exact counts.
#ifndef INSPECT_CHECK_PROBLEMS_H_
#define INSPECT_CHECK_PROBLEMS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "walk.h"

// The stable list of kinds, as check --json names them.
enum problem_kind {
  LINK_OUTSIDE,   // a link below -1 or past the end of the node file, or to a node cut short
  CYCLE,          // a link to a node on the path from the root
  REACHED_AGAIN,  // a second link to a node
  KEY_COUNT,      // key_count outside 0..19, or above the keys the node holds
  UNTERMINATED,   // a roll number without a NUL inside its key record
  SHAPE,          // children not exactly in slots 0..key_count (a leaf has none)
  ORDER,          // keys out of order in a node or outside their subtree's bounds
  DUPLICATE,      // a key that stands twice
  UNDERFULL,      // fewer keys than a node of a B-tree of minimum degree 10 holds
  LEAF_DEPTH,     // a leaf off the depth of most leaves
  LOST_ROOT,      // the header seems to name the wrong root
  KIND_COUNT,
};

const char* kind_name(problem_kind kind);

struct problem {
  std::uint64_t seq = 0;  // walk order
  problem_kind kind = SHAPE;
  std::int32_t node = -1;
  std::int32_t parent = -1;  // -1: none
  int slot = -1;             // -1: none
  int key = -1;              // -1: none
  std::vector<std::int32_t> path;  // from the root (the last PATH_KEPT where cut)
  bool path_cut = false;
  std::string path_text;  // "root 21 → slot 0 → node 1", first and last steps of a deep path
  std::string message;
};

// Nodes of a path kept for JSON.
inline constexpr std::size_t PATH_KEPT = 16;

// The path to the node at `place`, filled into `p`.
void set_path(problem& p, const node_place& place);
void set_path(problem& p, const kept_path& path);

// Problems of one source, the first `cap` kept, every one counted.
class problem_list {
 public:
  explicit problem_list(std::uint64_t cap) : cap_(cap) {}
  // Whether a problem would be kept (so that its text is worth building).
  bool keeps() const { return kept_.size() < cap_; }
  void add(problem p) {
    ++counts_[p.kind];
    ++total_;
    if (keeps()) kept_.push_back(std::move(p));
  }
  void count_only(problem_kind kind) {
    ++counts_[kind];
    ++total_;
  }
  // Adds the problems of a later stretch of the walk, their walk order
  // moved on by `seq_offset`.
  void absorb(problem_list&& later, std::uint64_t seq_offset) {
    for (int k = 0; k < KIND_COUNT; ++k) counts_[k] += later.counts_[k];
    total_ += later.total_;
    for (problem& p : later.kept_) {
      if (!keeps()) break;
      p.seq += seq_offset;
      kept_.push_back(std::move(p));
    }
  }
  std::uint64_t total() const { return total_; }
  std::uint64_t count(problem_kind kind) const { return counts_[kind]; }
  const std::vector<problem>& kept() const { return kept_; }
  std::vector<problem>& kept() { return kept_; }

 private:
  std::uint64_t cap_;
  std::uint64_t counts_[KIND_COUNT] = {};
  std::uint64_t total_ = 0;
  std::vector<problem> kept_;
};

// What check decides of the tree from `root`, for the commands that show
// it: the key order it resolved (bytes, numeric, or none for --order=none)
// and its first `limit` problems in walk order.
struct tree_verdict {
  key_order order = key_order::none;
  std::vector<problem> problems;
};

// Empty (with the message written) where a read fails.
std::optional<tree_verdict> check_tree(command_context& c, std::int32_t root, std::uint64_t limit);

#endif  // INSPECT_CHECK_PROBLEMS_H_
