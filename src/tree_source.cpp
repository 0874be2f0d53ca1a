#include "tree_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <csetjmp>
#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

read_result open_failure(int error) {
  read_result r;
  r.kind = read_result::open_failed;
  r.error = error;
  return r;
}

read_result size_of(int dir_fd, int fd, std::int64_t& size) {
  struct stat st{};
  int rc = fd >= 0 ? ::fstat(fd, &st) : ::fstatat(dir_fd, NODE_FILE, &st, 0);
  if (rc == 0) {
    size = static_cast<std::int64_t>(st.st_size);
    return {};
  }
  if (errno == ENOENT) {
    size = 0;
    return {};
  }
  return open_failure(errno);
}

// A block of `bytes` at `offset`, as a file of those bytes reads.
read_result copy_block(const std::string& bytes, std::int64_t offset, void* out, std::size_t size) {
  read_result r;
  auto have = static_cast<std::int64_t>(bytes.size());
  std::int64_t n = offset >= have ? 0 : std::min<std::int64_t>(have - offset, static_cast<std::int64_t>(size));
  if (n > 0) std::memcpy(out, bytes.data() + offset, static_cast<std::size_t>(n));
  r.bytes = n;
  if (n < static_cast<std::int64_t>(size)) r.kind = n == 0 ? read_result::past_end : read_result::truncated;
  return r;
}

}  // namespace

read_result reopening_source::read_header(btree_header& header) { return ::read_header(dir_, header); }

read_result reopening_source::read_node(std::int32_t index, btree_node& node) {
  return ::read_node(dir_, index, node);
}

read_result reopening_source::node_file_size(std::int64_t& size) { return size_of(dir_.fd, -1, size); }

std::string tree_file_path(const std::string& dir, const char* file) {
  if (dir.empty()) return file;
  return dir.back() == '/' ? dir + file : dir + "/" + file;
}

namespace {
std::atomic<std::uint64_t> next_source_id{1};
}  // namespace

