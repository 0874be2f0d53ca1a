/*
 * Checks how nodes and the header are read from disk, how roll numbers are found inside a node,
 * and how read failures are worded. The read tests write files through dir_ and read them back
 * through tree_, while the others build a node or a result in memory. Several tests place bytes at
 * literal offsets rather than through accessors, so a change of the on-disk layout fails here even
 * if reader and writer change together.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "btree_file.h"
#include "generator.h"
#include "tree_fixture.h"

namespace {

// prefix + i, spelled so that g++ 12 raises no false -Wrestrict at -O3.
std::string numbered(const char* prefix, int i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

using read_test = tree_dir_test;

TEST_F(read_test, nodes_are_read_from_index_times_1424) {
  std::vector<btree_node> nodes;
  // Each node gets a different key, so a read at a wrong offset cannot pass the byte comparison
  // below.
  for (int i = 0; i < 5; ++i) nodes.push_back(make_node({{numbered("n", i)}, {}, {}}));
  dir_.write_raw_nodes(nodes);
  for (int i : {0, 1, 3, 4}) {
    btree_node n;
    ASSERT_EQ(read_node(tree_, i, n).kind, read_result::ok);
    EXPECT_EQ(std::memcmp(&n, &nodes[static_cast<std::size_t>(i)], NODE_SIZE), 0) << i;
  }
}

TEST_F(read_test, short_reads_tell_past_end_from_cut_short) {
  dir_.write_nodes({{{"a"}, {}, {}}, {{"b"}, {}, {}}});
  // Leaves 1524 bytes: node 0 whole, 100 bytes of node 1, and nothing at 2848, where node 2 would
  // start.
  ASSERT_EQ(::truncate(dir_.file(NODE_FILE).c_str(), NODE_SIZE + 100), 0);
  btree_node n;
  EXPECT_EQ(read_node(tree_, 0, n).kind, read_result::ok);
  read_result cut = read_node(tree_, 1, n);
  EXPECT_EQ(cut.kind, read_result::truncated);
  EXPECT_EQ(cut.bytes, 100);
  EXPECT_EQ(read_node(tree_, 2, n).kind, read_result::past_end);
  // The largest index gives an offset of about 3.06 * 10^12, so the product needs 64 bits; a
  // wrapped one could land inside the file.
  EXPECT_EQ(read_node(tree_, 0x7fffffff, n).kind, read_result::past_end);
}

// 2000000 * 1424 is 2848000000, above the 2147483647 that a signed 32-bit offset can hold.
TEST_F(read_test, index_2000000_lies_at_2848000000) {
  btree_node node = make_node({{"far"}, {}, {}});
  int fd = ::open(dir_.file(NODE_FILE).c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Writing far past the end leaves a hole before the node, so the earlier indexes exist without
  // being written.
  ASSERT_EQ(::pwrite(fd, &node, NODE_SIZE, 2848000000LL), static_cast<ssize_t>(NODE_SIZE));
  ::close(fd);
  btree_node n;
  ASSERT_EQ(read_node(tree_, 2000000, n).kind, read_result::ok);
  EXPECT_EQ(roll_number(n, 0), "far");
  EXPECT_EQ(read_node(tree_, 1999999, n).kind, read_result::ok);
  EXPECT_EQ(n.key_count, 0);  // a hole reads as zeros
}

TEST_F(read_test, header_root_is_bytes_4_to_7) {
  struct {
    // Sixteen header bytes and the literal's closing NUL.
    const char bytes[17];
    std::int32_t root;
  } cases[] = {
      {"\x01\x02\x03\x04\xff\xff\xff\xff\x09\x09\x09\x09\x09\x09\x09\x09", NO_NODE},
      {"\xff\xff\xff\xff\x03\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff", 3},
      {"\x00\x00\x00\x00\x00\x00\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00", INT32_MIN},
  };
  for (const auto& c : cases) {
    // The explicit length keeps embedded zero bytes; without it the third case would be cut to an
    // empty string.
    dir_.write_file(HEADER_FILE, std::string(c.bytes, 16));
    btree_header h{};
    ASSERT_EQ(read_header(tree_, h).kind, read_result::ok);
    // The root is little-endian and signed: 03 00 00 00 is 3, and 00 00 00 80 is INT32_MIN. The
    // bytes around it differ from it, so a shifted read gives another value.
    EXPECT_EQ(h.root, c.root);
  }
}

TEST(roll_numbers, keys_lie_every_70_bytes_from_12) {
  btree_node node = empty_node();
  char* bytes = reinterpret_cast<char*>(&node);
  for (int i = 0; i < MAX_KEYS; ++i) {
    std::string text = numbered("key", i);
    // Key 0 goes to byte 12 and key 18 to 1272; the extra byte copied is the NUL that ends the
    // text.
    std::memcpy(bytes + 12 + 70 * static_cast<std::size_t>(i), text.c_str(), text.size() + 1);
  }
  for (int i = 0; i < MAX_KEYS; ++i) {
    EXPECT_EQ(roll_number(node, i), numbered("key", i));
    EXPECT_TRUE(roll_number_terminated(node, i));
  }
}

TEST(roll_numbers, without_nul_runs_to_end_of_node) {
  btree_node node;
  std::memset(&node, 'z', sizeof node);
  // Key 18 starts at 12 + 70 * 18 = 1272, so 152 bytes remain; the text is bounded by the node,
  // not by its 70-byte record.
  EXPECT_EQ(roll_number(node, 18).size(), NODE_SIZE - 1272);
  EXPECT_EQ(roll_number(node, 0).size(), NODE_SIZE - 12);
  EXPECT_FALSE(roll_number_terminated(node, 18));
}

TEST(shown_keys, key_count_is_clamped) {
  struct {
    std::int32_t key_count;
    int shown;
  } cases[] = {{INT32_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {19, 19}, {20, 19}, {INT32_MAX, 19}};
  for (auto c : cases) {
    btree_node n = empty_node();
    n.key_count = c.key_count;
    EXPECT_EQ(shown_key_count(n), c.shown) << c.key_count;
  }
}

}  // namespace

namespace {

TEST(roll_numbers, terminated_key_count_agrees_with_each_key) {
  // A NUL placed at each offset in turn: the count of terminated keys is
  // exactly the keys whose roll number starts at or before it.
  for (std::size_t nul_at = 0; nul_at < NODE_SIZE; ++nul_at) {
    btree_node node;
    std::memset(&node, 'q', sizeof node);
    reinterpret_cast<char*>(&node)[nul_at] = '\0';
    // With the NUL at 100, keys 0 and 1 (from 12 and 82) reach it but key 2 (from 152) does not,
    // giving 2. Below 12 the count is 0, and from 1272 on it is 19.
    int expected = 0;
    while (expected < MAX_KEYS && roll_number_terminated(node, expected)) ++expected;
    ASSERT_EQ(terminated_key_count(node, MAX_KEYS), expected) << nul_at;
    // The second argument caps the count.
    ASSERT_EQ(terminated_key_count(node, 3), std::min(expected, 3)) << nul_at;
  }
}

// Each failed or short read in its own words: a header too short, a node
// file that shrank under the run, a file that is not a regular file.
TEST(read_failure, each_failed_or_short_read_says_what_happened) {
  const struct {
    const char* file;
    // Initialised as kind, bytes read, errno value and file type bits; a case that leaves out the
    // last has it zero, and its text then comes from the kind or errno.
    read_result result;
    const char* text;
  } cases[] = {
      {HEADER_FILE, {read_result::truncated, 5, 0}, "cannot read btree.bin: file is 5 bytes, shorter than a 16-byte header"},
      {HEADER_FILE, {read_result::past_end, 0, 0}, "cannot read btree.bin: file is 0 bytes, shorter than a 16-byte header"},
      {NODE_FILE, {read_result::truncated, 700, 0},
       "cannot read stu.bin: the file ended within a node, after 700 of its 1424 bytes (it was cut short during the run)"},
      {NODE_FILE, {read_result::past_end, 0, 0},
       "cannot read stu.bin: the file ended before a node it held (it was cut short during the run)"},
      {NODE_FILE, {read_result::open_failed, 0, ENOENT}, "cannot open stu.bin: No such file or directory"},
      {NODE_FILE, {read_result::read_failed, 0, ESPIPE}, "cannot read stu.bin: not a regular file (a FIFO or a socket)"},
      {NODE_FILE, {read_result::read_failed, 0, 0, S_IFCHR}, "cannot read stu.bin: not a regular file (a character device)"},
      {HEADER_FILE, {read_result::read_failed, 0, 0, S_IFBLK}, "cannot read btree.bin: not a regular file (a block device)"},
      {HEADER_FILE, {read_result::read_failed, 0, 0, S_IFSOCK}, "cannot read btree.bin: not a regular file (a socket)"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_read_failure(c.file, c.result), c.text);
}

}  // namespace
