/*
 * Keeps where a run stands behind one mutex and turns it into a progress_state on request. plan()
 * fixes the share at which each phase starts, begin() moves to a phase by name and notes a base
 * count, and state() reports the steps taken since that base. The step counts are atomics, so they
 * can grow without the mutex.
 */
#include "run_progress.h"

#include <cstring>

void run_progress::set_file_nodes(std::uint64_t here) {
  std::lock_guard<std::mutex> lock(mutex_);
  here_nodes_ = file_nodes_ = here;
  // Once a phase has begun, total_ is that phase's own and a file size must not replace it.
  if (!started_) total_ = file_nodes_;
}

void run_progress::add_other_file_nodes(std::uint64_t there) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_nodes_ += there;
  two_trees_ = true;
  if (!started_) total_ = file_nodes_;
}

std::uint64_t run_progress::file_nodes(bool both) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return both ? file_nodes_ : here_nodes_;
}

void run_progress::await_plan() {
  std::lock_guard<std::mutex> lock(mutex_);
  awaiting_ = true;
}

void run_progress::plan(std::vector<planned_phase> phases) {
  std::lock_guard<std::mutex> lock(mutex_);
  awaiting_ = false;
  double sum = 0;
  for (const planned_phase& p : phases) sum += p.weight > 0 ? p.weight : 0;
  from_.clear();
  double at = 0;
  for (const planned_phase& p : phases) {
    // Weights 1 and 3 give starts 0 and 0.25. Where no weight is above 0 the phases share evenly,
    // so two start at 0 and 0.5.
    from_.push_back(sum > 0 ? at / sum : static_cast<double>(from_.size()) / static_cast<double>(phases.size()));
    at += p.weight > 0 ? p.weight : 0;
  }
  plan_ = std::move(phases);
  at_ = 0;
  started_ = false;
}

void run_progress::end_phase() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ && !plan_.empty()) return;  // nothing began, nothing ends
    complete_ = true;
  }
  // Called with the mutex released, since drawing may call state(), which locks it again.
  if (draw_) draw_();
}

void run_progress::begin(const char* name, std::uint64_t total, const std::atomic<std::uint64_t>* steps) {
  std::size_t i = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (i < plan_.size() && std::strcmp(plan_[i].name, name) != 0) ++i;
    // Without a plan both sides are 0, so begin() changes nothing.
    if (i == plan_.size()) return;
  }
  // The old phase is drawn at its end while at_ and base_ still describe it, so this must come
  // before they change.
  end_phase();
  std::lock_guard<std::mutex> lock(mutex_);
  at_ = i;
  started_ = true;
  complete_ = false;
  steps_ = steps;
  // If the shared counter stands at 120 here and later at 150, the phase has done 30. A counter
  // passed in steps is taken in full.
  base_ = steps ? 0 : count_.load(std::memory_order_relaxed);
  total_ = total;
}

void run_progress::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A planned run in which no phase began is not marked complete.
  if (plan_.empty() || started_) complete_ = finished_ = true;
}

progress_state run_progress::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_state s;
  if (awaiting_) {
    s.verb = nullptr;  // no frame
    return s;
  }
  std::uint64_t count = (steps_ ? *steps_ : count_).load(std::memory_order_relaxed);
  // The test keeps the unsigned subtraction from wrapping to a huge count.
  s.done = count >= base_ ? count - base_ : 0;
  s.total = total_;
  s.whole = two_trees_ ? "both node files" : "the node file";
  s.complete = complete_;
  if (!plan_.empty() && started_ && s.done > s.total) {
    // A walk in parts reads the few nodes it splits at twice: the phase
    // stands at its end, not past it.
    s.total = s.done;
  }
  if (!plan_.empty() && !started_) {
    // Planned, not begun: the start of the first phase.
    s.done = 0;
    // A total of 0 would mean not known; 0 of 1 is a plain start.
    s.total = 1;
    if (plan_.size() > 1) {
      s.phase = plan_[0].name;
      s.verb = plan_[0].verb;
      s.unit = plan_[0].unit;
      s.whole = "the run";
      s.to = from_.size() > 1 ? from_[1] : 1;
    }
  }
  if (plan_.size() > 1 && started_) {
    const planned_phase& p = plan_[at_];
    s.phase = p.name;
    s.verb = p.verb;
    s.unit = p.unit;
    s.whole = "the run";
    // With starts 0 and 0.25, the first phase spans 0 to 0.25 and the second 0.25 to 1.
    s.from = from_[at_];
    // The run over stands at its end, though a phase planned did not come.
    s.to = at_ + 1 < from_.size() && !finished_ ? from_[at_ + 1] : 1;
  } else if (plan_.size() == 1 && started_) {
    s.verb = plan_[0].verb;
    s.unit = plan_[0].unit;
  }
  return s;
}
