// trav end to end: the built program run in a directory of crafted files.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "generator.h"
#include "tree_fixture.h"

namespace {

// Runs the built trav on header and node files made for each case and compares standard output,
// standard error and the exit status or signal exactly. The tables of trees feed two tests, one
// for trav and one for btree-inspect dump, so a changed expectation binds both programs. The
// statuses expected are 0 for a walk without a message, 1 where damage was reported and the rest
// still printed, and 2 where the input could not be read or the output not written.
const std::string TRAV = TRAV_PATH;
const std::string INSPECT = INSPECT_PATH;

// Comes once before the keys of a node, even where it has none, as root_without_keys shows.
std::string banner() { return "newnode\n\n\n"; }
// The space before the line feed is part of the format: an empty roll number leaves two spaces
// after the colon.
std::string key_line(const std::string& roll) { return "roll number : " + roll + " \n"; }

// A node's place in nodes is its index in the node file, so root and the child slots name
// positions in that list. The third field of a node sets key_count apart from the keys given,
// which is how a count of -3 or 25 gets into a file; left empty, the count follows the keys.
struct dump_case {
  const char* name;
  std::int32_t root;
  std::vector<node_desc> nodes;
  std::string out;
  std::string err;
  int status;
};

// Without this, googletest would show the parameter of a failing case as the raw bytes of the
// struct.
void PrintTo(const dump_case& c, std::ostream* os) { *os << c.name; }

class trav_cases : public ::testing::TestWithParam<dump_case> {};

// The two streams are compared apart, so this does not fix how they interleave; the truncated node
// test merges them for that.
TEST_P(trav_cases, prints_exactly) {
  const dump_case& c = GetParam();
  temp_dir dir;
  dir.write_tree(c.root, c.nodes);
  run_result r = run_program(TRAV, dir.path());
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

// btree-inspect dump holds to the same bytes, messages (with its own name
// in front) and status.
TEST_P(trav_cases, inspect_dump_prints_the_same) {
  const dump_case& c = GetParam();
  temp_dir dir;
  dir.write_tree(c.root, c.nodes);
  // One job and four must give the same bytes, so neither the order of nodes nor that of messages
  // may depend on how the work is shared out.
  for (const char* jobs : {"-j1", "-j4"}) {
    run_options o;
    o.args = {"dump", jobs};
    run_result r = run_program(INSPECT, dir.path(), o);
    EXPECT_EQ(r.out, c.out) << jobs;
    std::string err;
    // Swaps the program name line by line, the 6 being the length of "trav: ". Each err text in
    // the tables has to end in a line feed: without one, find gives npos, end + 1 wraps to 0 and
    // the loop starts over for ever.
    for (std::size_t at = 0; at < c.err.size();) {
      std::size_t end = c.err.find('\n', at);
      std::string line = c.err.substr(at, end - at);
      err += (line.rfind("trav: ", 0) == 0 ? "btree-inspect: " + line.substr(6) : line) + "\n";
      at = end + 1;
    }
    EXPECT_EQ(r.err, err) << jobs;
    EXPECT_EQ(r.status, c.status) << jobs;
  }
}

const node_desc LEAF_10{{"10"}, {}, {}};
const node_desc LEAF_30{{"30"}, {}, {}};
const node_desc LEAF_50{{"50"}, {}, {}};

// Trees that are walked without a message, odd ones included. Nodes come before their subtrees: 20
// and 40, then 10, 30, 50, not in key order. Child slots are followed whatever key_count says, so
// a count of -3 prints no key but still reaches node 1, and slot 19 is read in a node of one key.
// A node named twice by its parent is no cycle, since it is not on its own path, and prints twice.
INSTANTIATE_TEST_SUITE_P(
    sound_trees, trav_cases,
    ::testing::Values(
        dump_case{"empty_tree", NO_NODE, {}, "", "", 0},
        dump_case{"root_without_keys", 0, {{{}, {}, {}}}, banner(), "", 0},
        dump_case{"pre_order_not_in_order",
                  0,
                  {{{"20", "40"}, slots({1, 2, 3}), {}}, LEAF_10, LEAF_30, LEAF_50},
                  expected_dump({{"20", "40"}, {"10"}, {"30"}, {"50"}}),
                  "",
                  0},
        dump_case{"negative_key_count_prints_banner_and_subtrees",
                  0,
                  {{{"1"}, {{0, 1}}, -3}, LEAF_10},
                  expected_dump({{}, {"10"}}),
                  "",
                  0},
        dump_case{"only_child_in_slot_19",
                  0,
                  {{{"7"}, {{19, 1}}, {}}, LEAF_10},
                  expected_dump({{"7"}, {"10"}}),
                  "",
                  0},
        dump_case{"whole_subtree_of_slot_0_before_slot_1",
                  0,
                  {{{"5"}, slots({1, 2}), {}}, {{"3"}, slots({3}), {}}, LEAF_50, LEAF_10},
                  expected_dump({{"5"}, {"3"}, {"10"}, {"50"}}),
                  "",
                  0},
        dump_case{"empty_roll_number_keeps_both_spaces", 0, {{{""}, {}, {}}},
                  banner() + "roll number :  \n", "", 0},
        dump_case{"bytes_written_as_they_stand", 0, {{{"\xff\xfe\x01 x\t"}, {}, {}}},
                  banner() + key_line("\xff\xfe\x01 x\t"), "", 0},
        dump_case{"node_named_twice_printed_twice",
                  0,
                  {{{"1"}, slots({1, 1}), {}}, LEAF_10},
                  expected_dump({{"1"}, {"10"}, {"10"}}),
                  "",
                  0},
        dump_case{"root_in_node_3",
                  3,
                  {LEAF_10, LEAF_30, LEAF_50, {{"99"}, {}, {}}},
                  expected_dump({{"99"}}),
                  "",
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// Damage costs only the part it touches. With slots -7, 1, 9, 2 in a file of three nodes, the
// first and third links are each reported with their slot and parent, while nodes 1 and 2 still
// print. A link back to a node on the current path is dropped, which is what ends the walk of a
// cycle, and a key_count of 25 is cut to the 19 keys a node has room for.
INSTANTIATE_TEST_SUITE_P(
    damaged_trees, trav_cases,
    ::testing::Values(
        dump_case{"root_past_end", 5, {LEAF_10}, "",
                  "trav: node 5: past the end of stu.bin, not followed (root)\n", 1},
        dump_case{"negative_root", -2, {LEAF_10}, "",
                  "trav: node -2: negative index, not followed (root)\n", 1},
        dump_case{"bad_links_skipped_siblings_kept",
                  0,
                  {{{"1", "2", "3"}, slots({-7, 1, 9, 2}), {}}, LEAF_10, LEAF_30},
                  expected_dump({{"1", "2", "3"}, {"10"}, {"30"}}),
                  "trav: node -7: negative index, not followed (slot 0 of node 0)\n"
                  "trav: node 9: past the end of stu.bin, not followed (slot 2 of node 0)\n",
                  1},
        dump_case{"cycle_to_root",
                  0,
                  {{{"1"}, slots({1}), {}}, {{"2"}, slots({0}), {}}},
                  expected_dump({{"1"}, {"2"}}),
                  "trav: node 0: already on the path from the root (a cycle), not followed "
                  "(slot 0 of node 1)\n",
                  1},
        dump_case{"node_naming_itself",
                  0,
                  {{{"1"}, {{4, 0}}, {}}},
                  expected_dump({{"1"}}),
                  "trav: node 0: already on the path from the root (a cycle), not followed "
                  "(slot 4 of node 0)\n",
                  1},
        dump_case{"key_count_above_19",
                  0,
                  {{{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",
                     "o", "p", "q", "r", "s"},
                    {},
                    25}},
                  expected_dump({{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",
                                  "m", "n", "o", "p", "q", "r", "s"}}),
                  "trav: node 0: key_count 25 is above 19, first 19 keys shown\n",
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// The node file is written once and only the header changes between rounds, so a difference in the
// output can come only from the filler.
TEST(trav, header_bytes_other_than_root_are_ignored) {
  temp_dir dir;
  dir.write_nodes({{{"42"}, {}, {}}});
  for (std::uint8_t filler : {0x00, 0xff, 0x5a}) {
    dir.write_header(0, filler);
    run_result r = run_program(TRAV, dir.path());
    EXPECT_EQ(r.out, expected_dump({{"42"}})) << int(filler);
    EXPECT_EQ(r.status, 0);
  }
}

// Arguments that would show if they were read: a help text in place of the dump, or another
// directory to look in.
TEST(trav, arguments_are_ignored) {
  temp_dir dir;
  dir.write_tree(0, {{{"1"}, slots({1}), {}}, LEAF_10});
  run_options with_args;
  with_args.args = {"--help", "-C", "/", "stu.bin"};
  run_result r = run_program(TRAV, dir.path(), with_args);
  EXPECT_EQ(r.out, expected_dump({{"1"}, {"10"}}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A root of NO_NODE must end the run before the node file is opened; with root 0 the same
// directory gives status 2, as the no_node_file case expects.
TEST(trav, empty_tree_needs_no_node_file) {
  temp_dir dir;
  dir.write_header(NO_NODE);
  run_result r = run_program(TRAV, dir.path());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(trav, roll_number_found_at_its_offset_whatever_precedes_it) {
  temp_dir dir;
  btree_node node = make_node({{}, {}, 3});
  char* bytes = reinterpret_cast<char*>(&node);
  // Keys lie 70 bytes apart from byte 12, so keys 0, 1 and 2 start at 12, 82 and 152. With no NUL
  // before 152, key 0 reads 140 filler bytes and then abc, and key 1 reads 70 and then abc.
  std::memset(bytes + 4, 'x', 148);      // bytes 4..151, no NUL
  std::memcpy(bytes + 152, "abc", 4);    // key 2 at 152
  dir.write_header(0);
  // Written raw, so that the bytes set by hand reach the file as they are.
  dir.write_raw_nodes({node});
  run_result r = run_program(TRAV, dir.path());
  EXPECT_EQ(r.out, banner() + key_line(std::string(140, 'x') + "abc") +
                       key_line(std::string(70, 'x') + "abc") + key_line("abc"));
  EXPECT_EQ(r.status, 0);
}

TEST(trav, unterminated_roll_number_runs_to_end_of_node) {
  temp_dir dir;
  std::vector<std::string> keys(19, "k");
  btree_node node = make_node({keys, {}, {}});
  char* bytes = reinterpret_cast<char*>(&node);
  // Key 18 starts at 12 + 18 * 70 = 1272. Filling up to the child table leaves no NUL in its field
  // or in the bytes after it.
  std::memset(bytes + 1272, 'A', CHILDREN_OFFSET - 1272);  // key 18 up to the child table
  dir.write_header(0);
  dir.write_raw_nodes({node});
  run_result r = run_program(TRAV, dir.path());
  std::vector<std::string> shown(18, "k");
  // The text runs on through the child table: 20 empty slots of 4 bytes, each byte 0xff, make the
  // 80 bytes at the end. Reading must stop there, at the end of the node.
  shown.push_back(std::string(CHILDREN_OFFSET - 1272, 'A') + std::string(80, '\xff'));
  EXPECT_EQ(r.out, expected_dump({shown}));
  EXPECT_EQ(r.err, "trav: node 0: roll number of key 18 has no NUL before the end of the node\n");
  EXPECT_EQ(r.status, 1);
}

TEST(trav, truncated_node_skipped_and_message_follows_text_before_it) {
  temp_dir dir;
  dir.write_header(0);
  dir.write_nodes({{{"1"}, slots({1, 2}), {}}, LEAF_10, LEAF_30});
  ::truncate(dir.file(NODE_FILE).c_str(), 2 * NODE_SIZE + 700);
  run_options merged;
  // Both streams go to one place, so the text of nodes 0 and 1 has to be written out before the
  // message about node 2, or the order would differ.
  merged.merge_stderr = true;
  run_result r = run_program(TRAV, dir.path(), merged);
  EXPECT_EQ(r.out, expected_dump({{"1"}, {"10"}}) +
                       "trav: node 2: cut short by the end of stu.bin (700 of 1424 bytes), "
                       "not followed (slot 1 of node 0)\n");
  EXPECT_EQ(r.status, 1);
}

struct fatal_case {
  const char* name;
  // A plain function pointer is enough, as the lambdas in the table capture nothing; they get the
  // directory as their argument.
  void (*prepare)(const temp_dir&);
  std::string err;
};

void PrintTo(const fatal_case& c, std::ostream* os) { *os << c.name; }

class trav_fatal : public ::testing::TestWithParam<fatal_case> {};

// Nothing may reach standard output in these cases, since each fails before a first node is read.
TEST_P(trav_fatal, reports_one_line_and_exits_2) {
  temp_dir dir;
  GetParam().prepare(dir);
  run_result r = run_program(TRAV, dir.path());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(r.status, 2);
}

INSTANTIATE_TEST_SUITE_P(
    cannot_start, trav_fatal,
    ::testing::Values(
        fatal_case{"no_header", [](const temp_dir&) {},
                   "trav: cannot open btree.bin: No such file or directory\n"},
        fatal_case{"header_is_directory",
                   [](const temp_dir& d) { ::mkdir(d.file(HEADER_FILE).c_str(), 0755); },
                   "trav: cannot read btree.bin: Is a directory\n"},
        fatal_case{"header_too_short",
                   [](const temp_dir& d) { d.write_file(HEADER_FILE, std::string(5, '\0')); },
                   "trav: cannot read btree.bin: file is 5 bytes, shorter than a 16-byte "
                   "header\n"},
        fatal_case{"empty_header",
                   [](const temp_dir& d) { d.write_file(HEADER_FILE, ""); },
                   "trav: cannot read btree.bin: file is 0 bytes, shorter than a 16-byte "
                   "header\n"},
        fatal_case{"no_node_file", [](const temp_dir& d) { d.write_header(0); },
                   "trav: cannot open stu.bin: No such file or directory\n"},
        fatal_case{"node_file_is_directory",
                   [](const temp_dir& d) {
                     // The header has to be good and name a node, or the run would end before it
                     // came to the node file.
                     d.write_header(0);
                     ::mkdir(d.file(NODE_FILE).c_str(), 0755);
                   },
                   "trav: cannot read stu.bin: Is a directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(trav, full_disk_is_an_error) {
  temp_dir dir;
  dir.write_tree(0, {{{"1"}, slots({1}), {}}, LEAF_10});
  run_options to_full;
  // Each write to this device fails with ENOSPC, whatever its size.
  to_full.stdout_path = "/dev/full";
  run_result r = run_program(TRAV, dir.path(), to_full);
  EXPECT_EQ(r.err, "trav: cannot write standard output: No space left on device\n");
  EXPECT_EQ(r.status, 2);
}

// Damage alone would give status 1. The failed write raises it to 2, but the message about the
// damage is still printed, and first.
TEST(trav, output_failure_wins_over_damage) {
  temp_dir dir;
  dir.write_tree(0, {{{"1"}, slots({7}), {}}});
  run_options to_full;
  to_full.stdout_path = "/dev/full";
  run_result r = run_program(TRAV, dir.path(), to_full);
  EXPECT_EQ(r.err,
            "trav: node 7: past the end of stu.bin, not followed (slot 0 of node 0)\n"
            "trav: cannot write standard output: No space left on device\n");
  EXPECT_EQ(r.status, 2);
}

TEST(trav, reader_going_away_ends_run_quietly) {
  temp_dir dir;
  tree_plan plan;
  plan.keys = 200000;  // some 6 MB of text, far more than one pipe holds
  std::string error;
  ASSERT_TRUE(write_tree(dir.path(), build_tree(plan), error)) << error;
  // Also where the caller started it with SIGPIPE blocked: the end is the
  // same, never a status 2 without a message.
  for (bool blocked : {false, true}) {
    run_options early;
    early.close_stdout_early = true;
    // With SIGPIPE blocked, a write to the closed pipe returns EPIPE instead of ending the
    // process, so the program has to bring about the death by signal itself.
    early.block_sigpipe = blocked;
    run_result r = run_program(TRAV, dir.path(), early);
    EXPECT_EQ(r.err, "") << blocked;
    EXPECT_EQ(r.signal, SIGPIPE) << blocked;
    // A shorter output shows that the run stopped early and did not first write everything.
    EXPECT_LT(r.out.size(), 6000000u);
  }
}

TEST(trav, deep_chain_walks_without_stack) {
  temp_dir dir;
  constexpr std::uint64_t LENGTH = 100000;
  std::string error;
  ASSERT_TRUE(write_chain(dir.path(), LENGTH, error)) << error;
  run_options small_stack;
  // 128 KiB over 100000 levels is little more than one byte a level, so the path has to be kept
  // outside the call stack.
  small_stack.stack_limit = 128 * 1024;  // far too small for a recursive walk this deep
  run_result r = run_program(TRAV, dir.path(), small_stack);
  std::string expected;
  for (std::uint64_t i = 0; i < LENGTH; ++i) expected += banner() + key_line(std::to_string(i));
  // Compared as a bool so that a failure does not print megabytes of text.
  EXPECT_TRUE(r.out == expected) << "output differs; " << r.out.size() << " bytes";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Node 2000000 starts at 2000000 * 1424 = 2848000000, above the 2147483647 a signed 32-bit number
// holds, so an offset computed in 32 bits would miss it.
TEST(trav, node_2000000_read_from_its_own_offset) {
  temp_dir dir;
  constexpr std::int32_t INDEX = 2000000;
  btree_node node = make_node({{"far"}, {}, {}});
  int fd = ::open(dir.file(NODE_FILE).c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Sparse: only the one node takes disk space.
  ASSERT_EQ(::pwrite(fd, &node, NODE_SIZE, 2848000000LL), static_cast<ssize_t>(NODE_SIZE));
  ::close(fd);
  dir.write_header(INDEX);
  run_result r = run_program(TRAV, dir.path());
  EXPECT_EQ(r.out, expected_dump({{"far"}}));
  EXPECT_EQ(r.status, 0);
}

// Runs as another user where the test runs as root, so that permissions
// really apply.
std::optional<unsigned> non_root_user() {
  // Root passes the permission checks on files, so as root the unreadable case would be read
  // without an error.
  if (::geteuid() == 0) return 65534u;  // nobody
  return std::nullopt;
}

TEST(trav, permissions_apply_to_a_user_who_is_not_root) {
  struct {
    const char* name;
    mode_t node_file_mode;
    std::string out, err;
    int status;
  } cases[] = {
      {"read_only_files_are_read", 0444, expected_dump({{"1"}, {"10"}}), "", 0},
      {"unreadable_node_file", 0, "", "trav: cannot open stu.bin: Permission denied\n", 2},
  };
  for (const auto& c : cases) {
    temp_dir dir("/tmp");  // $TMPDIR may be closed to the other user
    // The files are written before their modes are cut down: an owner who is not root could not
    // open them for writing afterwards.
    dir.write_tree(0, {{{"1"}, slots({1}), {}}, LEAF_10});
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.file(HEADER_FILE).c_str(), 0444);
    ::chmod(dir.file(NODE_FILE).c_str(), c.node_file_mode);
    run_options as_user;
    as_user.uid = non_root_user();
    run_result r = run_program(reachable_copy(TRAV, dir), dir.path(), as_user);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

}  // namespace
