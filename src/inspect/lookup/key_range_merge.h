// The keys of two trees that check finds sound merged on the threads: the
// key range cut at keys of one tree's upper levels, each stretch's keys
// gathered from both trees (a walk of only the subtrees that reach into
// it) and merged by itself, the stretches' lines written in key order.
// A sound tree's keys ascend in its order with no key twice, so that this
// gives the lines one merge of the two whole key streams would.
#ifndef INSPECT_KEY_RANGE_MERGE_H_
#define INSPECT_KEY_RANGE_MERGE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <vector>

#include "level_counts.h"
#include "tree_rules.h"
#include "tree_shape.h"
#include "tree_source.h"

class json_writer;

struct key_range_output {
  // A key only here (`only_here`) or only there as a line, appended to
  // `text`, or an element through `json` (which writes to `text`) where
  // the output is JSON: called on any thread.
  std::function<void(std::string& text, json_writer* json, bool only_here, std::string_view key)> line;
  bool json = false;
  // A stretch's lines, in key order, on the thread that called
  // merge_key_ranges; false ends the merge (the output failed).
  std::function<bool(std::string_view lines)> write;
  // Where not null, counts each node of either tree as it is read, once.
  std::atomic<std::uint64_t>* progress = nullptr;
  // Each tree's shape and levels besides (diff without --keys-only).
  bool shapes = false;
};

// A tree's shape, a node an event in pre-order, and its nodes and keys at
// each depth. Each node is read first by the stretch that holds the key
// before it (in its parent or above): those keys ascend in pre-order, so
// that the stretches' nodes, one stretch after the other, stand in
// pre-order.
struct stretch_shape {
  std::vector<shape_event> shape;
  level_counts levels;
  void add(const btree_node& node, std::int32_t index, std::size_t depth, const std::string_view* keys_of_node,
           int count);
  void append(stretch_shape&& later);
};

struct key_range_result {
  std::uint64_t keys_here = 0, keys_there = 0, only_here = 0, only_there = 0;
  stretch_shape here, there;  // where asked for
  bool output_failed = false;
  // A read that failed here or there, where one did.
  bool here_failed = false, there_failed = false;
  read_result failure;
};

// Both trees from `here_root` and `there_root`, compared in `order`, on
// `jobs` threads (the caller's among them: where none can be started, on
// it alone).
key_range_result merge_key_ranges(tree_source& here, std::int32_t here_root, tree_source& there,
                                  std::int32_t there_root, key_order order, unsigned jobs,
                                  const key_range_output& output);

#endif  // INSPECT_KEY_RANGE_MERGE_H_
