// mktree end to end: a tree from the user's keys, the refusal to replace
// the user's files, and the checks of its arguments.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "inspect_run.h"

namespace {

// The tests below compare this result with whole vectors, so they rely on the order dir_entries
// gives as well as on the names.
std::vector<std::string> entries(const temp_dir& d) { return dir_entries(d.path()); }

// The last line gets its newline too, and an empty list gives an empty string.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(mktree_keys, builds_the_tree_of_the_users_keys) {
  // Decimal keys of varying length, in an order of insertion of their own.
  std::vector<std::string> keys;
  // 7919 and the prime 100003 share no factor, so 700 values of i give 700 different keys: 0, 7919
  // and, for i = 13, 102947 - 100003 = 2944. The largest product, 699 * 7919, stays well inside an
  // int.
  for (int i = 0; i < 700; ++i) keys.push_back(std::to_string((i * 7919) % 100003));
  // As strings the keys sort by bytes, "10" before "9". This is the expected list for the bytes
  // order as it stands; the numeric pass sorts a copy again.
  std::sort(keys.begin(), keys.end());
  // The list must hold a key once: mktree refuses a repeated key when --skip-duplicates is not
  // given, as it is not here.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::string> shuffled = keys;
  // Needs at least 300 keys. With the rotation by 123 the file starts at keys[176], goes down to
  // keys[0], jumps to keys[300] and runs up to the end, then finishes with keys[299] down to
  // keys[177]. The tree thus sees both descending and ascending runs.
  std::reverse(shuffled.begin(), shuffled.begin() + 300);
  std::rotate(shuffled.begin(), shuffled.begin() + 123, shuffled.end());
  for (const char* order : {"bytes", "numeric"}) {
    temp_dir dir;
    dir.write_file("keys.txt", joined_lines(shuffled));
    run_result made = mktree(dir, {"--keys", "keys.txt", std::string("--order=") + order});
    ASSERT_EQ(made.status, 0) << made.err;
    // The newline is part of the text looked for, so that "keys: 700" does not also match a count
    // such as 7000.
    EXPECT_NE(made.out.find("keys: " + std::to_string(keys.size()) + "\n"), std::string::npos) << made.out;
    std::vector<std::string> expected = keys;
    if (std::string(order) == "numeric") {
      // By value, as integers: an oracle of its own.
      std::sort(expected.begin(), expected.end(),
                [](const std::string& a, const std::string& b) { return std::stoull(a) < std::stoull(b); });
    }
    // Inspect must list the keys in the order the tree was built with, whatever their order in the
    // file.
    EXPECT_EQ(lines_of(inspect(dir, {"keys"}).out), expected) << order;
    // Besides passing, check has to name the order it found. A tree built in the wrong order could
    // otherwise be sound and still go unnoticed here.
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
  // The CR belongs to the line end: were it kept, the keys listed below would end in it.
  o.stdin_text = "b\r\na\r\nc\r\n";
  run_result piped = run_program(MKTREE, dir.path(), o);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(inspect(dir, {"keys"}).out, "a\nb\nc\n");
}

TEST(mktree_keys, lines_that_cannot_be_roll_numbers_name_their_line) {
  const struct {
    // A std::string, since one case holds a NUL byte and gives its length, 5, which ends the text
    // at the 3 with no newline after it. Its literal is split after \x00 because the 3 would
    // otherwise be read as a further hex digit.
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
    // The whole text is compared: a bad line in the input gets no "try 'mktree --help'" after it,
    // unlike the bad arguments further down.
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"keys.txt"});  // nothing written
  }
  temp_dir dir;
  dir.write_file("keys.txt", "5\n6\n5\n");
  run_result skipped = mktree(dir, {"--keys", "keys.txt", "--skip-duplicates"});
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(inspect(dir, {"keys"}).out, "5\n6\n");
  // The run before left a tree in this directory, so --force keeps the refusal to replace it from
  // being a possible answer. The missing input must be what is reported.
  EXPECT_EQ(mktree(dir, {"--keys", "nope.txt", "--force"}).err, "mktree: cannot open nope.txt: No such file or directory\n");
}

