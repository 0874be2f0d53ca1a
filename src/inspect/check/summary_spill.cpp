/*
 * Splits each block between memory and one temporary file, which bucketed items share. An appender
 * claims its byte range by moving file_bytes_ forward, then writes at that offset, so the
 * descriptor's own position plays no part. Failed writes come back as a return value, while failed
 * reads throw. Bucketed items can be read back only once written out as pieces, so flush() has to
 * come before spill_buckets::read().
 */
#include "summary_spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "cleanup_on_signal.h"

namespace {

// An unnamed file in `dir` where the file system can make one; else a
// named one, unlinked at once (and removed on a signal meanwhile).
int open_unnamed(const std::string& dir) {
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string path = dir + "/btree-inspect-summary-XXXXXX";
  signals_held held;
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  int slot = remove_on_signal(path, false);
  (void)::unlink(path.c_str());
  if (slot >= 0) keep_on_signal(slot);
  return fd;
}

}  // namespace

std::string summary_spill::directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

std::unique_ptr<summary_spill> summary_spill::open(std::size_t chunks, std::size_t head_bytes) {
  int fd = open_unnamed(directory());
  if (fd < 0) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<summary_spill>(new summary_spill(fd, chunks, head_bytes));
}

summary_spill::summary_spill(int fd, std::size_t chunks, std::size_t head_bytes)
    : fd_(fd), head_bytes_(head_bytes), heads_(chunks * head_bytes), places_(chunks) {}

summary_spill::~summary_spill() { (void)::close(fd_); }

std::uint64_t summary_spill::append_bytes(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t offset = 0;
  {
    // The lock covers only the claim, so writes to disjoint ranges can overlap in time: from 0,
    // claims of 100 and then 50 bytes get offsets 0 and 100, whichever write ends first.
    std::lock_guard<std::mutex> lock(append_mutex_);
    offset = file_bytes_;
    file_bytes_ += size;
  }
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or the loop could spin without progress.
    if (n <= 0) return UINT64_MAX;
    done += static_cast<std::size_t>(n);
  }
  return offset;
}

bool summary_spill::append(std::size_t chunk, const std::uint8_t* block, std::size_t size) {
  // No lock is needed while each chunk is appended by one thread: its head slice and its place
  // belong to it alone.
  std::memcpy(heads_.data() + chunk * head_bytes_, block, head_bytes_);
  std::uint64_t offset = append_bytes(block + head_bytes_, size - head_bytes_);
  if (offset == UINT64_MAX) return false;
  places_[chunk] = {offset, static_cast<std::uint32_t>(size - head_bytes_)};
  return true;
}

void summary_spill::read(std::size_t chunk, std::size_t offset, std::size_t length, std::uint8_t* to) const {
  // The file lacks the head: with a 16-byte head and a place at 1000, block offset 20 is read at
  // 1004.
  read_bytes(places_[chunk].offset + (offset - head_bytes_), length, to);
}

void summary_spill::read_bytes(std::uint64_t offset, std::size_t size, std::uint8_t* to) const {
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::pread(fd_, to + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A zero return means the file ended early and sets no errno, hence EIO.
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "reading the scan's summary back");
    done += static_cast<std::size_t>(n);
  }
}

bool spill_buckets::write_out(bucket_state& b) {
  if (b.held.empty()) return true;
  std::uint64_t at = file_.append_bytes(b.held.data(), b.held.size());
  if (at == UINT64_MAX) return false;
  b.pieces.push_back({at, static_cast<std::uint32_t>(b.held.size())});
  b.held.clear();
  return true;
}

bool spill_buckets::add(std::size_t bucket, const void* head, std::size_t head_size, const void* body,
                        std::size_t body_size) {
  if (bucket >= buckets_.size()) buckets_.resize(bucket + 1);
  // Taken after the resize, which may move the buckets.
  bucket_state& b = buckets_[bucket];
  // With a piece of 100 and 70 held, an item of 40 sends the 70 out first; an item of 30 still
  // fits.
  if (b.held.size() + head_size + body_size > piece_ && !write_out(b)) return false;
  if (b.held.capacity() == 0) b.held.reserve(piece_);
  const auto* h = static_cast<const std::uint8_t*>(head);
  b.held.insert(b.held.end(), h, h + head_size);
  if (body_size) {
    const auto* d = static_cast<const std::uint8_t*>(body);
    b.held.insert(b.held.end(), d, d + body_size);
  }
  return true;
}

bool spill_buckets::flush() {
  for (bucket_state& b : buckets_) {
    if (!write_out(b)) return false;
    b.held = {};
  }
  return true;
}
