// The walk of traverse.h on several threads, with the same result.
//
// The walk is cut into segments, in walk order: the top of the tree (the
// nodes above a split depth, walked here) and, between its nodes, the
// subtrees below it ("parts"), each walked whole on a thread by a fork of
// the visitor into its own recorded output (see recorded_output). The
// segments are then taken in walk order: each one's output and messages
// are given to the run's reporter call by call, and its results to the
// visitor (absorb), so that the run shows what the one-thread walk shows.
//
// A walk that follows each link once decides a node's second link by the
// nodes reached before it, which a part cannot know. A part therefore
// notes the nodes it reads; when it is taken, none of them may have been
// reached by an earlier segment. Where one was (a node linked twice: the
// tree is damaged), and where a part outgrew its record, the segment is
// dropped with all after it, and the walk carries on from where that
// segment started, on this thread, as the one-thread walk.
//
// A visitor that can be split has `V fork(reporter&) const` (a visitor of
// the same options and the same place in the walk, with no results yet,
// reporting to the given reporter) and `void absorb(V&& later)` (adds the
// results of a later stretch of the walk to its own). A visitor that
// writes nothing as it walks, keeping what it meets as data for a printer
// after the walk, has `V fork() const` instead: nothing of its parts is
// recorded or replayed, and the walk takes no reporter. It may have
// `void on_hand_off(const node_place&)`, told of each link the top of the
// walk hands to a part (a part of its own, forked just before).
#ifndef PARALLEL_WALK_H_
#define PARALLEL_WALK_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "node_set.h"
#include "thread_team.h"
#include "report.h"
#include "traverse.h"

template <class V>
concept reports_as_it_walks = requires(const V& v, reporter& r) {
  { v.fork(r) } -> std::same_as<V>;
};

template <class V>
concept splittable_visitor = walk_visitor<V> &&
                             (reports_as_it_walks<V> || requires(const V& v) {
                               { v.fork() } -> std::same_as<V>;
                             }) &&
                             requires(V& w) { w.absorb(std::move(w)); };

namespace parallel_detail {

// Levels below the top that a part holds: a part of a B-tree of minimum
// degree 10 holds some 100 to 400 nodes.
inline constexpr std::uint32_t PART_LEVELS = 2;
// Levels below its root past which a part gives up to the one-thread walk:
// a B-tree of minimum degree 10 is at most 10 levels deep in all.
inline constexpr std::uint32_t MAX_PART_DEPTH = 64;
// How far down the first path is read to find the tree's height.
inline constexpr std::uint32_t MAX_PROBE = 64;
// Bytes of recorded output that all segments waiting hold at most.
inline constexpr std::size_t RECORD_BUDGET = std::size_t{32} << 20;
inline constexpr std::size_t MIN_RECORD = std::size_t{256} << 10;

// The depth of the first leaf on the path down the first link of each
// node, up to MAX_PROBE; 0 where the root has no children.
std::uint32_t first_leaf_depth(tree_source& source, std::int32_t root);

// Passes a segment's events to its visitor; a part ends early once the
// walk no longer needs it.
template <class V>
struct segment_visitor {
  V* target;
  const std::atomic<bool>* cancelled;
  std::uint64_t events = 0;
  // A part ends where its path goes deeper than this (a chain, not a
  // B-tree, whose every level a part would hold at once); 0: no end.
  std::uint32_t deepest = 0;
  bool too_deep = false;
  walk_step on_node(const btree_node& node, const node_place& place) {
    if (cancelled->load(std::memory_order_relaxed)) return walk_step::stop;
    if (deepest > 0 && place.depth > deepest) {
      too_deep = true;
      return walk_step::stop;
    }
    ++events;
    return target->on_node(node, place);
  }
  walk_step on_damage(const damage& d) {
    ++events;
    return target->on_damage(d);
  }
  walk_step on_leave(const node_place& place) {
    if constexpr (requires { target->on_leave(place); }) {
      ++events;
      return target->on_leave(place);
    } else {
      (void)place;
      return walk_step::go_on;
    }
  }
};

template <class V>
struct segment {
  enum state_t : int { queued, running, done };  // a part's; the top's are walked here
  segment(const char* program, std::size_t limit) : record(limit), sink(record), report(program, sink, record) {}
  bool is_part = false;
  node_place place;                    // a part: where its subtree hangs
  std::vector<path_step> ancestors;    // a part: the path above it
  walk_position resume_at;             // where the one-thread walk stands before it
  recorded_output record;
  output_sink sink;
  reporter report;
  std::optional<V> visitor;   // reports to `report` (where it reports)
  std::optional<V> fresh;     // as at the start, reporting to the run's reporter
  node_set part_reached;              // a part: the nodes it read
  std::vector<std::int32_t> reached;  // a segment of the top: the nodes it read
  template <class F>
  void for_each_reached(F f) const {
    if (is_part) {
      part_reached.for_each(f);
    } else {
      for (std::int32_t i : reached) f(i);
    }
  }
  walk_outcome outcome;
  std::uint64_t events = 0;
  bool too_deep = false;  // a part that went deeper than a part may
  std::atomic<int> state{queued};
};

}  // namespace parallel_detail

