/*
 * Moves output from a buffer to a descriptor, a consumer, memory or nowhere, or records the calls
 * instead. Buffered bytes all leave through write_out, which checks the status and the budget
 * before it picks the destination. The status leaves ok once and is not reset, so later writes are
 * dropped.
 */
#include "output_sink.h"

#include "fatal_error.h"

#include <cerrno>
#include <algorithm>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

output_sink::output_sink(int fd, std::size_t budget, std::size_t buffer_size)
    : fd_(fd), budget_(budget), buffer_(new char[buffer_size]), size_(buffer_size) {}

// Delegates with DISCARD as the descriptor, but write_out tests the consumer first, so the bytes
// reach it.
output_sink::output_sink(std::function<bool(std::string_view)> consumer, std::size_t buffer_size)
    : output_sink(DISCARD, SIZE_MAX, buffer_size) {
  consumer_ = std::move(consumer);
}

output_sink::output_sink(recorded_output& record)
    : fd_(-1), budget_(SIZE_MAX), size_(0), record_(&record) {}

output_sink::~output_sink() { flush(); }

char* recorded_output::reserve(std::size_t size) {
  if (size > capacity_ - used_) {
    // Doubling keeps repeated copying cheap: with 65536 bytes held, 60000 used and 10000 asked
    // for, the new block has 131072. Growth invalidates pointers handed out earlier.
    std::size_t capacity = std::max<std::size_t>({capacity_ * 2, used_ + size, 64 << 10});
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (used_ > 0) std::memcpy(bigger.get(), bytes_.get(), used_);
    bytes_ = std::move(bigger);
    capacity_ = capacity;
  }
  return bytes_.get() + used_;
}

void recorded_output::add_message(const std::string& text, op::kind_t kind, std::uint32_t detail) {
  ops_.push_back(op{kind, detail, static_cast<std::uint32_t>(messages_.size())});
  messages_.push_back(text);
  message_bytes_ += text.size();
}

void output_sink::record_append(const char* data, std::size_t size) {
  if (status_ != ok) return;
  if (size > 0) std::memcpy(record_->reserve(size), data, size);
  record_->used_ += size;
  record_->ops_.push_back(recorded_output::op{recorded_output::op::append, 0, static_cast<std::uint32_t>(size)});
  // The bytes that cross the limit are still recorded; only later calls are dropped.
  if (record_->full()) status_ = over_budget;
}

char* output_sink::record_room(std::size_t size) {
  // Remembered until record_commit, which stores it beside the size really taken, so that a replay
  // can ask for the same room.
  room_asked_ = size;
  return record_->reserve(size);
}

void output_sink::record_commit(std::size_t size) {
  if (status_ != ok) return;
  record_->used_ += size;
  record_->ops_.push_back(recorded_output::op{recorded_output::op::room, static_cast<std::uint32_t>(room_asked_),
                                              static_cast<std::uint32_t>(size)});
  if (record_->full()) status_ = over_budget;
}

bool output_sink::flush() {
  if (used_ > 0) {
    std::size_t n = used_;
    // Cleared before the write, so that taken() does not count these bytes twice once they are
    // accepted, and a failed write does not leave them to be sent again.
    used_ = 0;
    write_out(buffer_.get(), n);
  }
  return good();
}

void output_sink::spill(const char* data, std::size_t size) {
  flush();
  // A piece as large as the buffer goes straight out, after the flush has kept the order.
  if (size >= size_) {
    write_out(data, size);
    return;
  }
  std::memcpy(buffer_.get(), data, size);
  used_ = size;
}

void output_sink::make_room(std::size_t size) {
  flush();
  if (size > size_) {
    // Nothing is lost with the old buffer, as the flush has emptied it.
    buffer_.reset(new char[size]);
    size_ = size;
  }
}

void output_sink::write_out(const char* data, std::size_t size) {
  if (status_ != ok) return;
  // Subtracting avoids overflow, as accepted_ never passes the budget. A write is refused whole:
  // with 60 of 100 accepted, 41 more bytes are all dropped.
  if (size > budget_ - accepted_) {
    status_ = over_budget;
    return;
  }
  if (before_first_write_) {
    std::function<void()> f = std::move(before_first_write_);
    // Cleared before the call, so that a callback writing to this sink does not start itself
    // again.
    before_first_write_ = nullptr;
    f();
  }
  if (consumer_) {
    accepted_ += size;
    if (!consumer_(std::string_view(data, size))) status_ = write_failed;
    return;
  }
  // A thread that runs out ends the run before this write or after it,
  // with the bytes taken counted: a consumer, which may wait for another
  // thread, is not held.
  fatal_exit_held whole;
  accepted_ += size;
  if (fd_ == DISCARD) return;
  if (fd_ < 0) {
    captured_.append(data, size);
    return;
  }
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno, so it is reported as a full device instead of
      // being retried forever.
      error_ = n < 0 ? errno : ENOSPC;
      status_ = error_ == EPIPE ? reader_gone : write_failed;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void enlarge_pipe(int fd) {
  (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(output_sink::BUFFER_SIZE));
}
