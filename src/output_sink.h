// Buffered output to a file descriptor, or into memory for tests and the
// fuzzer. Text is gathered in one large buffer and written in few large
// writes; after the first failure everything further is dropped and the
// failure stays readable.
#ifndef OUTPUT_SINK_H_
#define OUTPUT_SINK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

class recorded_output;

class output_sink {
 public:
  enum status_t { ok, write_failed, reader_gone, over_budget };

  static constexpr std::size_t BUFFER_SIZE = 1 << 20;
  static constexpr std::size_t SMALL_BUFFER_SIZE = 4096;

  // Writes to `fd`; a negative fd keeps everything in memory (`captured`),
  // DISCARD drops it (-q: the exit status alone). `budget` caps the bytes
  // accepted; past it the sink fails as over_budget.
  static constexpr int DISCARD = -2;
  explicit output_sink(int fd, std::size_t budget = SIZE_MAX,
                       std::size_t buffer_size = BUFFER_SIZE);
  // Keeps every call in `record` instead of writing (see recorded_output).
  explicit output_sink(recorded_output& record);
  // Hands what it gathers to `consumer`, a buffer at a time and in order,
  // instead of writing it; a consumer that returns false fails the sink
  // (write_failed), as a reader gone would.
  explicit output_sink(std::function<bool(std::string_view)> consumer, std::size_t buffer_size = BUFFER_SIZE);
  ~output_sink();
  output_sink(const output_sink&) = delete;
  output_sink& operator=(const output_sink&) = delete;

  // False once the sink has failed.
  bool good() const { return status_ == ok; }
  status_t status() const { return status_; }
  int error() const { return error_; }
  // The descriptor written to; negative for a sink in memory.
  int fd() const { return fd_; }

  void append(const char* data, std::size_t size) {
    if (record_) {
      record_append(data, size);
      return;
    }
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
    if (record_) return record_room(size);
    if (size > size_ - used_) make_room(size);
    return buffer_.get() + used_;
  }
  void commit(std::size_t size) {
    if (record_) {
      record_commit(size);
      return;
    }
    used_ += size;
  }
  void append(char c) { append(&c, 1); }

  // Bytes taken so far, written or still buffered: 0 for a run that has
  // written nothing.
  std::uint64_t taken() const { return accepted_ + used_; }

  // Writes out what is buffered. Returns good().
  bool flush();

  // Everything flushed so far, for a memory sink.
  const std::string& captured() const { return captured_; }

  // Called once, before the first bytes go out: a progress line on the
  // same terminal ends itself.
  void set_before_first_write(std::function<void()> f) { before_first_write_ = std::move(f); }

 private:
  void spill(const char* data, std::size_t size);
  void record_append(const char* data, std::size_t size);
  char* record_room(std::size_t size);
  void record_commit(std::size_t size);
  void make_room(std::size_t size);
  void write_out(const char* data, std::size_t size);

  std::function<bool(std::string_view)> consumer_;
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
  recorded_output* record_ = nullptr;
  std::size_t room_asked_ = 0;
};

// What a part of a walk gave its sink and its reporter, call by call, to be
// given later to the run's own, in the same calls: where the output is
// written and what a failed write leaves is then exactly as if the part had
// written there itself. Past `limit` bytes the recording sink fails (as
// over_budget), so that a part of a walk holds at most that much.
class recorded_output {
 public:
  struct op {
    enum kind_t : std::uint8_t { append, room, message, damage } kind;
    std::uint32_t asked;  // for room, the size asked for; for a message, its detail
    std::uint32_t size;   // the bytes taken (message: its text's index)
  };
  explicit recorded_output(std::size_t limit) : limit_(limit) {}
  bool full() const { return used_ + message_bytes_ > limit_; }
  // `detail`: kept in the op's `asked` (a message's failure kind).
  void add_message(const std::string& text, op::kind_t kind = op::message, std::uint32_t detail = 0);
  // Damage messages past the recording reporter's budget: counted only.
  std::uint64_t unlisted = 0;
  const std::vector<op>& ops() const { return ops_; }
  const char* bytes() const { return bytes_.get(); }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  friend class output_sink;
  char* reserve(std::size_t size);

  std::size_t limit_;
  std::unique_ptr<char[]> bytes_;  // uninitialised: only what is written is touched
  std::size_t used_ = 0, capacity_ = 0;
  std::size_t message_bytes_ = 0;
  std::vector<op> ops_;
  std::vector<std::string> messages_;
};

// Where `fd` is a pipe, asks for one as large as the output buffer, so that
// each buffer goes out in one write and the reader wakes once per buffer.
// Anything else, or a refusal, leaves it as it is.
void enlarge_pipe(int fd);

#endif  // OUTPUT_SINK_H_
