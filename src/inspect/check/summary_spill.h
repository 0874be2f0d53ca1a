// The blocks of a scan's summary kept in a temporary file, where the
// summary would pass the memory the run may use: the scan still reads the
// node file once in file order, appending each chunk's block to the file
// as it is made, and the walk reads the blocks back through a cache of a
// bounded size. The file has no name (or loses it at once), so that it
// goes with the process however the run ends.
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
  // A file in $TMPDIR, else /tmp, for the blocks of `chunks` chunks;
  // empty where none can be made (the scan then gives way to the walk).
  static std::unique_ptr<summary_spill> open(std::size_t chunks);
  // Where the file goes: $TMPDIR where set and not empty, else /tmp.
  static std::string directory();
  ~summary_spill();
  summary_spill(const summary_spill&) = delete;
  summary_spill& operator=(const summary_spill&) = delete;

  // Appends the block of `chunk`; false where the write fails. From any
  // thread, one at a time.
  bool append(std::size_t chunk, const std::uint8_t* block, std::size_t size);
  // Every block is in: the cache from now on holds about `budget` bytes
  // (a few blocks at least).
  void seal(std::uint64_t budget);
  // Calls `use(block, size)` with the block of `chunk` (appended), from
  // any thread: the block stays put until `use` returns. Throws
  // std::system_error where the file cannot be read back.
  template <typename F>
  void with_block(std::size_t chunk, F&& use) const {
    slot& s = slots_[chunk % slots_.size()];
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.chunk != chunk) load(s, chunk);
    use(static_cast<const std::uint8_t*>(s.data.get()), s.size);
  }
  // The bytes in the file, and the blocks the cache has room for.
  std::uint64_t file_bytes() const { return file_bytes_; }
  std::size_t cache_blocks() const { return slots_.size(); }
  // What it keeps in memory of where each block is.
  std::uint64_t index_bytes() const { return places_.size() * sizeof(place); }
  // Blocks read back from the file so far.
  std::uint64_t loads() const;

 private:
  struct place {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
  };
  // A block of the cache: chunk % slots chooses the slot, so that the
  // blocks of neighbouring chunks, which a walk meets together, do not
  // push one another out.
  struct slot {
    std::mutex mutex;
    std::size_t chunk = SIZE_MAX;
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::uint64_t loads = 0;
  };

  summary_spill(int fd, std::size_t chunks);
  void load(slot& s, std::size_t chunk) const;

  int fd_;
  std::vector<place> places_;
  std::uint64_t file_bytes_ = 0;
  std::mutex append_mutex_;
  mutable std::vector<slot> slots_;
};

#endif  // INSPECT_SUMMARY_SPILL_H_
