// keys of a tree that check found sound, from the scan's summary held in
// memory: each node's record read in place (no node filled, none of the
// walk's bookkeeping, which a sound tree needs none of), in key order.
// The subtrees below a split depth are walked on the run's threads, each
// writing its stretch of the output into a buffer of its own; the buffers
// go to the output in key order.
#ifndef INSPECT_SUMMARY_KEYS_H_
#define INSPECT_SUMMARY_KEYS_H_

#include <cstddef>
#include <cstdint>

#include "check_scan.h"
#include "key_line.h"
#include "output_sink.h"

// For tests: how the walk is cut (0: as the tree and the output make it).
struct summary_keys_tuning {
  std::uint32_t part_levels = 0;  // levels of the tree a part holds
  std::size_t part_bytes = 0;     // output a part holds before it waits to write it
};

enum class summary_keys_result {
  done,
  output_failed,
  // A node reached is not a judged node with all its keys in memory (the
  // output may hold some keys already: out.taken() tells).
  not_in_place,
};

// Whether the summary can give every key in place.
bool summary_keys_apply(const file_summary& summary);

// Every key of the subtree at `root` to `out`, one line each as keys
// writes it, on `jobs` threads.
summary_keys_result write_summary_keys(const file_summary& summary, std::int32_t root, output_sink& out,
                                       const key_line_style& style, unsigned jobs,
                                       const summary_keys_tuning& tuning = {});

#endif  // INSPECT_SUMMARY_KEYS_H_
