#include "summary_spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "cleanup_on_signal.h"

namespace {

// The fewest blocks the cache holds, whatever the memory: the walk's path
// and the children it reads next.
constexpr std::size_t MIN_CACHE_BLOCKS = 16;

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

std::unique_ptr<summary_spill> summary_spill::open(std::size_t chunks) {
  int fd = open_unnamed(directory());
  if (fd < 0) return nullptr;
  return std::unique_ptr<summary_spill>(new summary_spill(fd, chunks));
}

summary_spill::summary_spill(int fd, std::size_t chunks) : fd_(fd), places_(chunks) {}

summary_spill::~summary_spill() { (void)::close(fd_); }

bool summary_spill::append(std::size_t chunk, const std::uint8_t* block, std::size_t size) {
  std::lock_guard<std::mutex> lock(append_mutex_);
  std::uint64_t offset = file_bytes_;
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::pwrite(fd_, block + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  places_[chunk] = {offset, static_cast<std::uint32_t>(size)};
  file_bytes_ += size;
  return true;
}

void summary_spill::seal(std::uint64_t budget) {
  std::size_t blocks = 0;
  for (const place& p : places_) blocks += p.size > 0 ? 1 : 0;
  std::uint64_t average = blocks > 0 ? std::max<std::uint64_t>(1, file_bytes_ / blocks) : 1;
  std::uint64_t room = budget / average;
  std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(room, std::max<std::size_t>(blocks, 1)));
  slots_ = std::vector<slot>(std::max(count, MIN_CACHE_BLOCKS));
}

void summary_spill::load(slot& s, std::size_t chunk) const {
  const place& p = places_[chunk];
  // Sized to the block each time, so that the cache holds the blocks it
  // has, not the largest it has had.
  if (s.size != p.size || !s.data) s.data.reset(new std::uint8_t[std::max<std::uint32_t>(p.size, 1)]);
  s.chunk = SIZE_MAX;
  for (std::size_t done = 0; done < p.size;) {
    ssize_t n = ::pread(fd_, s.data.get() + done, p.size - done, static_cast<off_t>(p.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "reading the summary back");
    done += static_cast<std::size_t>(n);
  }
  s.size = p.size;
  s.chunk = chunk;
  ++s.loads;
}

std::uint64_t summary_spill::loads() const {
  std::uint64_t n = 0;
  for (slot& s : slots_) {
    std::lock_guard<std::mutex> lock(s.mutex);
    n += s.loads;
  }
  return n;
}
