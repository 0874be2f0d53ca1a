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

// Makes records 0 to count - 1, record i by make(i, record), which must be
// safe to call from several threads at once, and hands them over in
// order, a slice at a time, to take(records, n) on this thread. Stops at
// the first take that returns false, and returns false then.
bool make_in_order(std::size_t count, unsigned workers, const std::function<void(std::size_t, btree_node&)>& make,
                   const std::function<bool(const btree_node*, std::size_t)>& take);

#endif  // RECORD_SLICES_H_
