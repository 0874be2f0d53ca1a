// What check finds: each problem, where it stands, the list that keeps the
// first ones in walk order with exact counts, and the verdict of a whole
// tree that check prints and the commands that show the tree mark from.
#ifndef INSPECT_CHECK_PROBLEMS_H_
#define INSPECT_CHECK_PROBLEMS_H_

#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "command_context.h"
#include "path_text.h"
#include "terminal_style.h"
#include "tree_rules.h"
#include "walk.h"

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

// The kinds of problem check names each node for, one bit a kind: every
// node named, however many problems the listing keeps. Eight bytes a mark
// as they come (a tree that is all damage names every node), sorted and
// one a node once sealed.
class node_marks {
 public:
  struct mark {
    std::int32_t node;
    std::uint32_t kinds;
  };
  void add(std::int32_t node, std::uint32_t kinds) {
    // A node's problems come together: one mark for them.
    if (!marks_.empty() && marks_.back().node == node) {
      marks_.back().kinds |= kinds;
    } else {
      marks_.push_back({node, kinds});
    }
  }
  void merge(const node_marks& from) { marks_.insert(marks_.end(), from.marks_.begin(), from.marks_.end()); }
  // One mark a node, in index order: before find() and the iteration.
  void seal();
  // The kinds `node` is named for; 0 for none.
  std::uint32_t find(std::int32_t node) const;
  std::vector<mark>::const_iterator begin() const { return marks_.begin(); }
  std::vector<mark>::const_iterator end() const { return marks_.end(); }

 private:
  std::vector<mark> marks_;
};

// Problems of one source, the first `cap` kept, every one counted (and its
// node marked, where marks are kept).
class problem_list {
 public:
  explicit problem_list(std::uint64_t cap, bool keep_marks = false) : cap_(cap), keep_marks_(keep_marks) {}
  // Whether a problem would be kept (so that its text is worth building).
  bool keeps() const { return kept_.size() < cap_; }
  void add(problem p) {
    count_only(p.kind, p.node);
    if (keeps()) kept_.push_back(std::move(p));
  }
  void count_only(problem_kind kind, std::int32_t node) {
    ++counts_[kind];
    ++total_;
    if (keep_marks_) marks_.add(node, 1u << kind);
  }
  // Adds the problems of a later stretch of the walk, their walk order
  // moved on by `seq_offset`.
  void absorb(problem_list&& later, std::uint64_t seq_offset) {
    for (int k = 0; k < KIND_COUNT; ++k) counts_[k] += later.counts_[k];
    total_ += later.total_;
    marks_.merge(later.marks_);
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
  const node_marks& marks() const { return marks_; }

 private:
  std::uint64_t cap_;
  bool keep_marks_;
  std::uint64_t counts_[KIND_COUNT] = {};
  std::uint64_t total_ = 0;
  std::vector<problem> kept_;
  node_marks marks_;
};

// Nodes in the file that the walk did not reach, as check lists them.
struct unreached_nodes {
  struct range {
    std::int64_t first, last;
  };
  std::int64_t count = 0;
  std::vector<range> ranges;  // the first ones, in file order
  bool more_ranges = false;   // ranges past those listed
};

// check's verdict on a whole tree.
struct check_result {
  std::vector<problem> listing;  // the first --max-problems, in walk order
  std::uint64_t counts[KIND_COUNT] = {};
  std::uint64_t total = 0;
  std::uint64_t nodes_reached = 0, keys_reached = 0;
  std::int64_t node_file_size = 0;
  unreached_nodes unreached;
  // The order the keys were checked in and how many keys break it; the
  // other order's count where auto weighed both and neither fits.
  order_choice order;
  std::uint64_t order_breaks = 0;
  std::optional<std::uint64_t> other_order_breaks;
  // Under auto, where keys break byte order: the first key that is not a
  // number, in a node that holds numbers too (why numeric order was not
  // weighed).
  struct odd_key {
    std::int32_t node;
    int key;
    std::string roll;
  };
  std::optional<odd_key> not_a_number;
  node_marks marks;  // where asked for
};

// One line a problem, then a summary. On a terminal (`style.terminal`) a
// problem's path stands on a line of its own and no line of a problem is
// wider than TERMINAL_WIDTH columns; elsewhere each problem is one line,
// the form scripts read.
inline constexpr std::size_t TERMINAL_WIDTH = 100;
void print_check_text(const check_result& r, const terminal_style& style, output_sink& out);
void print_check_json(const check_result& r, output_sink& out);
// A problem and the counts per kind as check --json gives them: as the
// next value of a writer, or appended to a text.
class json_writer;
void append_problem_json(json_writer& j, const problem& p);
void append_problem_json(std::string& text, const problem& p);
void append_counts_json(json_writer& j, const check_result& r);
void append_counts_json(std::string& text, const check_result& r);

// What check decides of the tree from `root`, for the commands that show
// it: the key order it resolved (bytes, numeric, or none for --order=none),
// its first `limit` problems in walk order and, with `marks`, the kinds
// each node is named for.
class file_summary;
struct walk_shape;

struct tree_verdict {
  key_order order = key_order::none;
  bool both_fit = false;  // auto, and the keys ascend both ways
  std::vector<problem> problems;
  node_marks marks;
  std::uint64_t total = 0;  // problems, as check counts them
  // The scan's summary of the file that check walked, where it scanned
  // (check_scan.h): a later walk of the same tree reads it from memory.
  std::shared_ptr<const file_summary> summary;
  // The shape of the tree as check's walk met it, where asked for (stats).
  std::shared_ptr<const walk_shape> shape;
};

// Empty (with the message written) where a read fails.
// `all_keys`: the summary kept holds every key (a walk of all the keys
// follows). `shape`: the walk gathers the tree's shape too (walk_shape.h).
std::optional<tree_verdict> check_tree(command_context& c, std::int32_t root, std::uint64_t limit,
                                       bool marks = true, bool all_keys = false, bool shape = false);

// How a command that shows a whole tree states check's verdict, after
// its own output, whose `status` it is given: where check finds
// `problems`, one line on standard error naming their count ("the tree
// has 10 problems; btree-inspect check lists them") and exit 1; nothing
// where the tree is sound or the run already failed. `where`: the
// directory of another tree, for the message.
int state_verdict(command_context& c, std::uint64_t problems, int status, const std::string& where = "");
// The count as check's summary says it: "1 problem", "10 problems".
std::string problem_count(std::uint64_t problems);
// check's whole verdict on the tree from `root` whose node file is
// `file_size` bytes, by the walk on c.options.jobs threads, as check
// prints it; empty (with the message written) where a read fails.
std::optional<check_result> check_whole_tree(command_context& c, std::int32_t root, std::int64_t file_size);

#endif  // INSPECT_CHECK_PROBLEMS_H_