// For tests: where the walk is split and how much a segment may record
// (0: as the tree's height and the threads make it).
struct parallel_tuning {
  std::uint32_t split_depth = 0;
  std::size_t record_limit = 0;
};

namespace parallel_detail {

// One split walk: the top walked here into segments, the parts queued to
// the threads, the segments taken in walk order. `report` is null for a
// visitor that does not report as it walks.
template <class V>
class split_walk {
 public:
  using seg = segment<V>;
  split_walk(tree_source& source, std::int32_t root, V& visitor, reporter* report, const walk_options& options,
             unsigned jobs, std::uint32_t split, std::size_t limit)
      : source_(source),
        root_(root),
        visitor_(visitor),
        report_(report),
        options_(options),
        jobs_(jobs),
        split_(split),
        max_waiting_(4 * std::size_t{jobs}),
        limit_(limit),
        reached_(options.reached ? *options.reached : own_reached_),
        threads_([this] { stop(); }),
        top_(source, top_proxy_, options, reached_nodes{nullptr, &top_reached_, nullptr}) {}

  walk_outcome run() {
    // As many threads as start: this one walks the parts no thread takes.
    // Where an exception leaves, the parts stop before their segments go.
    for (unsigned i = 1; i < jobs_ && threads_.start([this] { work(); }); ++i) {
    }
    // The top of the walk, into segments of its own between the parts.
    top_seg_ = new_segment(visitor_);
    top_seg_->resume_at.at_root = true;
    top_proxy_.target = &*top_seg_->visitor;
    top_.reached().part_list = &top_seg_->reached;
    top_.start(root_);
    walk_outcome outcome;
    bool over = false;
    while (!over) {
      while (!top_done_ && waiting_.size() < max_waiting_) produce();
      if (waiting_.empty()) {
        if (top_done_) break;
        continue;
      }
      over = take(*waiting_.front(), outcome);
      if (!over) waiting_.pop_front();
    }
    stop();
    threads_.join();
    return outcome;
  }

 private:
  void stop() {
    cancelled_.store(true, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    part_queued_.notify_all();
  }

  void run_part(seg& s) {
    segment_visitor<V> proxy{&*s.visitor, &cancelled_, 0, s.place.depth + MAX_PART_DEPTH, false};
    walker<segment_visitor<V>> w(source_, proxy, options_, reached_nodes{nullptr, &s.part_reached, nullptr});
    w.start_part(s.place, s.ancestors);
    w.run();
    s.outcome = w.outcome();
    s.events = proxy.events;
    s.too_deep = proxy.too_deep;
  }
  // The part walked, unless another thread took it first.
  void claim(seg& s) {
    int expected = seg::queued;
    if (!s.state.compare_exchange_strong(expected, seg::running)) return;
    run_part(s);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      s.state.store(seg::done, std::memory_order_release);
    }
    part_done_.notify_one();
  }
  // A thread's loop: the parts queued, until the walk stops.
  void work() {
    for (;;) {
      seg* s = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        part_queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        s = queue_.front();
        queue_.pop_front();
      }
      claim(*s);
    }
  }

  std::unique_ptr<seg> new_segment(const V& from) {
    if constexpr (reports_as_it_walks<V>) {
      auto s = std::make_unique<seg>(report_->program(), limit_);
      // A part lists no more damage than the whole run may.
      s->report.set_damage_budget(report_->damage_budget());
      s->report.set_tree_dir(report_->tree_dir());
      s->visitor.emplace(from.fork(s->report));
      s->fresh.emplace(from.fork(*report_));
      return s;
    } else {
      auto s = std::make_unique<seg>("", limit_);
      s->visitor.emplace(from.fork());
      s->fresh.emplace(from.fork());
      return s;
    }
  }

