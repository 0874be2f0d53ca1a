// Where a run of btree-inspect stands, for its progress line: the nodes
// read through the counting sources (or what a phase counts itself, as
// the keys a new tree takes), phase by phase. A command of several phases
// plans them at its start, each with its part of the run, so that the one
// share the line shows only grows.
#ifndef INSPECT_RUN_PROGRESS_H_
#define INSPECT_RUN_PROGRESS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "progress.h"

// One phase of a plan: its name on the line ("reading"), what is done to
// its steps ("read", "inserted") and what they are ("nodes", "keys"), and
// its weight: the work it is expected to take, in a unit all the phases of
// the plan share.
struct planned_phase {
  const char* name;
  const char* verb;
  const char* unit;
  double weight;
};

class run_progress {
 public:
  // The counter the sources count their reads into, and phases bump.
  std::atomic<std::uint64_t>& counter() { return count_; }
  void add(std::uint64_t n) { count_.fetch_add(n, std::memory_order_relaxed); }

  // The nodes in the node file of the tree here, and in another tree's a
  // run opens too; the one phase of a run with no plan has the sum of
  // both as its steps.
  void set_file_nodes(std::uint64_t here);
  void add_other_file_nodes(std::uint64_t there);
  std::uint64_t file_nodes(bool both) const;

  // No line until plan(): a command that plans shows no frame before.
  void await_plan();
  // The phases to come, in order. A plan of one phase names none.
  void plan(std::vector<planned_phase> phases);
  // Starts the planned phase `name` with `total` steps (0: not known): the
  // phase before is over, and drawn so first (draw()). Its steps are the
  // counter's from now, or what `steps` holds where given (a count kept
  // elsewhere, as a build's keys). A name not planned is ignored.
  void begin(const char* name, std::uint64_t total, const std::atomic<std::uint64_t>* steps = nullptr);
  // The run is over: its last phase stands at its end.
  void finish();

  // Called as a phase ends, to draw it at its end however short it was.
  void set_draw(std::function<void()> draw) { draw_ = std::move(draw); }

  progress_state state() const;

 private:
  void end_phase();
  std::atomic<std::uint64_t> count_{0};
  mutable std::mutex mutex_;  // the fields below; state() runs on the line's thread
  std::vector<planned_phase> plan_;
  std::vector<double> from_;  // each phase's start in the run, 0 to 1
  std::size_t at_ = 0;
  bool started_ = false;  // a planned phase has begun
  bool complete_ = false, finished_ = false, awaiting_ = false;
  std::uint64_t base_ = 0, total_ = 0, here_nodes_ = 0, file_nodes_ = 0;
  const std::atomic<std::uint64_t>* steps_ = nullptr;
  bool two_trees_ = false;
  std::function<void()> draw_;
};

#endif  // INSPECT_RUN_PROGRESS_H_
