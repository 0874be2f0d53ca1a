// keys from the scan's records in place (summary_keys.h) against keys by
// the walk of the file: the same lines however the tree is cut into parts
// and on however many threads, in text, on a terminal and as JSON; the
// output that failed half way; a summary that does not hold the tree.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check_scan.h"
#include "command_context.h"
#include "command_options.h"
#include "commands.h"
#include "generator.h"
#include "inspect_run.h"
#include "summary_keys.h"
#include "tree_source.h"

namespace {

struct tree_bytes {
  std::string header, nodes;
  std::int32_t root;
};

tree_bytes bytes_of(const tree_image& t) {
  return {header_bytes(t.root),
          std::string(reinterpret_cast<const char*>(t.nodes.data()), t.nodes.size() * NODE_SIZE), t.root};
}

tree_bytes from_keys(const std::vector<std::string>& keys, insert_order order) {
  tree_image t;
  std::string error;
  EXPECT_TRUE(build_tree_from_keys(keys, order, false, t, error)) << error;
  return bytes_of(t);
}

std::vector<std::string> numbers(int count) {
  std::vector<std::string> k;
  for (int i = 1; i <= count; ++i) k.push_back(std::to_string(i));
  return k;
}

// Keys a terminal must not get as they stand (a space, a quote, a
// backslash, control bytes, a line feed, bytes that are not UTF-8), in
// byte order, three levels deep with parts of one node.
tree_bytes odd_keys() {
  std::vector<node_desc> nodes = {
      {{"m m"}, slots({1, 2}), {}},
      {{"c d"}, slots({3, 4}), {}},
      {{"t\"q"}, slots({5, 6}), {}},
      {{"a\x01", "b\\c"}, {}, {}},
      {{"d\te", "k"}, {}, {}},
      {{"n\nx", "o\xff"}, {}, {}},
      {{"u", "\xc3\xa9t\xc3\xa9"}, {}, {}},
  };
  return {header_bytes(0), node_bytes(nodes), 0};
}

// Two full leaves of the longest keys a node holds, under a root of one:
// a leaf's whole text at its largest, packed digits of odd length or
// letters as they stand.
tree_bytes full_leaves_of_longest_keys(char base) {
  const std::size_t longest = ROLL_NUMBER_FIELD_SIZE - 1;
  auto key = [&](int leaf, int i) {
    std::string k(longest, static_cast<char>(base + 1));
    k[0] = static_cast<char>(base + leaf);
    k[longest - 2] = static_cast<char>(base + i / 10);
    k[longest - 1] = static_cast<char>(base + i % 10);
    return k;
  };
  std::vector<std::string> left, right;
  for (int i = 0; i < MAX_KEYS; ++i) {
    left.push_back(key(1, i));
    right.push_back(key(3, i));
  }
  std::vector<node_desc> nodes = {{{key(2, 0)}, slots({1, 2}), {}}, {left, {}, {}}, {right, {}, {}}};
  return {header_bytes(0), node_bytes(nodes), 0};
}

// The walk's keys (no scan: --memory 0), as the command writes them.
std::string walked_keys(const tree_bytes& t, const key_line_style& style, std::uint64_t min_keys) {
  memory_source source(t.header, t.nodes);
  output_sink out(-1), err(-1);
  reporter report("btree-inspect", out, err);
  command_options options;
  options.memory = 0;
  options.json = style.json;
  options.min_keys = min_keys;
  options.jobs = 1;
  command_context c{report, source, options, {}, {}};
  c.style.terminal = style.terminal;
  EXPECT_EQ(run_keys(c), EXIT_SOUND) << err.captured();
  out.flush();
  return out.captured();
}

// The scan keys' check makes: every key kept, each node judged.
std::unique_ptr<file_summary> scanned(memory_source& source, const tree_bytes& t, std::uint64_t min_keys) {
  output_sink out(-1), err(-1);
  reporter report("btree-inspect", out, err);
  command_options options;
  command_context c{report, source, options, {}, {}};
  scan_rules rules;
  rules.min_keys = min_keys;
  rules.root = t.root;
  rules.all_keys = true;
  return scan_file(c, rules, static_cast<std::int64_t>(t.nodes.size()));
}

struct tree_case {
  const char* name;
  std::function<tree_bytes()> tree;
  std::uint64_t min_keys;
};

void PrintTo(const tree_case& c, std::ostream* os) { *os << c.name; }

class summary_keys : public ::testing::TestWithParam<tree_case> {};

TEST_P(summary_keys, give_the_walks_lines_however_cut) {
  const tree_case& c = GetParam();
  tree_bytes t = c.tree();
  memory_source source(t.header, t.nodes);
  std::unique_ptr<file_summary> summary = scanned(source, t, c.min_keys);
  ASSERT_NE(summary, nullptr);
  ASSERT_TRUE(summary_keys_apply(*summary));
  const struct {
    unsigned jobs;
    summary_keys_tuning tuning;
  } cuts[] = {
      {1, {}},
      {4, {}},
      {3, {1, 1}},     // parts of one level, each line written as its part's turn comes
      {2, {2, 100}},   // parts cut short of their buffers, several a leaf
      {8, {1, 4096}},
      {3, {64, 1}},    // higher than the tree: one part
  };
  for (key_line_style style : {key_line_style{false, false}, key_line_style{false, true}, key_line_style{true, false}}) {
    std::string expected = walked_keys(t, style, c.min_keys);
    ASSERT_NE(expected, "");
    for (const auto& cut : cuts) {
      SCOPED_TRACE("json " + std::to_string(style.json) + " terminal " + std::to_string(style.terminal) + " -j" +
                   std::to_string(cut.jobs) + " levels " + std::to_string(cut.tuning.part_levels) + " bytes " +
                   std::to_string(cut.tuning.part_bytes));
      output_sink out(-1);
      EXPECT_EQ(write_summary_keys(*summary, t.root, out, style, cut.jobs, cut.tuning), summary_keys_result::done);
      out.flush();
      EXPECT_TRUE(out.captured() == expected) << out.captured().size() << " bytes against " << expected.size();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    trees, summary_keys,
    ::testing::Values(
        tree_case{"generated_ten_digit_keys",
                  [] {
                    tree_plan plan;
                    plan.nodes = 3000;
                    plan.seed = 7;
                    return bytes_of(build_tree(plan));
                  },
                  DEFAULT_MIN_KEYS},
        tree_case{"generated_shuffled",
                  [] {
                    tree_plan plan;
                    plan.nodes = 3000;
                    plan.seed = 8;
                    plan.shuffle = true;
                    return bytes_of(build_tree(plan));
                  },
                  DEFAULT_MIN_KEYS},
        // One to four digits: packed two a byte, odd lengths too.
        tree_case{"digits_of_different_lengths_in_byte_order", [] { return from_keys(numbers(3000), insert_order::bytes); },
                  DEFAULT_MIN_KEYS},
        tree_case{"digits_of_different_lengths_in_numeric_order",
                  [] { return from_keys(numbers(3000), insert_order::numeric); }, DEFAULT_MIN_KEYS},
        tree_case{"words",
                  [] {
                    std::vector<std::string> k;
                    for (int i = 0; i < 1500; ++i) k.push_back("k" + std::to_string(i * 7919 % 1500) + (i % 3 ? "x" : ""));
                    return from_keys(k, insert_order::bytes);
                  },
                  DEFAULT_MIN_KEYS},
        tree_case{"keys_a_terminal_quotes", odd_keys, 0},
        tree_case{"full_leaves_of_the_longest_numbers", [] { return full_leaves_of_longest_keys('0'); }, 1},
        tree_case{"full_leaves_of_the_longest_words", [] { return full_leaves_of_longest_keys('a'); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Output that fails part way: the run says so, and what went out before
// is the start of the whole output.
TEST(summary_keys_output, that_fails_ends_the_run_after_a_prefix) {
  tree_plan plan;
  plan.nodes = 3000;
  plan.seed = 3;
  tree_bytes t = bytes_of(build_tree(plan));
  memory_source source(t.header, t.nodes);
  std::unique_ptr<file_summary> summary = scanned(source, t, DEFAULT_MIN_KEYS);
  ASSERT_NE(summary, nullptr);
  std::string expected = walked_keys(t, {}, DEFAULT_MIN_KEYS);
  for (unsigned jobs : {1u, 4u}) {
    // Parts that hand the output over in small pieces, so that it is
    // written in many writes (one large piece would be one write).
    for (std::size_t part_bytes : {std::size_t{1}, std::size_t{4096}}) {
      SCOPED_TRACE("-j" + std::to_string(jobs) + " part bytes " + std::to_string(part_bytes));
      std::string got;
      int writes = 0;
      output_sink out(
          [&](std::string_view bytes) {
            if (++writes > 3) return false;
            got.append(bytes);
            return true;
          },
          4096);
      EXPECT_EQ(write_summary_keys(*summary, t.root, out, {}, jobs, {1, part_bytes}),
                summary_keys_result::output_failed);
      EXPECT_GT(got.size(), 0u);
      EXPECT_LT(got.size(), expected.size());
      EXPECT_EQ(expected.compare(0, got.size(), got), 0);
    }
  }
}

// A summary with a node that is not a judged node with all its keys: a
// leaf with a key past its field is kept as damaged. Nothing is written
// where the root is that node, and the run says so wherever it lies.
TEST(summary_keys_output, a_node_not_in_place_is_told) {
  std::vector<node_desc> nodes = {
      {{"50"}, slots({1, 2}), {}},
      {{"10", "20"}, {}, {}},
      {{"70", "80"}, {}, {}},
  };
  std::string bytes = node_bytes(nodes);
  std::memset(bytes.data() + 2 * NODE_SIZE + roll_number_offset(0), '7', 2 * ROLL_NUMBER_FIELD_SIZE);
  tree_bytes t{header_bytes(0), bytes, 0};
  memory_source source(t.header, t.nodes);
  std::unique_ptr<file_summary> summary = scanned(source, t, 0);
  ASSERT_NE(summary, nullptr);
  for (unsigned jobs : {1u, 3u}) {
    for (std::uint32_t levels : {0u, 1u}) {
      output_sink out(-1);
      EXPECT_EQ(write_summary_keys(*summary, 0, out, {}, jobs, {levels, 0}), summary_keys_result::not_in_place);
      output_sink from_leaf(-1);
      EXPECT_EQ(write_summary_keys(*summary, 2, from_leaf, {}, jobs, {levels, 0}), summary_keys_result::not_in_place);
      EXPECT_EQ(from_leaf.taken(), 0u);
    }
  }
  output_sink sound(-1);
  EXPECT_EQ(write_summary_keys(*summary, 1, sound, {}, 3, {}), summary_keys_result::done);
  sound.flush();
  EXPECT_EQ(sound.captured(), "10\n20\n");
}

// keys on a system that starts no thread: the pieces on the one thread,
// the same bytes as the walk.
TEST(summary_keys_output, no_thread_to_be_had) {
  temp_dir dir;
  write_generated(dir, 40000, false);
  run_result walked = inspect(dir, {"keys", "--memory=0"});
  ASSERT_EQ(walked.status, 0) << walked.err;
  run_options how;
  how.args = {"keys", "-j4"};
  how.env = {"BTREE_THREAD_STARTS=0"};
  run_result r = run_program(INSPECT, dir.path(), how);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == walked.out);
  EXPECT_EQ(r.err, walked.err);
}

}  // namespace
