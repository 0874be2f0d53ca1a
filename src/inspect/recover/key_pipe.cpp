/*
 * Passes keys to a callback on another thread, so that producing and taking them overlap. put()
 * packs keys into a batch, hand_over() queues it once full, and run() unpacks it and returns the
 * emptied string for reuse. close() delivers what is left, while stop() drops what is queued.
 */
#include "key_pipe.h"

#include "thread_team.h"

#include <algorithm>
#include <system_error>

namespace {

constexpr std::size_t BATCH_BYTES = 64 << 10;
constexpr std::size_t BATCHES_WAITING = 8;

}  // namespace

key_pipe::key_pipe(std::function<bool(std::string_view)> take) : take_(std::move(take)) {
  // A key adds at most 256 bytes to a batch still under BATCH_BYTES, so the string does not grow
  // past this.
  filling_.reserve(BATCH_BYTES + 256);
  // Without a thread the keys are taken as they come.
  threaded_ = false;
  if (!thread_start_allowed()) return;
  try {
    thread_ = std::thread([this] { run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
  }
}

key_pipe::~key_pipe() {
  if (threaded_) (void)close();
}

// With a thread, true means no failure is known yet; close() gives the final result.
bool key_pipe::put(std::string_view key) {
  if (!threaded_) {
    if (failed_) return false;
    if (!take_(key)) failed_ = true;
    return !failed_;
  }
  // The length is stored in one byte, so at most 255 bytes of a key are kept: "abc" is stored as
  // 3, a, b, c.
  std::size_t size = std::min<std::size_t>(key.size(), 255);
  filling_.push_back(static_cast<char>(size));
  filling_.append(key.data(), size);
  if (filling_.size() >= BATCH_BYTES) hand_over();
  return !failed_.load(std::memory_order_relaxed);
}

void key_pipe::hand_over() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Holds the producer back while 8 batches wait; a failure also wakes it, or it could wait
  // forever.
  changed_.wait(lock, [this] { return full_.size() < BATCHES_WAITING || failed_; });
  if (failed_) {
    filling_.clear();
    return;
  }
  full_.push_back(std::move(filling_));
  if (spare_.empty()) {
    filling_ = std::string();
    filling_.reserve(BATCH_BYTES + 256);
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  filling_.clear();
  changed_.notify_all();
}

void key_pipe::run() {
  for (;;) {
    std::string batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !full_.empty() || closed_; });
      // Tested on the queue, not on closed_, so batches queued before close() are still taken.
      if (full_.empty()) return;
      batch = std::move(full_.front());
      full_.pop_front();
      changed_.notify_all();
    }
    bool ok = true;
    for (std::size_t at = 0; ok && at < batch.size();) {
      // Unsigned, as a length above 127 could read as negative in a plain char.
      auto size = static_cast<unsigned char>(batch[at]);
      ok = take_(std::string_view(batch.data() + at + 1, size));
      at += 1 + size;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) {
      failed_ = true;
      full_.clear();
      closed_ = true;
      changed_.notify_all();
      return;
    }
    batch.clear();
    spare_.push_back(std::move(batch));
  }
}

bool key_pipe::close() {
  if (!threaded_) return !failed_;
  if (!filling_.empty()) hand_over();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  return !failed_;
}

// A batch already being taken is finished first. Later calls of put() and close() return false.
void key_pipe::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    full_.clear();
    closed_ = true;
    changed_.notify_all();
  }
  filling_.clear();
  if (thread_.joinable()) thread_.join();
}
