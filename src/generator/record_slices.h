// Node records made a slice at a time on worker threads and handed over in
// order on the calling one: a million records expanded from the compact
// tree take about as long as writing them, so the two overlap.
#ifndef RECORD_SLICES_H_
#define RECORD_SLICES_H_

#include <cstddef>
#include <functional>

#include "btree_file.h"

// The CPUs this process may run on (at least 1).
unsigned available_cpus();

// Makes records 0 to count - 1 a slice at a time, records first to
// first + n - 1 by make(first, n, records), which must be safe to call
// from several threads at once, and hands them over in order to
// take(records, n) on this thread. Stops at the first take that returns
// false, and returns false then.
using make_slice = std::function<void(std::size_t first, std::size_t n, btree_node* records)>;
bool make_in_order(std::size_t count, unsigned workers, const make_slice& make,
                   const std::function<bool(const btree_node*, std::size_t)>& take);

#endif  // RECORD_SLICES_H_
