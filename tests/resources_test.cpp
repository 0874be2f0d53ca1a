// btree-inspect where memory or threads run out: one message line and
// status 2, or the walk on the threads that do start, its output that of
// one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "inspect_run.h"

namespace {

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// `args` run under `ulimit -v` of `kib` KiB (no sanitizer's shadow memory
// fits under one).
run_result inspect_limited(const temp_dir& dir, unsigned kib, const std::vector<std::string>& args) {
  run_options o;
  o.args = {"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"", INSPECT};
  o.args.insert(o.args.end(), args.begin(), args.end());
  return run_program("/bin/sh", dir.path(), o);
}
#endif

run_result inspect_env(const temp_dir& dir, const std::vector<std::string>& args, const std::string& env) {
  run_options o;
  o.args = args;
  o.env = {env};
  return run_program(INSPECT, dir.path(), o);
}

TEST(inspect_resources, out_of_memory_is_one_line_and_status_2) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
#else
  if (std::getenv("BTREE_TEST_WRAPPER")) GTEST_SKIP() << "a wrapper does not fit under ulimit -v";
  temp_dir dir;
  // Some 780,000 keys: diff holds both trees' keys and shapes, the
  // threads of check their stacks, far more than 30 MB allow.
  ASSERT_EQ(mktree(dir, {"--nodes", "60000", "-s", "3"}).status, 0);
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-j1", "diff", "."}, ""},
      {{"-j8", "check"}, ""},
      {{"-j8", "stats"}, ""},
  };
  for (const auto& c : cases) {
    run_result r = inspect_limited(dir, 30000, c.args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(r.err, "btree-inspect: out of memory\n") << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.signal, 0);
  }
#endif
}

// recover, whose sort of a damaged tree's keys asks for 64 MB, and a check
// on eight threads run out of memory (check also on a thread of its own):
// the message line, and under --json the one error object a script reads;
// recover leaves no directory.
TEST(inspect_resources, out_of_memory_under_json_is_one_error_object) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
#else
  if (std::getenv("BTREE_TEST_WRAPPER")) GTEST_SKIP() << "a wrapper does not fit under ulimit -v";
  temp_dir sound, damaged;
  ASSERT_EQ(mktree(sound, {"--nodes", "20000", "-s", "3"}).status, 0);
  ASSERT_EQ(mktree(damaged, {"--nodes", "20000", "-s", "3"}).status, 0);
  {
    std::string nodes = damaged.read_file("stu.bin");
    // Node 5's first link far past the end: recover sorts what it reaches.
    nodes.replace(NODE_SIZE * 5 + CHILDREN_OFFSET, 4, std::string("\0\0\0\x7f", 4));
    damaged.write_file("stu.bin", nodes);
  }
  const struct {
    const temp_dir* dir;
    std::vector<std::string> args;
  } cases[] = {
      {&damaged, {"recover", "out"}},
      {&damaged, {"recover", "out", "--order=bytes", "--unreached"}},
      {&sound, {"-j", "8", "check"}},
      {&sound, {"-j", "8", "stats"}},
  };
  const std::string object = "{\"version\":1,\"error\":{\"kind\":\"out_of_memory\",\"message\":\"out of memory\"}}\n";
  for (const auto& c : cases) {
    for (bool json : {false, true}) {
      std::vector<std::string> args = c.args;
      if (json) args.push_back("--json");
      SCOPED_TRACE(testing::PrintToString(args));
      run_result r = inspect_limited(*c.dir, 30000, args);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 2) << r.err;
      // The damage met before may be listed first; the failure is the last line, and once.
      std::vector<std::string> lines = lines_of(r.err);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "btree-inspect: out of memory");
      EXPECT_EQ(std::count(lines.begin(), lines.end(), lines.back()), 1);
      EXPECT_EQ(r.out, json ? object : "");
      EXPECT_EQ(dir_entries(c.dir->path()), (std::vector<std::string>{HEADER_FILE, NODE_FILE}));
    }
  }
#endif
}

