#include "output_sink.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

output_sink::output_sink(int fd, std::size_t budget, std::size_t buffer_size)
    : fd_(fd), budget_(budget), buffer_(new char[buffer_size]), size_(buffer_size) {}

output_sink::~output_sink() { flush(); }

bool output_sink::flush() {
  if (used_ > 0) {
    std::size_t n = used_;
    used_ = 0;
    write_out(buffer_.get(), n);
  }
  return good();
}

void output_sink::spill(const char* data, std::size_t size) {
  flush();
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
    buffer_.reset(new char[size]);
    size_ = size;
  }
}

void output_sink::write_out(const char* data, std::size_t size) {
  if (status_ != ok) return;
  if (size > budget_ - accepted_) {
    status_ = over_budget;
    return;
  }
  accepted_ += size;
  if (before_first_write_) {
    std::function<void()> f = std::move(before_first_write_);
    before_first_write_ = nullptr;
    f();
  }
  if (fd_ < 0) {
    captured_.append(data, size);
    return;
  }
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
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