  void close_top(bool last) {
    top_seg_->events = top_proxy_.events;
    top_proxy_.events = 0;
    if (last) top_seg_->outcome = top_.outcome();
    if (top_seg_->events > 0 || last) waiting_.push_back(std::move(top_seg_));
  }
  // The top walked on to the next link it hands off: the segment before
  // it closed, the link's part queued, a segment of the top opened after it.
  void produce() {
    if (!top_.run(split_, &handed_)) {
      close_top(true);
      top_done_ = true;
      return;
    }
    auto part = new_segment(*top_proxy_.target);
    part->is_part = true;
    part->ancestors = top_.path();
    part->place = handed_.place;
    part->place.ancestors = nullptr;
    part->resume_at = std::move(handed_.before);
    // A visitor that keeps state between a node and its children learns
    // which link went to a part, after that part was forked from it.
    if constexpr (requires(V& v) { v.on_hand_off(handed_.place); }) top_proxy_.target->on_hand_off(handed_.place);
    auto next = new_segment(*top_proxy_.target);
    next->resume_at = top_.position();
    close_top(false);
    top_seg_ = std::move(next);
    top_proxy_.target = &*top_seg_->visitor;
    top_.reached().part_list = &top_seg_->reached;
    seg* queued = part.get();
    waiting_.push_back(std::move(part));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(queued);
    }
    part_queued_.notify_one();
  }

  // Until the head is done, this thread too walks the parts no thread
  // has taken, the head first.
  void help_until_done(seg& head) {
    while (head.is_part && head.state.load(std::memory_order_acquire) != seg::done) {
      seg* s = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (queue_.empty()) {
          part_done_.wait(lock, [&] { return head.state.load(std::memory_order_acquire) == seg::done; });
          return;
        }
        s = queue_.front();
        queue_.pop_front();
      }
      claim(*s);
    }
  }

  // Whether the head cannot be taken as it is: it outgrew its record,
  // went too deep, or read a node an earlier segment reached.
  bool clashes(const seg& head) const {
    bool clash = head.record.full() || head.too_deep;
    if (options_.follow_once && !clash) {
      head.for_each_reached([&](std::int32_t i) { clash = clash || reached_.contains(i); });
    }
    return clash;
  }

  // From the head on, the one-thread walk.
  walk_outcome walk_rest(seg& head) {
    cancelled_.store(true, std::memory_order_relaxed);
    V rest = std::move(*head.fresh);
    // The dropped segment is done: what its visitor holds (on a deep
    // path, a level's state a level) goes before the walk starts over.
    head.visitor.reset();
    head.part_reached = node_set();
    walker<V> w(source_, rest, options_, reached_nodes{&reached_});
    w.resume(root_, head.resume_at);
    w.run();
    visitor_.absorb(std::move(rest));
    return w.outcome();
  }

  // The head's output and results given to the run; true where the walk
  // is over (`outcome` says how).
  bool take(seg& head, walk_outcome& outcome) {
    help_until_done(head);
    if (clashes(head)) {
      outcome = walk_rest(head);
      return true;
    }
    bool wrote = true;
    if constexpr (reports_as_it_walks<V>) wrote = replay(head.record, *report_);
    if (options_.follow_once) head.for_each_reached([&](std::int32_t i) { reached_.insert(i); });
    visitor_.absorb(std::move(*head.visitor));
    if (!wrote) {
      outcome.kind = walk_outcome::output_failed;
      return true;
    }
    if (head.outcome.kind != walk_outcome::done) {
      outcome = head.outcome;
      return true;
    }
    return false;
  }

  tree_source& source_;
  std::int32_t root_;
  V& visitor_;
  reporter* report_;
  const walk_options& options_;
  unsigned jobs_;
  std::uint32_t split_;
  std::size_t max_waiting_, limit_;
  node_bitmap own_reached_;
  node_bitmap& reached_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable part_queued_, part_done_;
  std::deque<seg*> queue_;  // parts no thread has taken, in walk order
  bool stopping_ = false;
  std::deque<std::unique_ptr<seg>> waiting_;  // segments not yet taken, in walk order
  thread_team threads_;
  node_set top_reached_;
  std::unique_ptr<seg> top_seg_;
  segment_visitor<V> top_proxy_{nullptr, &cancelled_, 0, 0, false};
  walker<segment_visitor<V>> top_;
  bool top_done_ = false;
  typename walker<segment_visitor<V>>::handed_link handed_;
};

}  // namespace parallel_detail

namespace parallel_detail {

template <class V>
walk_outcome split_or_traverse(tree_source& source, std::int32_t root, V& visitor, reporter* report,
                               const walk_options& options, unsigned jobs, const parallel_tuning& tuning) {
  std::uint32_t height = jobs > 1 && root >= 0 ? first_leaf_depth(source, root) : 0;
  if (height == 0) return traverse(source, root, visitor, options);
  std::uint32_t split = height > PART_LEVELS ? height - PART_LEVELS : 1;
  if (tuning.split_depth > 0) split = tuning.split_depth;
  const std::size_t limit = tuning.record_limit > 0 ? tuning.record_limit
                                                    : std::max(MIN_RECORD, RECORD_BUDGET / (4 * std::size_t{jobs}));
  split_walk<V> walk(source, root, visitor, report, options, jobs, split, limit);
  return walk.run();
}

}  // namespace parallel_detail

// A walk whose visitor writes as it walks: each part's output and messages
// reach `report` in walk order.
template <splittable_visitor V>
  requires reports_as_it_walks<V>
walk_outcome parallel_traverse(tree_source& source, std::int32_t root, V& visitor, reporter& report,
                               const walk_options& options, unsigned jobs, const parallel_tuning& tuning = {}) {
  return parallel_detail::split_or_traverse(source, root, visitor, &report, options, jobs, tuning);
}

// A walk whose visitor keeps what it meets as data: nothing is written.
template <splittable_visitor V>
  requires(!reports_as_it_walks<V>)
walk_outcome parallel_traverse(tree_source& source, std::int32_t root, V& visitor, const walk_options& options,
                               unsigned jobs, const parallel_tuning& tuning = {}) {
  return parallel_detail::split_or_traverse(source, root, visitor, nullptr, options, jobs, tuning);
}

#endif  // PARALLEL_WALK_H_
