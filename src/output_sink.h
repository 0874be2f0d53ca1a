// Buffered output to a file descriptor, or into memory for tests and the
// fuzzer. Text is gathered in one large buffer and written in few large
// writes; after the first failure everything further is dropped and the
// failure stays readable.
#ifndef OUTPUT_SINK_H_
#define OUTPUT_SINK_H_

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <memory>

class output_sink {
 public:
  enum status_t { ok, write_failed, reader_gone, over_budget };

  static constexpr std::size_t BUFFER_SIZE = 1 << 20;
  static constexpr std::size_t SMALL_BUFFER_SIZE = 4096;

  // Writes to `fd`; a negative fd keeps everything in memory (`captured`).
  // `budget` caps the bytes accepted; past it the sink fails as
  // over_budget.
  explicit output_sink(int fd, std::size_t budget = SIZE_MAX,
                       std::size_t buffer_size = BUFFER_SIZE);
  ~output_sink();
  output_sink(const output_sink&) = delete;
  output_sink& operator=(const output_sink&) = delete;

  // False once the sink has failed.
  bool good() const { return status_ == ok; }
  status_t status() const { return status_; }
  int error() const { return error_; }

  void append(const char* data, std::size_t size) {
    if (size > size_ - used_) {
      spill(data, size);
      return;
    }
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }

  // At least `size` writable bytes at the end of the buffer, to be filled
  // and then taken with commit(). A size past the buffer's grows it.
  char* room(std::size_t size) {
    if (size > size_ - used_) make_room(size);
    return buffer_.get() + used_;
  }
  void commit(std::size_t size) { used_ += size; }
  void append(char c) { append(&c, 1); }

  // Writes out what is buffered. Returns good().
  bool flush();

  // Everything flushed so far, for a memory sink.
  const std::string& captured() const { return captured_; }

  // Called once, before the first bytes go out: a progress line on the
  // same terminal ends itself.
  void set_before_first_write(std::function<void()> f) { before_first_write_ = std::move(f); }

 private:
  void spill(const char* data, std::size_t size);
  void make_room(std::size_t size);
  void write_out(const char* data, std::size_t size);

  int fd_;
  std::size_t budget_;
  std::size_t accepted_ = 0;
  // Left uninitialised, so that pages are touched only as output fills them.
  std::unique_ptr<char[]> buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
  status_t status_ = ok;
  int error_ = 0;
  std::string captured_;
  std::function<void()> before_first_write_;
};

// Where `fd` is a pipe, asks for one as large as the output buffer, so that
// each buffer goes out in one write and the reader wakes once per buffer.
// Anything else, or a refusal, leaves it as it is.
void enlarge_pipe(int fd);

#endif  // OUTPUT_SINK_H_
