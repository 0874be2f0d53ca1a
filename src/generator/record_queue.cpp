/*
 * Passes records on to another record_file, from a thread of its own where one starts and
 * otherwise within the caller's call. Jobs wait in a bounded queue and are written in the order
 * they came. The first failure is kept and refuses whatever follows, so a threaded write may be
 * reported by a later call, and drain() is what tells that all went well. mutex_ guards the shared
 * state and changed_ announces its changes.
 */
#include "record_queue.h"

#include <system_error>
#include <utility>

#include "cleanup_on_signal.h"
#include "thread_team.h"

namespace {

// Bounds the waiting jobs and the spare buffers alike, and so the memory held when the file is
// slower than the caller.
constexpr std::size_t JOBS_WAITING = 8;

}  // namespace

record_queue::record_queue(record_file& to, bool threaded) : to_(to) {
  if (!threaded || !thread_start_allowed()) return;
  try {
    signals_held held;  // its thread leaves the signals to the main one
    thread_ = std::thread([this] { run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
  }
}

record_queue::~record_queue() {
  if (!threaded_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closing drops nothing: run() returns only once waiting_ is empty, so the join waits for the
    // jobs left.
    closed_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

void record_queue::run() {
  for (;;) {
    job j;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !waiting_.empty() || closed_; });
      if (waiting_.empty()) return;
      j = std::move(waiting_.front());
      waiting_.pop_front();
      busy_ = true;
      changed_.notify_all();
    }
    // Written without the lock, so callers can queue meanwhile.
    std::string why;
    bool ok = j.in_place ? to_.write_at(j.at, j.records.front(), why)
                         : to_.append(j.records.data(), j.records.size(), why);
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    if (!ok && !failed_) {
      failed_ = true;
      error_ = std::move(why);
      // Nothing queued behind a failed write reaches the file.
      waiting_.clear();
    }
    j.records.clear();
    if (spare_.size() < JOBS_WAITING) spare_.push_back(std::move(j.records));
    changed_.notify_all();
  }
}

bool record_queue::queue(job j, std::string& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return waiting_.size() < JOBS_WAITING || failed_; });
  if (failed_) {
    error = error_;
    return false;
  }
  waiting_.push_back(std::move(j));
  changed_.notify_all();
  return true;
}

// The unthreaded counterpart of queue()'s failure check: the first error sticks and is given again
// to later calls.
bool record_queue::unqueued(bool ok, std::string& error) {
  if (failed_) {
    error = error_;
    return false;
  }
  if (!ok) {
    failed_ = true;
    error_ = error;
  }
  return ok;
}

bool record_queue::append(const btree_node* nodes, std::size_t count, std::string& error) {
  if (!threaded_) return failed_ ? unqueued(false, error) : unqueued(to_.append(nodes, count, error), error);
  std::vector<btree_node> copy(nodes, nodes + count);
  return append_batch(copy, error);
}

bool record_queue::append_batch(std::vector<btree_node>& batch, std::string& error) {
  if (!threaded_) return failed_ ? unqueued(false, error) : unqueued(record_file::append_batch(batch, error), error);
  std::vector<btree_node> next;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  job j;
  j.records = std::move(batch);
  batch = std::move(next);  // empty, its room kept where it was a spare
  return queue(std::move(j), error);
}

bool record_queue::write_at(std::uint64_t index, const btree_node& node, std::string& error) {
  if (!threaded_) return failed_ ? unqueued(false, error) : unqueued(to_.write_at(index, node, error), error);
  job j;
  j.records.assign(1, node);
  j.at = index;
  j.in_place = true;
  return queue(std::move(j), error);
}

bool record_queue::drain(std::string& error) {
  if (!threaded_) return unqueued(true, error);
  std::unique_lock<std::mutex> lock(mutex_);
  // busy_ counts too: the last job has left waiting_ while it is still being written.
  changed_.wait(lock, [this] { return (waiting_.empty() && !busy_) || failed_; });
  if (failed_) {
    error = error_;
    return false;
  }
  return true;
}
