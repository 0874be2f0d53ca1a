// btree-inspect where memory or threads run out: one message line and
// status 2, or the walk on the threads that do start, its output that of
// one thread.
#include <gtest/gtest.h>

#include <cstdlib>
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
  // Some 260,000 keys: diff holds both trees' keys and shapes, the
  // threads of check their stacks, far more than 30 MB allow.
  ASSERT_EQ(mktree(dir, {"--nodes", "20000", "-s", "3"}).status, 0);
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
  // diff walks both trees at once: without a second thread it cannot.
  run_result d = inspect_env(dir, {"diff", damaged.path()}, "BTREE_THREAD_STARTS=0");
  EXPECT_EQ(d.status, 2);
  EXPECT_EQ(d.out, "");
  EXPECT_EQ(d.err, "btree-inspect: out of system resources: cannot start a thread to walk " + damaged.path() + "\n");
  run_result j = inspect_env(dir, {"diff", "--json", damaged.path()}, "BTREE_THREAD_STARTS=0");
  EXPECT_EQ(j.status, 2);
  EXPECT_EQ(decode_key(parse_json(dir, j.out, false)["error.kind"]), "out_of_memory") << j.out;
}

}  // namespace
