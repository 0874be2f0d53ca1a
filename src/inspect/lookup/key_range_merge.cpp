#include "key_range_merge.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "btree_file.h"
#include "key_buffer.h"
#include "json_writer.h"
#include "thread_team.h"

namespace {

// The keys of one stretch.
using stretch_keys = key_buffer;

// The bounds of a stretch: keys from `lo` (none: from the first) up to,
// not including, `hi` (none: to the last).
struct stretch_bounds {
  const key_view* lo;
  const key_view* hi;
};

// A walk of the subtrees of `index` that reach into the stretch, its keys
// there in key order into `out`. In a sound tree the keys of child i lie
// between the node's keys i - 1 and i, so that a child wholly outside the
// stretch is not read. One node a level in `nodes` (a deque: a deeper
// level added leaves the upper ones where they are).
//
// A node is counted (`counted`) by the first stretch that reads it, the
// one that holds the key before it in its parent (the first stretch where
// it has none), so that the stretches together count each node once.
class stretch_walk {
 public:
  stretch_walk(tree_source& source, key_order order) : source_(source), order_(order) {}
  // `outline`: where not null, the nodes counted go into it.
  bool gather(std::int32_t root, stretch_bounds b, stretch_keys& out, stretch_shape* outline) {
    out.clear();
    outline_ = outline;
    bounds_ = b;
    return root < 0 || walk(root, 0, b.lo != nullptr, b.hi != nullptr, out);
  }
  const read_result& failure() const { return failure_; }
  std::uint64_t counted = 0;

 private:
  // `low`: some key of the subtree may lie below the stretch; `high`: some
  // may lie at or past its end. Where neither, the whole subtree is in
  // the stretch and no key is compared with its bounds. A node is first
  // read by this stretch exactly where no key of its subtree lies below
  // it: the key before the node is then in the stretch, or it has none
  // and neither has the stretch.
  bool walk(std::int32_t index, std::size_t depth, bool low, bool high, stretch_keys& out) {
    bool first = !low;
    if (first) ++counted;
    if (nodes_.size() <= depth) nodes_.emplace_back();
    btree_node& node = nodes_[depth];
    read_result read = source_.read_node(index, node);
    if (read.kind != read_result::ok) {
      failure_ = read;
      return false;
    }
    int count = shown_key_count(node);
    key_view keys[MAX_KEYS];
    std::string_view bytes[MAX_KEYS];
    for (int i = 0; i < count; ++i) {
      bytes[i] = key_of(node, i);
      keys[i] = view_of(bytes[i]);
    }
    if (first && outline_) outline_->add(node, index, depth, bytes, count);
    // Each key against the stretch's bounds, where the subtree may pass
    // them: below its start (< 0), at it (0), or past it (> 0); against
    // its end likewise.
    int to_lo[MAX_KEYS] = {}, to_hi[MAX_KEYS] = {};
    for (int i = 0; i < count; ++i) {
      to_lo[i] = low ? compare_views(order_, keys[i], *bounds_.lo) : 1;
      to_hi[i] = high ? compare_views(order_, keys[i], *bounds_.hi) : -1;
    }
    for (int i = 0; i <= count; ++i) {
      // Child i's keys lie between keys i - 1 and i (the node's bounds at
      // either end).
      std::int32_t child = node.children[i];
      bool all_below = i < count && to_lo[i] <= 0;
      bool all_past = i > 0 && to_hi[i - 1] >= 0;
      if (child >= 0 && !all_below && !all_past) {
        bool child_low = i > 0 ? to_lo[i - 1] < 0 : low;
        bool child_high = i < count ? to_hi[i] > 0 : high;
        if (!walk(child, depth + 1, child_low, child_high, out)) return false;
      }
      if (i < count && to_lo[i] >= 0 && to_hi[i] < 0) out.add(keys[i]);
    }
    return true;
  }

