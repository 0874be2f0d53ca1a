/*
 * Yields a tree as the bytes of its header and node files, either read from a directory or made in
 * memory from lines of keys, so later code handles both alike. Reading takes the header first,
 * then the nodes, and looks at sizes and the root only once both are in memory. Building runs the
 * lines into a tree image and copies its root and nodes out in the files' layout. Failures come
 * back as false with the reason in `why`.
 */
#include "grade_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "btree_file.h"
#include "generator.h"
#include "key_lines.h"
#include "tree_source.h"

namespace {

// The whole file `name` in `dir` into `bytes`.
bool read_whole(const tree_dir& dir, const std::string& dir_name, const char* name, std::string& bytes,
                run_status& why) {
  std::string path = tree_file_path(dir_name, name);
  int fd = open_tree_file(dir, name);
  if (fd < 0) {
    why = failed(status_kind::cannot_open, "cannot open " + path + ": " + std::strerror(errno), path);
    return false;
  }
  struct stat st{};
  bool fine = ::fstat(fd, &st) == 0;
  // Kept at once, since the close further down may change errno before the message is made.
  int error = errno;
  // A directory is let through: on Linux its read fails with EISDIR, and the message then carries
  // the system's own words.
  if (fine && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A FIFO or a device gives no end to read to.
    ::close(fd);
    why = failed(status_kind::cannot_read, "cannot read " + path + ": not a regular file", path);
    return false;
  }
  bytes.clear();
  // The size is only a hint for the capacity; the loop reads to the end even if the file has grown
  // since.
  if (fine && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  while (fine) {
    // Straight into the string where it has room, as one read of the file.
    std::size_t room = bytes.capacity() - bytes.size();
    ssize_t n;
    if (room >= sizeof buffer) {
      std::size_t at = bytes.size();
      // Growing to the capacity moves nothing, and the second resize cuts back to what arrived.
      // Once a file has filled the string, the room is too small and the final read, which returns
      // 0, goes through `buffer`.
      bytes.resize(bytes.capacity());
      n = ::read(fd, bytes.data() + at, room);
      bytes.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
    } else {
      n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (n == 0) break;
    if (n < 0 && errno != EINTR) {
      fine = false;
      error = errno;
    }
  }
  ::close(fd);
  if (!fine) {
    why = failed(status_kind::cannot_read, "cannot read " + path + ": " + std::strerror(error), path);
    return false;
  }
  return true;
}

}  // namespace

bool read_tree_files(const std::string& dir_name, tree_files& files, run_status& why) {
  tree_dir dir = CURRENT_DIR;
  if (!dir_name.empty() && !open_tree_dir(dir_name.c_str(), dir)) {
    why = failed(status_kind::cannot_open, "cannot open directory " + dir_name + ": " + std::strerror(errno), dir_name);
    return false;
  }
  bool read = read_whole(dir, dir_name, HEADER_FILE, files.header, why) &&
              read_whole(dir, dir_name, NODE_FILE, files.nodes, why);
  // Closed before the result is looked at, so no return below leaks the descriptor; CURRENT_DIR
  // was not opened here and stays.
  if (dir.fd != CURRENT_DIR.fd) ::close(dir.fd);
  if (!read) return false;
  if (files.header.empty()) {
    why = failed(status_kind::usage, tree_file_path(dir_name, HEADER_FILE) + " is empty");
    return false;
  }
  if (files.header.size() < HEADER_SIZE) {
    read_result short_header{read_result::truncated, static_cast<std::int64_t>(files.header.size()), 0};
    why = read_failure(tree_file_path(dir_name, HEADER_FILE).c_str(), short_header);
    return false;
  }
  // Copied out because a string's bytes need not be aligned for the struct. Bytes past HEADER_SIZE
  // are ignored.
  btree_header header;
  std::memcpy(&header, files.header.data(), HEADER_SIZE);
  if (files.nodes.empty() && header.root != NO_NODE) {
    why = failed(status_kind::usage, tree_file_path(dir_name, NODE_FILE) + " is empty");
    return false;
  }
  return true;
}

namespace {

// The inverse of the memcpy in read_tree_files: raw structs in this machine's layout, the header
// holding nothing but the root beyond its initial values.
void files_of(const tree_image& tree, tree_files& files) {
  btree_header header{};
  header.root = tree.root;
  files.header.assign(reinterpret_cast<const char*>(&header), HEADER_SIZE);
  files.nodes.assign(reinterpret_cast<const char*>(tree.nodes.data()), tree.nodes.size() * NODE_SIZE);
}

}  // namespace

bool build_reference(const std::string& path, bool operations, insert_order order, tree_files& files,
                     run_status& why, std::optional<tree_files>* numeric) {
  std::vector<std::string> lines;
  why = read_key_lines(path, lines);
  if (!why.ok()) return false;
  key_run run;
  run.order = order;
  run.operations = operations;
  tree_image tree;
  std::vector<std::int32_t> numbers;
  key_run_counts counts;
  std::vector<std::string> bad;
  if (numeric && order == insert_order::bytes && orders_part(lines, operations)) {
    key_run as_numbers = run;
    as_numbers.order = insert_order::numeric;
    // A failure here is not an error: `numeric` just stays empty, and its bad lines are dropped
    // below so that only the main run's reach `why`.
    if (run_key_lines(lines, as_numbers, tree, numbers, counts, bad)) files_of(tree, numeric->emplace());
    tree = {};
    numbers.clear();
    counts = {};
    bad.clear();
  }
  if (!run_key_lines(lines, run, tree, numbers, counts, bad)) {
    // One line a bad line, as mktree gives them.
    std::string source = path == "-" ? std::string("standard input") : path;
    // Starts with no text, so the newline goes between bad lines and none ends the message.
    why = failed(status_kind::usage, "", path);
    for (const std::string& b : bad) {
      if (!why.message.empty()) why.message += '\n';
      why.message.append(source).append(": ").append(b);
    }
    return false;
  }
  files_of(tree, files);
  return true;
}