namespace {

// Opens `name` for a held source: -1 with `error` set where it cannot be,
// -1 with `refused` set where it is not a regular file.
int open_held(const tree_dir& dir, const char* name, int& error, read_result& refused) {
  // Looked at before the open as well as after: a device is not even
  // opened (some act on an open), and a socket cannot be.
  refused = check_tree_file(dir, name);
  if (refused.kind != read_result::ok) return -1;
  int fd = open_tree_file(dir, name);
  if (fd < 0) {
    error = errno;
    return fd;
  }
  refused = check_tree_file(fd);
  if (refused.kind == read_result::ok) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

held_source::held_source(tree_dir dir) : id_(next_source_id.fetch_add(1)) {
  header_fd_ = open_held(dir, HEADER_FILE, header_errno_, header_refused_);
  node_fd_ = open_held(dir, NODE_FILE, node_errno_, node_refused_);
}

read_result held_source::refused(const char*& name) const {
  name = header_refused_.kind != read_result::ok ? HEADER_FILE : NODE_FILE;
  return header_refused_.kind != read_result::ok ? header_refused_ : node_refused_;
}

held_source::~held_source() {
  if (header_fd_ >= 0) ::close(header_fd_);
  if (node_fd_ >= 0) ::close(node_fd_);
  for (int fd : thread_fds_) ::close(fd);
  if (mapped_) ::munmap(const_cast<char*>(mapped_), static_cast<std::size_t>(mapped_size_));
}

namespace {

// A mapped node file cut short while it is read: the pages past its new
// end give SIGBUS. A copy out of the mapping is made with a way back
// here; the handler takes it and the node is read from the file instead,
// which says how much of it is left. A SIGBUS elsewhere is left to the
// system's default action.
thread_local sigjmp_buf* volatile mapped_copy_jump = nullptr;

void on_bus_error(int, siginfo_t*, void*) {
  if (sigjmp_buf* jump = mapped_copy_jump) siglongjmp(*jump, 1);
  // Not a copy out of the mapping: the fault comes again on return, and
  // the default action ends the run as it would have.
  std::signal(SIGBUS, SIG_DFL);
}

void catch_bus_errors() {
  static const bool installed = [] {
    struct sigaction action{};
    action.sa_sigaction = on_bus_error;
    // Not blocked in its handler: the way back does not restore the mask.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  (void)installed;
}

// The node at `from` in the mapping into `node`; false, `node` untouched,
// where the file no longer holds it.
bool copy_mapped(const char* from, btree_node& node) {
  sigjmp_buf jump;
  btree_node copy;
  if (sigsetjmp(jump, 0) != 0) {
    mapped_copy_jump = nullptr;
    return false;
  }
  mapped_copy_jump = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(&copy, from, NODE_SIZE);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  mapped_copy_jump = nullptr;
  std::memcpy(&node, &copy, NODE_SIZE);
  return true;
}

}  // namespace

// ThreadSanitizer takes a bus error for its own and ends the run: there
// every node is read from the file.
#if defined(__SANITIZE_THREAD__)
constexpr bool MAPPING_SURVIVES_CUTS = false;
#else
constexpr bool MAPPING_SURVIVES_CUTS = true;
#endif

bool held_source::map_nodes() {
  if (!MAPPING_SURVIVES_CUTS) return false;
  if (mapped_) return true;
  if (node_refused_.kind != read_result::ok || node_fd_ < 0) return false;
  std::int64_t size = 0;
  if (size_of(AT_FDCWD, node_fd_, size).kind != read_result::ok || size < static_cast<std::int64_t>(NODE_SIZE)) {
    return false;
  }
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, node_fd_, 0);
  if (p == MAP_FAILED) return false;
  catch_bus_errors();
  mapped_ = static_cast<const char*>(p);
  mapped_size_ = size;
  return true;
}

int held_source::thread_node_fd() {
  // The first thread to read keeps the descriptor the source opened.
  thread_local std::uint64_t cached_for = 0;
  thread_local int cached_fd = -1;
  if (cached_for == id_) return cached_fd;
  int fd = node_fd_;
  bool expected = false;
  if (!first_taken_.compare_exchange_strong(expected, true)) {
    // The same open file description's file, not the name again: it cannot
    // have been replaced since. Where /proc is not there, the shared one.
    std::string path = "/proc/self/fd/" + std::to_string(node_fd_);
    int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (own >= 0) {
      std::lock_guard<std::mutex> lock(fds_mutex_);
      thread_fds_.push_back(own);
      fd = own;
    }
  }
  cached_for = id_;
  cached_fd = fd;
  return fd;
}

read_result held_source::read_header(btree_header& header) {
  if (header_refused_.kind != read_result::ok) return header_refused_;
  if (header_fd_ < 0) return open_failure(header_errno_);
  return read_block_at(header_fd_, 0, &header, HEADER_SIZE);
}

read_result held_source::read_node(std::int32_t index, btree_node& node) {
  if (node_refused_.kind != read_result::ok) return node_refused_;
  if (node_fd_ < 0) return open_failure(node_errno_);
  if (mapped_ && index >= 0 && node_offset(index) + static_cast<std::int64_t>(NODE_SIZE) <= mapped_size_ &&
      copy_mapped(mapped_ + node_offset(index), node)) {
    read_result r;
    r.bytes = NODE_SIZE;
    return r;
  }
  return read_block_at(thread_node_fd(), node_offset(index), &node, NODE_SIZE);
}

read_result held_source::read_nodes(std::int32_t first, std::int32_t count, btree_node* nodes) {
  if (node_refused_.kind != read_result::ok) return node_refused_;
  if (node_fd_ < 0) return open_failure(node_errno_);
  return read_block_at(thread_node_fd(), node_offset(first), nodes, static_cast<std::size_t>(count) * NODE_SIZE);
}

read_result held_source::node_file_size(std::int64_t& size) {
  if (node_refused_.kind != read_result::ok) return node_refused_;
  if (node_fd_ < 0 && node_errno_ != ENOENT) return open_failure(node_errno_);
  if (node_fd_ < 0) {
    size = 0;
    return {};
  }
  return size_of(AT_FDCWD, node_fd_, size);
}

std::int64_t held_source::data_from(std::int64_t offset) {
  if (node_fd_ < 0) return offset;
  // The descriptor's own offset moves, but every read names its offset.
  off_t data = ::lseek(thread_node_fd(), static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return static_cast<std::int64_t>(data);
  return errno == ENXIO ? INT64_MAX : offset;  // ENXIO: only a hole follows
}

read_result memory_source::read_header(btree_header& header) {
  if (!header_) return open_failure(ENOENT);
  return copy_block(*header_, 0, &header, HEADER_SIZE);
}

read_result memory_source::read_node(std::int32_t index, btree_node& node) {
  if (!nodes_) return open_failure(ENOENT);
  return copy_block(*nodes_, node_offset(index), &node, NODE_SIZE);
}

read_result memory_source::node_file_size(std::int64_t& size) {
  size = nodes_ ? static_cast<std::int64_t>(nodes_->size()) : 0;
  return {};
}
