// mktree end to end: a tree from the user's keys, the refusal to replace
// the user's files, and the checks of its arguments.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "key_order.h"
#include "inspect_run.h"

namespace {

std::vector<std::string> entries(const temp_dir& d) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(d.path().c_str());
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(mktree_keys, builds_the_tree_of_the_users_keys) {
  // Decimal keys of varying length, in an order of insertion of their own.
  std::vector<std::string> keys;
  for (int i = 0; i < 700; ++i) keys.push_back(std::to_string((i * 7919) % 100003));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::string> shuffled = keys;
  std::reverse(shuffled.begin(), shuffled.begin() + 300);
  std::rotate(shuffled.begin(), shuffled.begin() + 123, shuffled.end());
  for (const char* order : {"bytes", "numeric"}) {
    temp_dir dir;
    dir.write_file("keys.txt", joined_lines(shuffled));
    run_result made = mktree(dir, {"--keys", "keys.txt", std::string("--order=") + order});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("keys: " + std::to_string(keys.size()) + "\n"), std::string::npos) << made.out;
    std::vector<std::string> expected = keys;
    if (std::string(order) == "numeric") {
      std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return compare_numeric(a, b) < 0;
      });
    }
    EXPECT_EQ(lines_of(inspect(dir, {"keys"}).out), expected) << order;
    run_result check = inspect(dir, {"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find(std::string("keys ascend as ") +
                             (std::string(order) == "numeric" ? "decimal numbers" : "byte strings")),
              std::string::npos)
        << check.out;
  }
  // From standard input, with a CR LF file.
  temp_dir dir;
  run_options o;
  o.args = {"--keys", "-"};
  o.stdin_text = "b\r\na\r\nc\r\n";
  run_result piped = run_program(MKTREE, dir.path(), o);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(inspect(dir, {"keys"}).out, "a\nb\nc\n");
}

TEST(mktree_keys, lines_that_cannot_be_roll_numbers_name_their_line) {
  const struct {
    std::string text;
    std::vector<std::string> extra;
    std::string error;
  } cases[] = {
      {"1\n2\n\n3\n", {}, "mktree: keys.txt: line 3: an empty roll number\n"},
      {"1\n" + std::string(62, '9') + "\n", {}, "mktree: keys.txt: line 2: the roll number is 62 bytes, longer than the 61 a key record holds\n"},
      {std::string("1\n2\x00" "3\n", 5), {}, "mktree: keys.txt: line 2: a NUL byte inside the roll number\n"},
      {"5\n6\n5\n", {}, "mktree: keys.txt: line 3: roll number 5 is already in the tree, inserted by line 1 (--skip-duplicates leaves out such lines)\n"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    dir.write_file("keys.txt", c.text);
    std::vector<std::string> args = {"--keys", "keys.txt"};
    run_result r = mktree(dir, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"keys.txt"});  // nothing written
  }
  temp_dir dir;
  dir.write_file("keys.txt", "5\n6\n5\n");
  run_result skipped = mktree(dir, {"--keys", "keys.txt", "--skip-duplicates"});
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(inspect(dir, {"keys"}).out, "5\n6\n");
  EXPECT_EQ(mktree(dir, {"--keys", "nope.txt", "--force"}).err, "mktree: cannot open nope.txt: No such file or directory\n");
}

TEST(mktree_files, never_replaces_the_users_files_unless_forced) {
  for (const char* existing : {HEADER_FILE, NODE_FILE}) {
    temp_dir dir;
    dir.write_file(existing, "the user's own bytes");
    run_result r = mktree(dir, {"-n", "50"});
    EXPECT_EQ(r.status, 2) << existing;
    EXPECT_EQ(r.err, "mktree: ./" + std::string(existing) + " already exists; use --force to replace it\n");
    EXPECT_EQ(dir.read_file(existing), "the user's own bytes");
    EXPECT_EQ(entries(dir), std::vector<std::string>{existing});
  }
  temp_dir dir;
  dir.write_tree(0, {{{"1"}, {}, {}}});
  std::string before = dir.read_file(NODE_FILE);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--chain", "3"}, {"--keys", "k"}, {"--nodes", "5"}}) {
    dir.write_file("k", "1\n");
    EXPECT_EQ(mktree(dir, args).status, 2);
    EXPECT_EQ(dir.read_file(NODE_FILE), before);
  }
  run_result forced = mktree(dir, {"-n", "50", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(dir.read_file(NODE_FILE), before);
  EXPECT_EQ(inspect(dir, {"check"}).status, 0);
  // No temporary file is left behind.
  EXPECT_EQ(entries(dir), (std::vector<std::string>{HEADER_FILE, "k", NODE_FILE}));
}

TEST(mktree_files, a_failed_write_leaves_no_tree_files) {
  run_options o;
  o.args = {"-n", "50"};
  if (::geteuid() == 0) o.uid = 65534u;  // root writes anywhere
  temp_dir bin("/tmp");  // where that user can reach a copy of mktree
  ::chmod(bin.path().c_str(), 0755);
  std::string program = o.uid ? reachable_copy(MKTREE, bin) : MKTREE;
  temp_dir in_tmp("/tmp");
  ::chmod(in_tmp.path().c_str(), 0555);
  run_result r = run_program(program, in_tmp.path(), o);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("mktree: cannot create a file in .: Permission denied"), std::string::npos) << r.err;
  ::chmod(in_tmp.path().c_str(), 0755);
  EXPECT_TRUE(entries(in_tmp).empty());
}

TEST(mktree_args, wrong_arguments_are_named_and_write_nothing) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"-n", " -5"}, "-n: bad count ' -5' (0 to 8589934592)"},
      {{"-n", "-5"}, "-n: bad count '-5' (0 to 8589934592)"},
      {{"-n", "5x"}, "-n: bad count '5x' (0 to 8589934592)"},
      {{"--nodes", "0"}, "--nodes: bad count '0' (1 to 2147483647)"},
      {{"--chain", "-1"}, "--chain: bad length '-1' (0 to 2147483647)"},
      {{"-n", "5", "--chain", "3"}, "these options exclude one another: -n --chain"},
      {{"--nodes", "5", "--keys", "k"}, "these options exclude one another: --nodes --keys"},
      {{"--chain", "3", "--shuffle"}, "--shuffle does not go with --chain"},
      {{"--order=numeric"}, "--order needs --keys or --ops"},
      {{"--keys", "k", "--order=alpha"}, "--order: bad order 'alpha' (bytes or numeric)"},
      {{"-s"}, "option -s needs a value"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"extra"}, "unexpected argument extra"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    run_result r = mktree(dir, c.args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, std::string("mktree: ") + c.error + "\ntry 'mktree --help'\n") << testing::PrintToString(c.args);
    EXPECT_TRUE(entries(dir).empty());
  }
}

TEST(mktree_progress, a_line_on_a_terminal_cleared_at_the_end) {
  temp_dir dir;
  std::string shown = terminal_stderr(MKTREE, dir, {"--nodes", "30000"});
  EXPECT_NE(shown.find(" nodes built, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" nodes written, "), std::string::npos) << shown;
  EXPECT_NE(shown.find("% of the node file, "), std::string::npos) << shown;
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");
  EXPECT_EQ(terminal_stderr(MKTREE, dir, {"--nodes", "30000", "--force", "--no-progress"}), "");
  // Not a terminal: nothing, and the tree is the same.
  run_options o;
  o.args = {"--nodes", "30000", "--force"};
  o.env = {"BTREE_INSPECT_PROGRESS_DELAY_MS=0"};
  run_result r = run_program(MKTREE, dir.path(), o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