TEST(mktree_files, never_replaces_the_users_files_unless_forced) {
  // One of the two files is enough for a refusal, so each is tried alone.
  for (const char* existing : {HEADER_FILE, NODE_FILE}) {
    temp_dir dir;
    dir.write_file(existing, "the user's own bytes");
    run_result r = mktree(dir, {"-n", "50"});
    EXPECT_EQ(r.status, 2) << existing;
    EXPECT_EQ(r.err, "mktree: ./" + std::string(existing) + " already exists; use --force to replace it\n");
    EXPECT_EQ(dir.read_file(existing), "the user's own bytes");
    // The refusal must not leave the other tree file or a temporary one beside the user's.
    EXPECT_EQ(entries(dir), std::vector<std::string>{existing});
  }
  temp_dir dir;
  dir.write_tree(0, {{{"1"}, {}, {}}});
  std::string before = dir.read_file(NODE_FILE);
  // The refusal must not depend on how the tree is made, so a chain, a file of keys and a count of
  // nodes are tried in turn on the same directory.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--chain", "3"}, {"--keys", "k"}, {"--nodes", "5"}}) {
    // The input is there and well formed, so that --keys has no other cause to end with status 2.
    dir.write_file("k", "1\n");
    EXPECT_EQ(mktree(dir, args).status, 2);
    EXPECT_EQ(dir.read_file(NODE_FILE), before);
  }
  run_result forced = mktree(dir, {"-n", "50", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // Fifty keys cannot give the bytes of the tree with the single key, so equal bytes would mean
  // that --force replaced nothing.
  EXPECT_NE(dir.read_file(NODE_FILE), before);
  EXPECT_EQ(inspect(dir, {"check"}).status, 0);
  // No temporary file is left behind.
  EXPECT_EQ(entries(dir), (std::vector<std::string>{HEADER_FILE, "k", NODE_FILE}));
}

// Mode 0555 lets the run enter and list its directory but create nothing in it, so the failure
// comes at the first file mktree tries to make.
TEST(mktree_files, a_failed_write_leaves_no_tree_files) {
  run_options o;
  o.args = {"-n", "50"};
  if (::geteuid() == 0) o.uid = 65534u;  // root writes anywhere
  temp_dir bin("/tmp");  // where that user can reach a copy of mktree
  ::chmod(bin.path().c_str(), 0755);
  // The copy is needed just for a run under the other user; otherwise MKTREE is run where it is.
  std::string program = o.uid ? reachable_copy(MKTREE, bin) : MKTREE;
  temp_dir in_tmp("/tmp");
  ::chmod(in_tmp.path().c_str(), 0555);
  run_result r = run_program(program, in_tmp.path(), o);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("mktree: cannot create a file in .: Permission denied"), std::string::npos) << r.err;
  ::chmod(in_tmp.path().c_str(), 0755);
  EXPECT_TRUE(entries(in_tmp).empty());
}

