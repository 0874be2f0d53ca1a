/*
 * Makes records on several threads while the calling one consumes them in index order, through a
 * fixed ring of reusable buffers. Both sides meet under one mutex and one condition variable: a
 * worker waits until its slot has been emptied, the consumer until the next slice is marked as
 * made. Making and taking run outside the lock, which is what lets them overlap. With no workers,
 * a single slice or a thread that cannot start, a plain loop on the calling thread does the work
 * instead.
 */
#include "record_slices.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t SLICE = 1024;  // records a slice: 1.4 MB, one write

// Slice s is made in slot s % slots by worker s % workers; the slot is
// free again once the slice was taken.
class slice_ring {
 public:
  // `make` is kept by reference and must outlive the ring. The slice count rounds up: 2500 records
  // give (2500 + 1023) / 1024 = 3 slices, the last of 452 records.
  slice_ring(std::size_t count, unsigned workers, const make_slice& make)
      : count_(count), slices_((count + SLICE - 1) / SLICE), workers_(workers), make_(make),
        slots_(2 * static_cast<std::size_t>(workers)) {
    for (slot& s : slots_) s.records.resize(SLICE);
  }

  void work(unsigned w) {
    for (std::size_t s = w; s < slices_; s += workers_) {
      // There are twice as many slots as workers, so slices that share a slot share a worker too,
      // and no two workers write to one slot.
      slot& at = slots_[s % slots_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // With 4 slots, slice 5 waits until taken_ is 2: slice 1, which used the same slot, is out
        // of it then.
        changed_.wait(lock, [&] { return stop_ || taken_ + slots_.size() > s; });
        if (stop_) return;
      }
      std::size_t first = s * SLICE, n = std::min(SLICE, count_ - first);
      make_(first, n, at.records.data());
      std::lock_guard<std::mutex> lock(mutex_);
      // Plus one, so that the initial 0 stands for no slice; set under the lock that hand_over
      // tests it under.
      at.made = s + 1;
      changed_.notify_all();
    }
  }

  bool hand_over(const std::function<bool(const btree_node*, std::size_t)>& take) {
    for (std::size_t s = 0; s < slices_; ++s) {
      slot& at = slots_[s % slots_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return at.made == s + 1; });
      }
      if (!take(at.records.data(), std::min(SLICE, count_ - s * SLICE))) {
        // Workers waiting for a free slot would otherwise sleep forever, and the caller's join
        // with them.
        stop();
        return false;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ++taken_;
      changed_.notify_all();
    }
    return true;
  }

  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }

 private:
  struct slot {
    std::vector<btree_node> records;
    std::size_t made = 0;  // the slice it holds, plus one
  };
  std::size_t count_, slices_;
  unsigned workers_;
  const make_slice& make_;
  std::vector<slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t taken_ = 0;
  bool stop_ = false;
};

}  // namespace

unsigned available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<unsigned>(std::max(n, 1));
}

bool make_in_order(std::size_t count, unsigned workers, const make_slice& make,
                   const std::function<bool(const btree_node*, std::size_t)>& take) {
  if (workers > 0 && count > SLICE) {
    slice_ring ring(count, workers, make);
    std::vector<std::thread> threads;
    try {
      for (unsigned w = 0; w < workers; ++w) threads.emplace_back([&ring, w] { ring.work(w); });
    } catch (const std::system_error&) {
      // The threads already started may be waiting for slots nobody will empty; they must end
      // before `ring` goes, and a std::thread destroyed unjoined ends the process. Nothing was
      // taken yet, so starting over at record 0 hands nothing over twice.
      ring.stop();
      for (std::thread& t : threads) t.join();
      return make_in_order(count, 0, make, take);
    }
    bool ok = ring.hand_over(take);
    for (std::thread& t : threads) t.join();
    return ok;
  }
  std::vector<btree_node> slice(std::min(SLICE, count));
  for (std::size_t first = 0; first < count; first += SLICE) {
    std::size_t n = std::min(SLICE, count - first);
    make(first, n, slice.data());
    if (!take(slice.data(), n)) return false;
  }
  return true;
}
