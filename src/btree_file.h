// The two tree files, exactly as they lie on disk, and the reads that reach
// them. Every other part of the system goes through this header.
#ifndef BTREE_FILE_H_
#define BTREE_FILE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "status.h"

static_assert(std::endian::native == std::endian::little,
              "the tree files hold little-endian integers read in place");

inline constexpr const char* HEADER_FILE = "btree.bin";
inline constexpr const char* NODE_FILE = "stu.bin";

inline constexpr std::size_t HEADER_SIZE = 16;
inline constexpr std::size_t NODE_SIZE = 1424;
inline constexpr std::size_t KEY_AREA_OFFSET = 4;
inline constexpr std::size_t KEY_AREA_SIZE = 1340;
inline constexpr std::size_t KEY_STRIDE = 70;
// Node offset of key 0's roll number; key i's lies KEY_STRIDE * i further on.
inline constexpr std::size_t ROLL_NUMBER_OFFSET = 12;
inline constexpr std::size_t CHILDREN_OFFSET = 1344;
inline constexpr int MAX_KEYS = 19;
inline constexpr int MAX_CHILDREN = 20;
inline constexpr std::int32_t NO_NODE = -1;

struct btree_header {
  std::uint8_t unused_0[4];
  std::int32_t root;
  std::uint8_t unused_8[8];
};

struct btree_node {
  std::int32_t key_count;
  std::uint8_t key_area[KEY_AREA_SIZE];
  std::int32_t children[MAX_CHILDREN];
};

static_assert(sizeof(btree_header) == HEADER_SIZE);
static_assert(offsetof(btree_header, root) == 4);
static_assert(sizeof(btree_node) == NODE_SIZE);
static_assert(offsetof(btree_node, key_count) == 0);
static_assert(offsetof(btree_node, key_area) == KEY_AREA_OFFSET);
static_assert(offsetof(btree_node, children) == CHILDREN_OFFSET);
static_assert(CHILDREN_OFFSET + MAX_CHILDREN * sizeof(std::int32_t) == NODE_SIZE);
// 19 key records fit the key area; a 20th would run into the child table.
static_assert(KEY_AREA_OFFSET + MAX_KEYS * KEY_STRIDE <= CHILDREN_OFFSET);
static_assert(KEY_AREA_OFFSET + (MAX_KEYS + 1) * KEY_STRIDE > CHILDREN_OFFSET);
static_assert(ROLL_NUMBER_OFFSET + (MAX_KEYS - 1) * KEY_STRIDE == 1272);

// Byte offset of node `index` in the node file, widened before the product
// so that every non-negative index has an offset of its own.
constexpr std::int64_t node_offset(std::int32_t index) {
  return static_cast<std::int64_t>(index) * static_cast<std::int64_t>(NODE_SIZE);
}
static_assert(node_offset(2000000) == 2848000000LL);

// Node offset at which key i's record begins.
constexpr std::size_t key_record_offset(int i) {
  return KEY_AREA_OFFSET + KEY_STRIDE * static_cast<std::size_t>(i);
}
// Node offset at which key i's roll number begins.
constexpr std::size_t roll_number_offset(int i) {
  return ROLL_NUMBER_OFFSET + KEY_STRIDE * static_cast<std::size_t>(i);
}
// Room for a roll number inside its key record, NUL included.
inline constexpr std::size_t ROLL_NUMBER_FIELD_SIZE = KEY_STRIDE - (ROLL_NUMBER_OFFSET - KEY_AREA_OFFSET);
static_assert(roll_number_offset(0) + ROLL_NUMBER_FIELD_SIZE == key_record_offset(1));

// How many keys a walk shows: key_count clamped to 0..MAX_KEYS.
inline int shown_key_count(const btree_node& node) {
  if (node.key_count <= 0) return 0;
  return node.key_count > MAX_KEYS ? MAX_KEYS : node.key_count;
}

// The roll number of key i (0 <= i < MAX_KEYS): its bytes up to the first
// NUL, or up to the end of the node where there is none. Inline: the dump
// calls it for every key line.
inline std::string_view roll_number(const btree_node& node, int i) {
  const char* bytes = reinterpret_cast<const char*>(&node);
  const char* begin = bytes + roll_number_offset(i);
  auto room = static_cast<std::size_t>(bytes + NODE_SIZE - begin);
  const void* nul = std::memchr(begin, 0, room);
  return {begin, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : room};
}
// Whether key i's roll number has a NUL before the end of the node.
bool roll_number_terminated(const btree_node& node, int i);
// How many of the first `count` keys have a NUL before the end of the node:
// they are keys 0 to the result - 1, since a later key's bytes to the end
// of the node are part of an earlier key's.
int terminated_key_count(const btree_node& node, int count);

// The directory that holds both tree files, opened once; every read names
// its file relative to it. AT_FDCWD stands for the working directory.
struct tree_dir {
  int fd;
};
inline constexpr tree_dir CURRENT_DIR{-100};  // AT_FDCWD

// Opens `path` as a tree directory; false (errno set) where it cannot be.
// Search permission is all it takes, as for `cd`: the files are then opened
// by name.
bool open_tree_dir(const char* path, tree_dir& dir);

// What a read gave. `bytes` is how much of a short record was there;
// `error` is the errno of a failed open or read.
struct [[nodiscard]] read_result {
  enum kind_t { ok, past_end, truncated, open_failed, read_failed } kind = ok;
  std::int64_t bytes = 0;
  int error = 0;
  // A file refused before any read because it is not a regular file (a
  // device, FIFO or socket never ends or never begins): its S_IFMT bits,
  // with kind read_failed. 0 for every other result.
  unsigned file_type = 0;
};

// Reads the first HEADER_SIZE bytes of HEADER_FILE in `dir`. A file shorter
// than that gives `truncated` (or `past_end` when empty).
read_result read_header(const tree_dir& dir, btree_header& header);
// Reads node `index` (>= 0) of NODE_FILE in `dir`: one open, one positioned
// read, one close. A node not wholly inside the file gives past_end or
// truncated.
read_result read_node(const tree_dir& dir, std::int32_t index, btree_node& node);

// Opens `name` in `dir` for reading without blocking, so that a FIFO in the
// place of a tree file is an error instead of a hang. -1 with errno set.
int open_tree_file(const tree_dir& dir, const char* name);
// Whether the open file `fd` may be read as a tree file: a regular file or
// a directory (whose read then fails as it always has). Anything else (a
// device, a FIFO, a socket) gives a read_failed result with its file_type.
read_result check_tree_file(int fd);
// The same for `name` in `dir` without opening it; a missing file passes
// (its absence is reported where it is read).
read_result check_tree_file(const tree_dir& dir, const char* name);
// "a character device", "a FIFO", ...: a file type (st_mode & S_IFMT) that
// is neither a regular file nor a directory, as messages name it.
const char* file_type_name(unsigned type);
// Reads up to `size` bytes at `offset` of the open file `fd`; the result
// tells a whole block from a short or failed one.
read_result read_block_at(int fd, std::int64_t offset, void* buffer, std::size_t size);

// "cannot open stu.bin: No such file or directory" and the like, for a
// fatal result or a header file that is too short. A short read of the node
// file (one that shrank under the run) says so in its own words.
std::string describe_read_failure(const char* file, const read_result& result);
// The same as a failure: cannot_open where the file did not open, else
// cannot_read, the file named.
run_status read_failure(const char* file, const read_result& result);

#endif  // BTREE_FILE_H_