  tree_source& source_;
  key_order order_;
  std::deque<btree_node> nodes_;
  read_result failure_;
  stretch_shape* outline_ = nullptr;
  stretch_bounds bounds_{nullptr, nullptr};
};

// Keys of a tree's upper levels where the key range is cut: those of
// the first level, from the root down, that holds at least `want` keys
// (or the leaves'). A sound tree's keys of one level, left to right,
// ascend. False where a read fails.
bool cut_keys(tree_source& source, std::int32_t root, std::size_t want, std::vector<std::string>& cuts,
              read_result& failure) {
  std::vector<std::int32_t> level;
  if (root >= 0) level.push_back(root);
  btree_node node;
  while (!level.empty()) {
    std::vector<std::int32_t> below;
    cuts.clear();
    for (std::int32_t index : level) {
      read_result read = source.read_node(index, node);
      if (read.kind != read_result::ok) {
        failure = read;
        return false;
      }
      int count = shown_key_count(node);
      for (int i = 0; i <= count; ++i) {
        if (i < count) cuts.emplace_back(key_of(node, i));
        if (node.children[i] >= 0) below.push_back(node.children[i]);
      }
    }
    if (cuts.size() >= want || below.empty()) break;
    level = std::move(below);
  }
  return true;
}

struct stretch_result {
  std::string lines;
  stretch_shape here, there;
  std::uint64_t keys_here = 0, keys_there = 0, only_here = 0, only_there = 0;
  bool ready = false;
};

// What a thread works with, kept from one stretch to the next.
struct stretch_scratch {
  stretch_walk here, there;
  stretch_keys here_keys, there_keys;
};

class range_merge {
 public:
  range_merge(tree_source& here, std::int32_t here_root, tree_source& there, std::int32_t there_root, key_order order,
              const key_range_output& output, const std::vector<key_view>& cuts)
      : here_(here), there_(there), here_root_(here_root), there_root_(there_root), order_(order), output_(output),
        progress_(output.progress), cuts_(cuts), stretches_(cuts.size() + 1) {}

  key_range_result run(unsigned jobs) {
    // Stretches ahead of the one being written: enough for every thread,
    // few enough that their lines held wait in little memory.
    window_ = 4 * static_cast<std::size_t>(jobs);
    {
      thread_team team([this] { stop(); });
      for (unsigned t = 1; t < jobs; ++t) {
        if (!team.start([this] { work(); })) break;
      }
      write_in_order();
      stop();
      team.join();
    }
    for (const stretch_result& s : stretches_) {
      result_.keys_here += s.keys_here;
      result_.keys_there += s.keys_there;
      result_.only_here += s.only_here;
      result_.only_there += s.only_there;
    }
    return result_;
  }

 private:
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  bool claimable() const { return next_ < stretches_.size() && next_ < written_ + window_; }

