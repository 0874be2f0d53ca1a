#include "btree_file.h"

#include <cerrno>
#include <cstring>
#include <string.h>  // memrchr
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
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
  // O_PATH: a directory the user may search but not list is opened as `cd`
  // enters it; openat() and fstatat() need no more.
  int fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  dir.fd = fd;
  return true;
}

int open_tree_file(const tree_dir& dir, const char* name) {
  // O_NONBLOCK costs nothing on a regular file; on a FIFO the open returns
  // at once and the positioned read then fails.
  // O_NOCTTY: a terminal named as a tree file must not become the
  // process's controlling terminal on the way to being refused.
  return ::openat(dir.fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

namespace {

read_result judge_file_type(mode_t mode) {
  read_result r;
  if (S_ISREG(mode) || S_ISDIR(mode)) return r;
  r.kind = read_result::read_failed;
  r.file_type = static_cast<unsigned>(mode & S_IFMT);
  return r;
}

}  // namespace

const char* file_type_name(unsigned type) {
  switch (type) {
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    default: return "neither a file nor a directory";
  }
}

read_result check_tree_file(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return read_result{read_result::read_failed, 0, errno};
  return judge_file_type(st.st_mode);
}

read_result check_tree_file(const tree_dir& dir, const char* name) {
  struct stat st{};
  if (::fstatat(dir.fd, name, &st, 0) != 0) return {};
  return judge_file_type(st.st_mode);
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
      text = std::string("cannot read ") + file + ": ";
      if (result.file_type != 0) {
        text += std::string("not a regular file (") + file_type_name(result.file_type) + ")";
      } else {
        text += result.error == ESPIPE ? "not a regular file (a FIFO or a socket)" : std::strerror(result.error);
      }
      break;
    case read_result::past_end:
    case read_result::truncated:
      if (std::strcmp(file, NODE_FILE) == 0) {
        // Every node read lies inside the file as sized at the start: a
        // short one means the file shrank under the run.
        text = std::string("cannot read ") + file + ": the file ended " +
               (result.kind == read_result::past_end ? "before a node it held"
                                                     : "within a node, after " + std::to_string(result.bytes) +
                                                           " of its " + std::to_string(NODE_SIZE) + " bytes") +
               " (it was cut short during the run)";
      } else {
        text = std::string("cannot read ") + file + ": file is " + std::to_string(result.bytes) +
               " bytes, shorter than a " + std::to_string(HEADER_SIZE) + "-byte header";
      }
      break;
    case read_result::ok:
      text = std::string(file) + ": no error";
      break;
  }
  return text;
}

run_status read_failure(const char* file, const read_result& result) {
  status_kind kind = result.kind == read_result::open_failed ? status_kind::cannot_open : status_kind::cannot_read;
  return failed(kind, describe_read_failure(file, result), file);
}