// BTREE_THREAD_STARTS=N lets the first N thread starts succeed: every walk
// goes on with the threads it has and gives what one thread gives.
TEST(inspect_resources, a_thread_that_cannot_start_leaves_its_share_to_the_others) {
  temp_dir dir;
  write_generated(dir, 30000, true);
  // A damaged copy, so that the messages are compared too.
  temp_dir damaged;
  write_generated(damaged, 30000, true);
  {
    std::string nodes = damaged.read_file("stu.bin");
    // Node 5's first link far past the end.
    nodes.replace(NODE_SIZE * 5 + CHILDREN_OFFSET, 4, std::string("\0\0\0\x7f", 4));
    damaged.write_file("stu.bin", nodes);
  }
  const std::vector<std::vector<std::string>> commands = {
      {"check"},
      {"check", "--memory=0"},
      {"stats"},
      {"keys"},
      {"tree"},
      {"dump"},
      {"find", "--all", generated_roll_number(11, 77)},
      {"dot", "--max-nodes", "5000"},
      {"html"},
      // The other walk of a diff, with no thread of its own, runs first.
      {"diff", damaged.path()},
      {"diff", "--json", damaged.path()},
  };
  for (const temp_dir* d : {&dir, &damaged}) {
    for (const auto& command : commands) {
      std::vector<std::string> one = {"-j1"}, eight = {"-j8"};
      one.insert(one.end(), command.begin(), command.end());
      eight.insert(eight.end(), command.begin(), command.end());
      run_result want = inspect(*d, one);
      ASSERT_NE(want.status, 2) << testing::PrintToString(one) << want.err;
      for (const char* starts : {"BTREE_THREAD_STARTS=0", "BTREE_THREAD_STARTS=2"}) {
        run_result got = inspect_env(*d, eight, starts);
        EXPECT_EQ(got.status, want.status) << starts << " " << testing::PrintToString(eight) << got.err;
        EXPECT_TRUE(got.out == want.out) << starts << " " << testing::PrintToString(eight);
        EXPECT_EQ(got.err, want.err) << starts << " " << testing::PrintToString(eight);
      }
    }
  }
}

// The walks that start threads of their own (diff's second tree, grade's
// submissions, recover's writer) give with fewer threads, or none, what
// they give with all; diff, whose merge takes both trees' walks at once,
// walks the other tree first where it has no thread for it.
TEST(inspect_resources, every_command_that_starts_threads_goes_on_with_fewer) {
  temp_dir base;
  write_generated(base, 20000, true);
  temp_dir other;
  write_generated(other, 20000, false);
  temp_dir small;
  ASSERT_EQ(mktree(small, {"-n", "300", "-s", "4"}).status, 0);
  const struct {
    std::vector<std::string> args;  // run in `base`
    std::vector<const char*> starts;
  } cases[] = {
      // On one thread diff checks one tree after the other, on two both at once.
      {{"-j1", "diff", other.path()}, {"BTREE_THREAD_STARTS=1", "BTREE_THREAD_STARTS=2"}},
      {{"-j2", "diff", "--json", "--keys-only", small.path()}, {"BTREE_THREAD_STARTS=2", "BTREE_THREAD_STARTS=3"}},
      {{"-j4", "grade", "--ref", ".", other.path(), small.path(), "nowhere"},
       {"BTREE_THREAD_STARTS=0", "BTREE_THREAD_STARTS=1"}},
      {{"-j4", "grade", "--json", "--ref", small.path(), ".", small.path()},
       {"BTREE_THREAD_STARTS=0", "BTREE_THREAD_STARTS=2"}},
      // The one thread taken by the check, or none at all: the other walk first.
      {{"-j2", "diff", other.path()}, {"BTREE_THREAD_STARTS=0", "BTREE_THREAD_STARTS=1"}},
      {{"-j2", "diff", "--json", other.path()}, {"BTREE_THREAD_STARTS=0", "BTREE_THREAD_STARTS=1"}},
  };
  // grade's summary line gives the time taken.
  auto untimed = [](const std::string& text) {
    return std::regex_replace(text, std::regex(" in [0-9]+\\.[0-9]+ s\n"), " in T s\n");
  };
  for (const auto& c : cases) {
    run_result want = inspect(base, c.args);
    ASSERT_NE(want.status, 2) << testing::PrintToString(c.args) << want.err;
    for (const char* starts : c.starts) {
      SCOPED_TRACE(std::string(starts) + " " + testing::PrintToString(c.args));
      run_result got = inspect_env(base, c.args, starts);
      EXPECT_EQ(got.status, want.status) << got.err;
      EXPECT_TRUE(untimed(got.out) == untimed(want.out));
      EXPECT_EQ(untimed(got.err), untimed(want.err));
    }
  }
  // recover: the same report and the same new tree.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"recover", "out"},
                                               {"recover", "out", "--order=bytes", "--json"}}) {
    temp_dir free, held;
    write_generated(free, 20000, true);
    write_generated(held, 20000, true);
    run_result want = inspect(free, args);
    ASSERT_EQ(want.status, 0) << want.err;
    run_result got = inspect_env(held, args, "BTREE_THREAD_STARTS=0");
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_TRUE(held.read_file("out/stu.bin") == free.read_file("out/stu.bin"));
    EXPECT_EQ(held.read_file("out/btree.bin"), free.read_file("out/btree.bin"));
  }
}

}  // namespace