  void work() {
    stretch_scratch scratch{{here_, order_}, {there_, order_}, {}, {}};
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopped_ || next_ >= stretches_.size() || claimable(); });
      if (stopped_ || next_ >= stretches_.size()) return;
      merge_next(lock, scratch);
    }
  }

  // Takes the next stretch and merges it, the lock let go meanwhile.
  void merge_next(std::unique_lock<std::mutex>& lock, stretch_scratch& scratch) {
    std::size_t i = next_++;
    lock.unlock();
    bool ok = merge(i, scratch);
    lock.lock();
    if (!ok) stopped_ = true;
    stretches_[i].ready = true;
    changed_.notify_all();
  }

  // The stretches' lines out in order, as they are done; a stretch
  // merged here where none is done and one can be taken.
  void write_in_order() {
    stretch_scratch scratch{{here_, order_}, {there_, order_}, {}, {}};
    std::unique_lock<std::mutex> lock(mutex_);
    while (written_ < stretches_.size() && !stopped_) {
      stretch_result& s = stretches_[written_];
      if (s.ready) {
        lock.unlock();
        bool ok = s.lines.empty() || output_.write(s.lines);
        std::string().swap(s.lines);
        result_.here.append(std::move(s.here));
        result_.there.append(std::move(s.there));
        lock.lock();
        if (!ok) {
          result_.output_failed = true;
          stopped_ = true;
        }
        ++written_;
        changed_.notify_all();
      } else if (claimable()) {
        merge_next(lock, scratch);
      } else {
        changed_.wait(lock);
      }
    }
  }

  bool merge(std::size_t i, stretch_scratch& scratch) {
    stretch_bounds b{i > 0 ? &cuts_[i - 1] : nullptr, i < cuts_.size() ? &cuts_[i] : nullptr};
    stretch_keys& mine = scratch.here_keys;
    stretch_keys& theirs = scratch.there_keys;
    stretch_result& s = stretches_[i];
    bool shapes = output_.shapes;
    if (!scratch.here.gather(here_root_, b, mine, shapes ? &s.here : nullptr)) {
      return failed(true, scratch.here.failure());
    }
    if (!scratch.there.gather(there_root_, b, theirs, shapes ? &s.there : nullptr)) {
      return failed(false, scratch.there.failure());
    }
    if (progress_) progress_->fetch_add(scratch.here.counted + scratch.there.counted, std::memory_order_relaxed);
    scratch.here.counted = scratch.there.counted = 0;
    json_writer json(s.lines);
    json_writer* j = output_.json ? &json : nullptr;
    std::size_t h = 0, t = 0;
    while (h < mine.size() && t < theirs.size()) {
      key_view a = mine[h], z = theirs[t];
      int c = compare_views(order_, z, a);
      if (c < 0) {
        output_.line(s.lines, j, false, z.bytes);
        ++s.only_there;
        ++t;
      } else if (c == 0) {
        ++h;
        ++t;
      } else {
        output_.line(s.lines, j, true, a.bytes);
        ++s.only_here;
        ++h;
      }
    }
    for (; h < mine.size(); ++h, ++s.only_here) output_.line(s.lines, j, true, mine[h].bytes);
    for (; t < theirs.size(); ++t, ++s.only_there) output_.line(s.lines, j, false, theirs[t].bytes);
    s.keys_here = mine.size();
    s.keys_there = theirs.size();
    return true;
  }

  bool failed(bool here, const read_result& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!result_.here_failed && !result_.there_failed) {
      (here ? result_.here_failed : result_.there_failed) = true;
      result_.failure = failure;
    }
    return false;
  }

  tree_source& here_;
  tree_source& there_;
  std::int32_t here_root_, there_root_;
  key_order order_;
  const key_range_output& output_;
  std::atomic<std::uint64_t>* progress_;
  const std::vector<key_view>& cuts_;
  std::vector<stretch_result> stretches_;
  std::size_t window_ = 4;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0, written_ = 0;
  bool stopped_ = false;
  key_range_result result_;
};

}  // namespace

void stretch_shape::add(const btree_node& node, std::int32_t index, std::size_t depth,
                       const std::string_view* keys_of_node, int count) {
  levels.add(depth, static_cast<std::uint64_t>(count));
  shape.push_back(node_event(node, index, keys_of_node, count));
}

void stretch_shape::append(stretch_shape&& later) {
  shape.insert(shape.end(), later.shape.begin(), later.shape.end());
  levels.absorb(later.levels);
  later = {};
}

key_range_result merge_key_ranges(tree_source& here, std::int32_t here_root, tree_source& there,
                                  std::int32_t there_root, key_order order, unsigned jobs,
                                  const key_range_output& output) {
  jobs = std::max(1u, jobs);
  // Cut at the keys of the larger node file, so that no stretch holds
  // much of it; some 64 stretches a thread, so that one slower stretch
  // holds up little, and at least one a thousand nodes, so that the keys
  // a thread holds at once do not grow with the tree.
  std::int64_t here_size = 0, there_size = 0;
  (void)here.node_file_size(here_size);
  (void)there.node_file_size(there_size);
  bool from_here = here_size >= there_size;
  std::int64_t nodes = std::max(here_size, there_size) / static_cast<std::int64_t>(NODE_SIZE);
  auto want = std::max<std::size_t>(64 * static_cast<std::size_t>(jobs), static_cast<std::size_t>(nodes / 1024));
  std::vector<std::string> cut_bytes;
  key_range_result failed;
  if (!cut_keys(from_here ? here : there, from_here ? here_root : there_root, want, cut_bytes, failed.failure)) {
    (from_here ? failed.here_failed : failed.there_failed) = true;
    return failed;
  }
  std::vector<key_view> cuts;
  cuts.reserve(cut_bytes.size());
  for (const std::string& k : cut_bytes) cuts.push_back(view_of(k));
  range_merge merge(here, here_root, there, there_root, order, output, cuts);
  return merge.run(jobs);
}