// A parse by strtoull alone would skip the space in ' -5', wrap '-5' round to a huge number and
// stop at the x of '5x', so these have cases of their own. 8589934593 and 2147483648 are one above
// the largest values the messages name.
TEST(mktree_args, wrong_arguments_are_named_and_write_nothing) {
  const struct {
    std::vector<std::string> args;
    // Just the middle of the message: the loop puts "mktree: " before it and the hint about --help
    // after it.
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
      {{"--nodes", "5", "--ascending", "--shuffle"}, "--shuffle does not go with --ascending"},
      {{"--keys", "k", "--ascending"}, "--ascending does not go with --keys"},
      {{"--chain", "3", "--ascending"}, "--ascending does not go with --chain"},
      {{"--order=numeric"}, "--order needs --keys or --ops"},
      {{"--keys", "k", "--order=alpha"}, "--order: bad order 'alpha' (bytes or numeric)"},
      // btree-inspect's other orders are no order to insert in.
      {{"--keys", "k", "--order=auto"}, "--order: bad order 'auto' (bytes or numeric)"},
      {{"--keys", "k", "--order=none"}, "--order: bad order 'none' (bytes or numeric)"},
      {{"-s"}, "option -s needs a value"},
      {{"--bogus"}, "unknown option --bogus"},
      // Misspelt and abbreviated long options, as btree-inspect answers them.
      {{"--shufle"}, "unknown option --shufle (did you mean --shuffle?)"},
      {{"--shuf"}, "unknown option --shuf (did you mean --shuffle?)"},
      {{"--nod", "5"}, "unknown option --nod (did you mean --nodes?)"},
      {{"--nodes=5", "--ord=numeric"}, "unknown option --ord (did you mean --order?)"},
      {{"--key"}, "unknown option --key (did you mean --keys?)"},
      {{"--sk"}, "unknown option --sk (did you mean --skip-duplicates or --skip-missing?)"},
      {{"--s"}, "unknown option --s (did you mean --shuffle, --skip-duplicates or --skip-missing?)"},
      {{"--trcae"}, "unknown option --trcae (did you mean --trace?)"},
      {{"--SHUFFLE"}, "unknown option --SHUFFLE (did you mean --shuffle?)"},
      {{"--Keys", "k.txt"}, "unknown option --Keys (did you mean --keys?)"},
      {{"--force=yes"}, "option --force takes no value"},
      {{"--keys"}, "option --keys needs a value"},
      // What the format and the generator can hold.
      {{"-n", "99999999999"}, "-n: bad count '99999999999' (0 to 8589934592)"},
      {{"-n", "8589934593"}, "-n: bad count '8589934593' (0 to 8589934592)"},
      {{"--nodes", "2147483648"}, "--nodes: bad count '2147483648' (1 to 2147483647)"},
      {{"--chain", "2147483648"}, "--chain: bad length '2147483648' (0 to 2147483647)"},
      {{"--keys", "k", "--ops", "o"}, "these options exclude one another: --keys --ops"},
      {{"--ops", "o", "-s", "3"}, "-s does not go with --ops"},
      {{"--trace"}, "--trace needs --keys or --ops"},
      {{"--keys", "k", "--skip-missing"}, "--skip-missing needs --ops"},
      {{"--keys", "k", "--json"}, "--json needs --trace"},
      {{"--jobs=0"}, "--jobs: bad count '0' (1 to 256 threads)"},
      {{"-j", "257"}, "--jobs: bad count '257' (1 to 256 threads)"},
      {{"-x"}, "unknown option -x"},
      {{"extra"}, "unexpected argument extra"},
  };
  for (const auto& c : cases) {
    // The directory starts empty, so files named in the cases, such as k and o, do not exist. An
    // answer about the options then shows that these are checked before an input is opened.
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
  EXPECT_NE(shown.find("% of the node file"), std::string::npos) << shown;
  // With fewer than four characters, size() - 4 below would wrap round and substr would throw.
  ASSERT_GE(shown.size(), 4u);
  // Carriage return, then ESC [ K, which erases to the end of the line: four characters in all.
  // They must come last, or a piece of the progress line would stay on the terminal.
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");
  // The first run left its tree here, so this run and the next need --force to get as far as
  // building.
  EXPECT_EQ(terminal_stderr(MKTREE, dir, {"--nodes", "30000", "--force", "--no-progress"}), "");
  // Not a terminal: nothing, and the tree is the same.
  run_options o;
  o.args = {"--nodes", "30000", "--force"};
  o.env = {"BTREE_INSPECT_PROGRESS_DELAY_MS=0"};
  run_result r = run_program(MKTREE, dir.path(), o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// The entries of `d` and of the directories in it, "sub/name", with
// " (written to)" after a file that is not empty.
std::vector<std::string> tree_of(const temp_dir& d) {
  std::vector<std::string> names = entries(d);
  // A copy, because the loop walks `names` while paths are added to `all`; adding to the vector
  // being walked could invalidate its iterators. Names at the top level are taken as they are,
  // without the mark for a written file.
  std::vector<std::string> all = names;
  for (const std::string& n : names) {
    struct stat st{};
    // A name may be gone by the time it is looked at, since stop_run calls this while mktree is at
    // work. Such a name stays in the list but is not descended into.
    if (::stat(d.file(n).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    DIR* sub = ::opendir(d.file(n).c_str());
    while (dirent* e = ::readdir(sub)) {
      std::string m = e->d_name;
      if (m == "." || m == "..") continue;
      std::string path = n;
      path += "/";
      path += m;
      ::stat(d.file(path).c_str(), &st);
      if (st.st_size > 0) path += " (written to)";
      all.push_back(path);
    }
    ::closedir(sub);
  }
  // readdir promises no order, and the paths were added behind the top-level names. Sorted, "new"
  // comes just before "new/btree.bin (written to)", as the comparisons expect.
  std::sort(all.begin(), all.end());
  return all;
}

TEST(mktree_files, dash_c_makes_its_directory_one_level_deep) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string error;
    std::vector<std::string> after;  // the entries of the working directory
  } cases[] = {
      {{"-C", "new", "-n", "5"}, 0, "", {"bad.txt", "file", "new"}},
      {{"-C", "new", "--chain", "3"}, 0, "", {"bad.txt", "file", "new"}},
      {{"-C", "new/", "--keys", "bad.txt", "--skip-duplicates"}, 0, "", {"bad.txt", "file", "new"}},
      {{"-C", "missing/new", "-n", "5"}, 2, "mktree: cannot create directory missing/new: No such file or directory\n",
       {"bad.txt", "file"}},
      {{"-C", "file", "-n", "5"}, 2, "mktree: cannot create a file in file: Not a directory\n", {"bad.txt", "file"}},
      // Nothing to write: the directory is not made.
      {{"-C", "new", "--keys", "bad.txt"}, 2,
       "mktree: bad.txt: line 2: roll number 1 is already in the tree, inserted by line 1 (--skip-duplicates leaves "
       "out such lines)\n",
       {"bad.txt", "file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    temp_dir dir;
    dir.write_file("file", "");
    // The key file is named relative to the working directory, not to the directory of -C: "-C
    // new/ --keys bad.txt" finds it here. Its repeated 1 makes the run fail unless
    // --skip-duplicates is given.
    dir.write_file("bad.txt", "1\n1\n");
    run_result r = mktree(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(entries(dir), c.after);
    if (c.status == 0) {
      // Both files must have content, and no temporary file may remain beside them in the new
      // directory.
      EXPECT_EQ(tree_of(dir), (std::vector<std::string>{"bad.txt", "file", "new", "new/btree.bin (written to)",
                                                         "new/stu.bin (written to)"}));
    }
  }
}

TEST(mktree_files, counts_that_cannot_be_printed_leave_nothing_written) {
  // Writing to /dev/full fails with "No space left on device", which stands in for a full disk
  // behind standard output.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const std::vector<std::string> cases[] = {
      {"-n", "50"}, {"--chain", "3"}, {"--keys", "k"}, {"--ops", "k", "--trace"}, {"-C", "new", "-n", "50"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    temp_dir dir;
    // The same text serves --keys and --ops, where a line without a sign is an insert.
    dir.write_file("k", "1\n2\n");
    run_options o;
    o.args = args;
    o.stdout_path = "/dev/full";
    run_result r = run_program(MKTREE, dir.path(), o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "mktree: cannot write standard output: No space left on device\n");
    // The tree files must not appear under their names before the counts are out. In the -C case
    // the directory made for them has to go as well.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"k"});
  }
}

// In ascending order the 20th key splits a leaf into 9 keys, one moved up and 10. Ten more keys
// bring the next split, so the 11th comes at 20 + 10 * 10 = 120 keys: 11 leaves of 9 and one of 10
// make 109, and the root holds 11. A chain gets no line per level.
TEST(mktree_summary, counts_in_words_one_and_many) {
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"-n", "1"}, "nodes: 1\nkeys: 1\nlevels: 1\nlevel 0: 1 node, 1 key\n"},
      {{"-n", "0"}, "nodes: 0\nkeys: 0\nlevels: 0\n"},
      {{"-n", "20"}, "nodes: 3\nkeys: 20\nlevels: 2\nlevel 0: 1 node, 1 key\nlevel 1: 2 nodes, 19 keys\n"},
      // Ascending keys: each leaf left with nine, the last one taking the
      // keys up to the split that makes the thirteenth node.
      {{"--nodes", "13", "--ascending"},
       "nodes: 13\nkeys: 120\nlevels: 2\nlevel 0: 1 node, 11 keys\nlevel 1: 12 nodes, 109 keys\n"},
      {{"-n", "20", "--ascending"}, "nodes: 3\nkeys: 20\nlevels: 2\nlevel 0: 1 node, 1 key\nlevel 1: 2 nodes, 19 keys\n"},
      {{"--chain", "2"}, "nodes: 2\nkeys: 2\nlevels: 2\n"},
      {{"--ops", "ops.txt"},
       "operations: 4 (2 inserts, 1 delete, 1 skipped)\nnodes: 1\nkeys: 1\nlevels: 1\nlevel 0: 1 node, 1 key\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    temp_dir dir;
    // The last line inserts 2 a second time and is the one counted as skipped. With 1 deleted
    // again, the tree ends with the single key 2.
    dir.write_file("ops.txt", "+1\n+2\n-1\n2\n");
    std::vector<std::string> args = c.args;
    args.push_back("--skip-duplicates");
    // The option is taken off again unless the case starts with --ops, so a case that needs it
    // must have --ops as its first argument.
    if (args[0] != "--ops") args.pop_back();
    run_result r = mktree(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// -q: the same files, nothing printed but a trace asked for; no progress
// line on a terminal either.
TEST(mktree_summary, quiet_prints_no_counts_and_writes_the_same_tree) {
  const struct {
    std::vector<std::string> args;
    const char* out;  // with -q
  } cases[] = {
      {{"-n", "300"}, ""},
      {{"--nodes", "400", "--ascending"}, ""},
      {{"--chain", "3"}, ""},
      {{"--ops", "ops.txt"}, ""},
      {{"--keys", "keys.txt", "--trace"}, "insert 7: the tree is empty, new root node 0\n"
                                          "insert 7: into leaf node 0, now 1 key\n"
                                          "write: 1 node, numbered as allocated, the root is node 0\n"},
      {{"--keys", "keys.txt", "--trace", "--json"},
       "{\"version\":1,\"op\":\"insert\",\"key\":\"7\",\"step\":\"new_root\",\"node\":0}\n"
       "{\"version\":1,\"op\":\"insert\",\"key\":\"7\",\"step\":\"into_leaf\",\"node\":0,\"key_count\":1}\n"
       "{\"version\":1,\"op\":\"write\",\"nodes\":[0],\"root\":0,\"file_root\":0}\n"},
  };
  for (const auto& c : cases) {
    for (const char* quiet : {"-q", "--quiet"}) {
      SCOPED_TRACE(testing::PrintToString(c.args) + " " + quiet);
      temp_dir dir;
      dir.write_file("ops.txt", "+1\n+2\n-1\n");
      dir.write_file("keys.txt", "7\n");
      std::vector<std::string> loud = c.args, hushed = c.args;
      // Both runs start in the same directory, so they read the same input files, and -C keeps
      // their trees apart.
      loud.insert(loud.end(), {"-C", "loud"});
      hushed.insert(hushed.end(), {"-C", "hushed", quiet});
      run_result l = mktree(dir, loud), q = mktree(dir, hushed);
      ASSERT_EQ(l.status, 0) << l.err;
      ASSERT_EQ(q.status, 0) << q.err;
      // The run without -q must print something more, or the case would not show that -q has an
      // effect.
      EXPECT_NE(l.out + l.err, q.out + q.err);
      EXPECT_EQ(q.out, c.out);
      EXPECT_EQ(q.err, "");
      // Equal bytes also require that generated keys repeat from run to run, as these cases give
      // no -s.
      EXPECT_EQ(dir.read_file("loud/stu.bin"), dir.read_file("hushed/stu.bin"));
      EXPECT_EQ(dir.read_file("loud/btree.bin"), dir.read_file("hushed/btree.bin"));
    }
  }
  temp_dir dir;
  EXPECT_EQ(terminal_stderr(MKTREE, dir, {"-q", "-n", "20000"}), "");
  // Silence alone could also come from a run that did nothing, so the tree has to be there.
  EXPECT_NE(dir.read_file(NODE_FILE), "");
  // A bad line is still said.
  dir.write_file("bad.txt", "1\n\n");
  // -q holds back the counts and the progress line, not an error.
  run_result bad = mktree(dir, {"-C", "b", "-q", "--keys", "bad.txt"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "mktree: bad.txt: line 2: an empty roll number\n");
}

TEST(mktree_memory, running_out_of_memory_is_a_message_and_writes_nothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
#else
  // The wrapper would run under the same limit as mktree.
  if (std::getenv("BTREE_TEST_WRAPPER")) GTEST_SKIP() << "a wrapper does not fit under ulimit -v";
  const std::vector<std::string> cases[] = {
      {"--nodes", "20000000"}, {"--nodes", "2147483647"}, {"-n", "8589934592"}, {"--nodes", "20000000", "--shuffle"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    temp_dir dir;
    run_options o;
    // The shell sets the limit and then replaces itself with mktree, so the status is mktree's
    // own. MKTREE becomes $0 and the arguments added below become "$@". The limit is in units of
    // 1024 bytes: 4000000 of them leave about 204 bytes a node for 20000000 nodes.
    o.args = {"-c", "ulimit -v 4000000 && exec \"$0\" \"$@\"", MKTREE};
    o.args.insert(o.args.end(), args.begin(), args.end());
    run_result r = run_program("/bin/sh", dir.path(), o);
    EXPECT_EQ(r.status, 2);
    // The failed allocation must end in a message and status 2, not in an exception nobody
    // catches, which would abort the process.
    EXPECT_EQ(r.err,
              "mktree: out of memory: the tree does not fit in the memory this process may use; nothing written\n");
    EXPECT_TRUE(entries(dir).empty());
  }
#endif
}

// A run of mktree stopped by a signal at a point its directory shows; its
// standard output is a pipe already full, so a run that gets past its
// building waits, with both files whole, to print its counts.
struct stopped_run {
  // In the form tree_of gives, so files inside directories carry " (written to)" once they have
  // content.
  std::vector<std::string> at_signal;  // the entries when the signal was sent
  int status = 0;                      // waitpid's
};

// With `sig` 0, the pipe has no reader at all. `program`: mktree, or
// btree-inspect, whose recover prints its report as mktree its counts.
stopped_run stop_run(const temp_dir& dir, const std::vector<std::string>& args, int sig,
                     const std::function<bool(const std::vector<std::string>&)>& ready,
                     const std::string& program = MKTREE) {
  stopped_run result;
  int out[2];
  // The status stays 0, a normal exit to WIFSIGNALED, so the caller's assertion fails.
  if (::pipe(out) != 0) return result;
  // The read end is closed before the fork, so that the child inherits none and its first write to
  // the pipe raises SIGPIPE. The -1 keeps the end of the function from closing it a second time.
  if (sig == 0) {
    ::close(out[0]);
    out[0] = -1;
  }
  // As large as btree-inspect makes its output pipe, so that it finds it
  // full too.
  ::fcntl(out[1], F_SETPIPE_SZ, 1 << 20);
  ::fcntl(out[1], F_SETFL, O_NONBLOCK);
  static const char FILL[4096] = {};
  // The pipe is non-blocking for now, so the write that finds it full fails and ends the loop.
  // With sig 0 nothing is written, as the missing reader would bring SIGPIPE on the test itself.
  // Blocking mode must be back before the fork: the flag belongs to the open pipe, which the child
  // shares, and the child has to wait on it.
  while (sig != 0 && ::write(out[1], FILL, sizeof FILL) > 0) {
  }
  ::fcntl(out[1], F_SETFL, 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Ignored signals stay ignored across execv, and so does the signal mask. Without this reset a
    // test started with SIGHUP ignored or SIGINT blocked would have a child that the signal does
    // not end.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(out[1], 1);
    // Standard error is no terminal here, and messages of the run are dropped; callers judge by
    // the status and the directory.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    // _exit leaves without running the exit handlers copied from the test process. 126 and 127 are
    // normal exits, so the caller's WIFSIGNALED assertion fails and prints the status.
    if (::chdir(dir.path().c_str()) != 0) _exit(126);
    // execv does not search PATH and runs after the chdir, so `program` has to be a path that
    // holds from inside `dir`, in practice an absolute one.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  // If the awaited state does not show within 60 seconds, the signal is sent all the same. Callers
  // therefore test at_signal again, to tell a timeout from the phase they wanted.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    // Taken before `ready` is asked, so that the result holds the very entries the decision was
    // made on.
    result.at_signal = tree_of(dir);
    if (ready(result.at_signal)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  if (sig != 0) ::kill(pid, sig);
  ::waitpid(pid, &result.status, 0);
  // The read end stays open until the child has ended. Closed earlier, it could let the child die
  // of SIGPIPE instead of the signal under test.
  if (out[0] >= 0) ::close(out[0]);
  return result;
}

// True if a name starts with `begin` and ends with `end`. With no `end`, names marked " (written
// to)" do not count: "new/.stu.bin." then matches the temporary file just while it is empty, which
// tells building from writing. The size test comes first so that the subtraction after it cannot
// wrap.
bool has_entry(const std::vector<std::string>& names, const std::string& begin, const std::string& end = "") {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return n.compare(0, begin.size(), begin) == 0 && n.size() >= end.size() &&
           n.compare(n.size() - end.size(), end.size(), end) == 0 &&
           (end.empty() ? n.find(" (written to)") == std::string::npos : true);
  });
}

TEST(mktree_signals, a_signal_in_any_phase_leaves_what_was_there) {
  const struct {
    const char* phase;
    int signal;
    std::vector<std::string> args;
    // Tells from the entries that the run has reached the phase. The case that runs in the working
    // directory itself can look for the name alone, as top-level files get no mark.
    std::function<bool(const std::vector<std::string>&)> ready;
  } cases[] = {
      // The node file is open from the start while a generated tree is built.
      {"building", SIGINT, {"-C", "new", "--nodes", "300000"},
       [](const std::vector<std::string>& n) { return has_entry(n, "new/.stu.bin."); }},
      {"writing the nodes", SIGTERM, {"-C", "new", "--nodes", "300000"},
       [](const std::vector<std::string>& n) { return has_entry(n, "new/.stu.bin.", " (written to)"); }},
      {"both files whole", SIGHUP, {"-C", "new", "--nodes", "3000"},
       [](const std::vector<std::string>& n) { return has_entry(n, "new/.btree.bin.", " (written to)"); }},
      // --ops builds in memory first, its trace held up by the full pipe.
      {"building from lines", SIGTERM, {"-C", "new", "--ops", "ops.txt", "--trace"},
       [](const std::vector<std::string>&) {
         // A trace held up in the pipe changes nothing in the directory, so there is nothing to
         // look for, and a pause gives the run time to reach its building.
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         return true;
       }},
      {"both files of lines whole", SIGINT, {"-C", "new", "--ops", "ops.txt"},
       [](const std::vector<std::string>& n) { return has_entry(n, "new/.btree.bin.", " (written to)"); }},
      {"both files whole, here", SIGTERM, {"--ops", "ops.txt"},
       [](const std::vector<std::string>& n) { return has_entry(n, ".btree.bin."); }},
  };
  std::string ops;
  // No key comes twice, as 7919 shares no factor with the prime 100003 and k stays below it, so
  // --ops needs no --skip-duplicates. The largest product, 99999 * 7919, is about 792 million and
  // fits an int.
  for (int k = 0; k < 100000; ++k) ops += std::to_string(k * 7919 % 100003) + "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    temp_dir dir;
    dir.write_file("ops.txt", ops);
    stopped_run r = stop_run(dir, c.args, c.signal, c.ready);
    EXPECT_TRUE(c.ready(r.at_signal)) << testing::PrintToString(r.at_signal);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
    // The run has to end by the signal itself, not by an exit status of its own, so that whoever
    // started it can see what stopped it.
    EXPECT_EQ(WTERMSIG(r.status), c.signal);
    // The directory new, made by the run, has to be gone along with the temporary files in it.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"ops.txt"});
  }
  // The reader of the counts gone: killed by SIGPIPE, as a filter is, with
  // nothing written.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-n", "500"}, {"--ops", "ops.txt"}}) {
    temp_dir dir;
    dir.write_file("ops.txt", "1\n");
    // No phase to wait for: the run ends itself when it writes to the pipe without a reader.
    stopped_run r = stop_run(dir, args, 0, [](const std::vector<std::string>&) { return true; });
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGPIPE);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"ops.txt"});
  }
}

// recover as mktree: its report held up by a full pipe once both files
// are whole, a signal leaves neither them nor the directory it made, and
// ends the run by the signal; a reader gone, by SIGPIPE.
TEST(inspect_signals, recover_held_by_its_report_leaves_nothing) {
  const struct {
    int signal;
    // "../out" is taken from the directory of -C, so out is made beside tree, where both_whole and
    // the last checks look for it.
    std::vector<std::string> args;
  } cases[] = {
      {SIGINT, {"-C", "tree", "recover", "../out"}},
      {SIGTERM, {"-C", "tree", "recover", "../out"}},
      {SIGTERM, {"-C", "tree", "recover", "../out", "--json", "--order=bytes"}},
      {SIGINT, {"-C", "tree", "recover", "../out", "--unreached"}},
      {0, {"-C", "tree", "recover", "../out"}},
  };
  // Both files need content before the signal is sent: from then on the report held up by the pipe
  // is what keeps the run alive.
  auto both_whole = [](const std::vector<std::string>& n) {
    return has_entry(n, "out/.btree.bin.", " (written to)") && has_entry(n, "out/.stu.bin.", " (written to)");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + std::to_string(c.signal));
    temp_dir dir;
    ASSERT_EQ(mktree(dir, {"-C", "tree", "-n", "3000", "-s", "2"}).status, 0);
    stopped_run r = stop_run(dir, c.args, c.signal,
                             c.signal == 0 ? std::function<bool(const std::vector<std::string>&)>(
                                                 [](const std::vector<std::string>&) { return true; })
                                           : both_whole,
                             INSPECT);
    // Without a signal the entries are a snapshot from some moment of the run and say nothing
    // about its phase.
    if (c.signal != 0) {
      EXPECT_TRUE(both_whole(r.at_signal)) << testing::PrintToString(r.at_signal);
    }
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
    EXPECT_EQ(WTERMSIG(r.status), c.signal == 0 ? SIGPIPE : c.signal);
    // The directory out, made by recover, must be gone, while the tree it read from keeps its two
    // files and gains no others.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"tree"});
    EXPECT_EQ(dir_entries(dir.file("tree")), (std::vector<std::string>{HEADER_FILE, NODE_FILE}));
  }
}

}  // namespace
