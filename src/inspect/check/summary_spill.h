// The blocks of a scan's summary kept in a temporary file, where the
// summary would pass the memory the run may use: the scan still reads the
// node file once in file order, appending each chunk's block to the file
// as it is made. Each block's head (its index: where each node's record
// starts) stays in memory, so that a record is one read of its own bytes
// wherever the walk goes; a walk meets the nodes in an order that has
// nothing to do with the file's, and a cache of whole blocks would read a
// block for each record. The file has no name (or loses it at once), so
// that it goes with the process however the run ends.
#ifndef INSPECT_SUMMARY_SPILL_H_
#define INSPECT_SUMMARY_SPILL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class summary_spill {
 public:
  // A file in directory() for the blocks of `chunks` chunks, each of which
  // begins with a head of `head_bytes`; empty where none can be made.
  static std::unique_ptr<summary_spill> open(std::size_t chunks, std::size_t head_bytes);
  // Where the file goes: $TMPDIR where set and not empty, else /tmp.
  static std::string directory();
  ~summary_spill();
  summary_spill(const summary_spill&) = delete;
  summary_spill& operator=(const summary_spill&) = delete;

  // Keeps the block of `chunk` (at least its head): the head in memory,
  // the rest appended to the file. False where the write fails. From any
  // thread.
  bool append(std::size_t chunk, const std::uint8_t* block, std::size_t size);
  // The head of the block of `chunk` (appended), and the block's size.
  const std::uint8_t* head(std::size_t chunk) const { return heads_.data() + chunk * head_bytes_; }
  std::size_t size(std::size_t chunk) const { return head_bytes_ + places_[chunk].size; }
  // Copies `length` bytes of the block of `chunk` from `offset` (past its
  // head) to `to`, from any thread. Throws std::system_error where the
  // file cannot be read back.
  void read(std::size_t chunk, std::size_t offset, std::size_t length, std::uint8_t* to) const;
  // All of the block of `chunk` past its head, to `to` (size() - head bytes).
  void read_rest(std::size_t chunk, std::uint8_t* to) const { read(chunk, head_bytes_, places_[chunk].size, to); }
  // Bytes of another kind appended to the file: their offset, or
  // UINT64_MAX where the write fails; and read back as read() does.
  std::uint64_t append_bytes(const std::uint8_t* bytes, std::size_t size);
  void read_bytes(std::uint64_t offset, std::size_t size, std::uint8_t* to) const;
  // The bytes in the file, and those it keeps in memory.
  std::uint64_t file_bytes() const { return file_bytes_; }
  std::uint64_t memory_bytes() const { return heads_.size() + places_.size() * sizeof(place); }

 private:
  struct place {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
  };

  summary_spill(int fd, std::size_t chunks, std::size_t head_bytes);

  int fd_;
  std::size_t head_bytes_;
  std::vector<std::uint8_t> heads_;
  std::vector<place> places_;
  std::uint64_t file_bytes_ = 0;
  std::mutex append_mutex_;
};

// Items sorted into buckets on their way to a summary_spill's file: each
// bucket gathers its items in memory up to a piece's size and appends the
// piece to the file when full, so that a pass over the summary in file
// order can hand what it finds to a later pass over another order, in
// memory of a piece a bucket. An item never spans two pieces.
class spill_buckets {
 public:
  // `piece`: at least the largest item.
  spill_buckets(summary_spill& file, std::size_t piece) : file_(file), piece_(piece) {}
  // Adds an item of the two parts to `bucket` (the buckets grow to hold
  // it). False where a write fails.
  bool add(std::size_t bucket, const void* head, std::size_t head_size, const void* body = nullptr,
           std::size_t body_size = 0);
  // Writes out what every bucket holds in memory. False where a write fails.
  bool flush();
  std::size_t buckets() const { return buckets_.size(); }
  // The pieces of `bucket` in the order they were added, read back into
  // `buffer` one at a time, each given to `each(bytes, size)`. Throws
  // std::system_error where the file cannot be read back.
  template <class F>
  void read(std::size_t bucket, std::vector<std::uint8_t>& buffer, F each) const {
    if (bucket >= buckets_.size()) return;
    for (const piece& p : buckets_[bucket].pieces) {
      buffer.resize(p.size);
      file_.read_bytes(p.offset, p.size, buffer.data());
      each(static_cast<const std::uint8_t*>(buffer.data()), buffer.size());
    }
  }
  // Gives up the pieces of `bucket` (its bytes stay in the file).
  void clear(std::size_t bucket) {
    if (bucket < buckets_.size()) buckets_[bucket] = {};
  }

 private:
  struct piece {
    std::uint64_t offset;
    std::uint32_t size;
  };
  struct bucket_state {
    std::vector<std::uint8_t> held;
    std::vector<piece> pieces;
  };
  bool write_out(bucket_state& b);

  summary_spill& file_;
  std::size_t piece_;
  std::vector<bucket_state> buckets_;
};

#endif  // INSPECT_SUMMARY_SPILL_H_
