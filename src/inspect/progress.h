// A progress line on a terminal for the runs that take a while: nodes read,
// the share of the node file, the rate and the time left, redrawn in place
// and cleared at the end. Shown only where standard error is a terminal,
// after the run has lasted a second.
#ifndef INSPECT_PROGRESS_H_
#define INSPECT_PROGRESS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "tree_source.h"

// Counts the nodes read through it, for the progress line.
class counting_source : public tree_source {
 public:
  explicit counting_source(std::unique_ptr<tree_source> inner) : inner_(std::move(inner)) {}
  read_result read_header(btree_header& h) override { return inner_->read_header(h); }
  read_result node_file_size(std::int64_t& s) override { return inner_->node_file_size(s); }
  read_result read_node(std::int32_t i, btree_node& n) override {
    reads_.fetch_add(1, std::memory_order_relaxed);
    return inner_->read_node(i, n);
  }
  read_result read_node_in_walk(std::int32_t i, std::uint32_t depth, btree_node& n) override {
    reads_.fetch_add(1, std::memory_order_relaxed);
    return inner_->read_node_in_walk(i, depth, n);
  }
  std::uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<tree_source> inner_;
  std::atomic<std::uint64_t> reads_{0};
};

class progress_line {
 public:
  // Draws on file descriptor `fd` what `source` has read of `total` nodes,
  // from `delay_ms` on. Takes care that the line is cleared before any
  // message (call pause()).
  progress_line(int fd, const counting_source& source, std::uint64_t total, unsigned delay_ms);
  ~progress_line();
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  // Clears the line; nothing more is drawn.
  void stop();
  // Around a message on the same terminal: clears the line and holds it
  // until the message is written (true), then lets it be drawn again.
  void around_message(bool before);

 private:
  void run();
  int fd_;
  const counting_source& source_;
  std::uint64_t total_;
  unsigned delay_ms_;
  std::mutex mutex_;
  std::mutex terminal_;  // held while the line or a message is written
  std::condition_variable wake_;
  bool stopping_ = false, drawn_ = false;
  std::thread thread_;
};

// Whether a run should show one: standard error a terminal, not turned off.
bool progress_wanted(bool enabled);

#endif  // INSPECT_PROGRESS_H_
