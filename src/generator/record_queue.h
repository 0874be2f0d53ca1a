// A record file whose writes run on a thread of their own, in the order
// they were asked for, so that building the next records and the kernel's
// copy of the last ones overlap. A few batches wait at most: memory stays
// a few MiB however large the file.
#ifndef RECORD_QUEUE_H_
#define RECORD_QUEUE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "generator.h"

class record_queue : public record_file {
 public:
  // Not `threaded`, or without a thread to start, each write goes
  // straight to `to`.
  explicit record_queue(record_file& to, bool threaded = true);
  ~record_queue() override;
  record_queue(const record_queue&) = delete;
  record_queue& operator=(const record_queue&) = delete;

  bool append(const btree_node* nodes, std::size_t count, std::string& error) override;
  bool append_batch(std::vector<btree_node>& batch, std::string& error) override;
  bool write_at(std::uint64_t index, const btree_node& node, std::string& error) override;
  // Waits until every write asked for is done: whether all were, with the
  // first failure's reason.
  bool drain(std::string& error);

 private:
  struct job {
    std::vector<btree_node> records;
    std::uint64_t at = 0;
    bool in_place = false;  // write_at: records[0] at record `at`
  };
  bool queue(job j, std::string& error);
  // Without the thread: the outcome of a write made at once, kept where it
  // failed so that every later call tells it.
  bool unqueued(bool ok, std::string& error);
  void run();

  record_file& to_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<job> waiting_;
  std::vector<std::vector<btree_node>> spare_;
  bool busy_ = false;  // the thread holds a job
  bool closed_ = false;
  bool failed_ = false;
  std::string error_;
  std::thread thread_;
  bool threaded_ = false;
};

#endif  // RECORD_QUEUE_H_
