#include "btree_file.h"

#include <cerrno>
#include <cstring>
#include <string.h>  // memrchr
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* node_bytes(const btree_node& node) {
  return reinterpret_cast<const char*>(&node);
}

}  // namespace

bool roll_number_terminated(const btree_node& node, int i) {
  std::size_t start = roll_number_offset(i);
  return std::memchr(node_bytes(node) + start, 0, NODE_SIZE - start) != nullptr;
}

int terminated_key_count(const btree_node& node, int count) {
  const void* last_nul = ::memrchr(node_bytes(node), 0, NODE_SIZE);
  if (!last_nul) return 0;
  auto last = static_cast<std::size_t>(static_cast<const char*>(last_nul) - node_bytes(node));
  if (last < ROLL_NUMBER_OFFSET) return 0;
  int terminated = static_cast<int>((last - ROLL_NUMBER_OFFSET) / KEY_STRIDE) + 1;
  return terminated < count ? terminated : count;
}

static_assert(CURRENT_DIR.fd == AT_FDCWD);

bool open_tree_dir(const char* path, tree_dir& dir) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  dir.fd = fd;
  return true;
}

int open_tree_file(const tree_dir& dir, const char* name) {
  // O_NONBLOCK costs nothing on a regular file; on a FIFO the open returns
  // at once and the positioned read then fails.
  return ::openat(dir.fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

read_result read_block_at(int fd, std::int64_t offset, void* buffer, std::size_t size) {
  // A regular file gives a short count only at its end; the loop covers
  // other files and interrupted reads.
  read_result result;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size - done,
                        static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.kind = read_result::read_failed;
      result.error = errno;
    }
    break;
  }
  if (result.kind == read_result::ok && done < size) {
    result.kind = done == 0 ? read_result::past_end : read_result::truncated;
  }
  result.bytes = static_cast<std::int64_t>(done);
  return result;
}

namespace {

// Opens `name` in `dir`, reads one block, closes it: a file is open only
// inside one read.
read_result read_block(const tree_dir& dir, const char* name, std::int64_t offset,
                       void* buffer, std::size_t size) {
  int fd = open_tree_file(dir, name);
  if (fd < 0) {
    read_result result;
    result.kind = read_result::open_failed;
    result.error = errno;
    return result;
  }
  read_result result = read_block_at(fd, offset, buffer, size);
  ::close(fd);
  return result;
}

}  // namespace

read_result read_header(const tree_dir& dir, btree_header& header) {
  return read_block(dir, HEADER_FILE, 0, &header, HEADER_SIZE);
}

read_result read_node(const tree_dir& dir, std::int32_t index, btree_node& node) {
  return read_block(dir, NODE_FILE, node_offset(index), &node, NODE_SIZE);
}

std::string describe_read_failure(const char* file, const read_result& result) {
  std::string text;
  switch (result.kind) {
    case read_result::open_failed:
      text = std::string("cannot open ") + file + ": " + std::strerror(result.error);
      break;
    case read_result::read_failed:
      text = std::string("cannot read ") + file + ": " +
             (result.error == ESPIPE ? "not a regular file (a FIFO or a socket)"
                                     : std::strerror(result.error));
      break;
    case read_result::past_end:
    case read_result::truncated:
      text = std::string("cannot read ") + file + ": file is " +
             std::to_string(result.bytes) + " bytes, shorter than a " +
             std::to_string(HEADER_SIZE) + "-byte header";
      break;
    case read_result::ok:
      text = std::string(file) + ": no error";
      break;
  }
  return text;
}
