// A node file with holes (a sparse file): the scans in file order skip
// them unread, and every command's result is what reading the zeros gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "command_context.h"
#include "inspect_run.h"
#include "tree_source.h"

namespace {

// The file's source, counting the bytes read through it; `blind`, it
// cannot tell a hole, and every scan reads the zeros.
class read_counting_source : public tree_source {
 public:
  read_counting_source(tree_source& inner, bool blind) : inner_(inner), blind_(blind) {}
  read_result read_header(btree_header& h) override { return inner_.read_header(h); }
  read_result node_file_size(std::int64_t& s) override { return inner_.node_file_size(s); }
  read_result read_node(std::int32_t i, btree_node& n) override {
    bytes += NODE_SIZE;
    return inner_.read_node(i, n);
  }
  read_result read_nodes(std::int32_t first, std::int32_t count, btree_node* nodes) override {
    bytes += static_cast<std::uint64_t>(count) * NODE_SIZE;
    return inner_.read_nodes(first, count, nodes);
  }
  std::int64_t data_from(std::int64_t offset) override { return blind_ ? offset : inner_.data_from(offset); }
  std::atomic<std::uint64_t> bytes{0};

 private:
  tree_source& inner_;
  bool blind_;
};

struct in_process {
  int status;
  std::string out, err;
  std::uint64_t bytes_read;
};

// Runs btree-inspect's `args` on the tree in `dir`, in this process.
in_process run_in_process(const temp_dir& dir, const std::vector<std::string>& args, bool blind) {
  std::vector<std::string> words{"btree-inspect"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  parsed_command_line line = parse_command_line(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line.kind, parsed_command_line::run) << line.error;
  tree_dir tree{-1};
  EXPECT_TRUE(open_tree_dir(dir.path().c_str(), tree));
  in_process r{};
  {
    held_source file(tree);
    read_counting_source source(file, blind);
    output_sink out(-1), err(-1);
    reporter report("btree-inspect", out, err);
    command_context c{report, source, line.options, {}, {}};
    r.status = line.command->run(c);
    out.flush();
    err.flush();
    r.out = out.captured();
    r.err = err.captured();
    r.bytes_read = source.bytes;
  }
  ::close(tree.fd);
  return r;
}

// A generated tree at the start of the file, one node of data far out in
// it (an unreached copy of the root, so that it holds keys), and holes
// between and after: `total` nodes in all.
constexpr std::int32_t TREE_NODES = 400;
constexpr std::int32_t ISLAND = 150000;
constexpr std::int64_t TOTAL = 300000;

void write_sparse(const temp_dir& dir) {
  tree_plan plan;
  plan.nodes = TREE_NODES;
  plan.seed = 5;
  tree_image t = build_tree(plan);
  std::string error;
  ASSERT_TRUE(write_tree(dir.path(), t, error)) << error;
  int fd = ::open(dir.file(NODE_FILE).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, TOTAL * static_cast<off_t>(NODE_SIZE)), 0);
  const btree_node& root = t.nodes[static_cast<std::size_t>(t.root)];
  ASSERT_EQ(::pwrite(fd, &root, NODE_SIZE, node_offset(ISLAND)), static_cast<ssize_t>(NODE_SIZE));
  ::close(fd);
  struct stat st{};
  ASSERT_EQ(::stat(dir.file(NODE_FILE).c_str(), &st), 0);
  // Holes are there to skip only where the filesystem keeps them.
  if (static_cast<std::int64_t>(st.st_blocks) * 512 > TOTAL * static_cast<std::int64_t>(NODE_SIZE) / 4) {
    GTEST_SKIP() << "this filesystem keeps no holes";
  }
}

TEST(sparse_file, the_commands_that_read_every_node_skip_holes_unread_and_answer_as_over_the_zeros) {
  temp_dir dir;
  write_sparse(dir);
  if (testing::Test::IsSkipped()) return;
  temp_dir outputs;
  std::string recovered = outputs.file("new");
  // Each with whether it reads the nodes no link reaches (the walk of
  // stats does not).
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"check"}, true},           {{"check", "-j3"}, true},         {{"check", "--memory=0"}, true},
      {{"check", "--json", "-j2"}, true}, {{"stats"}, true},          {{"stats", "--memory=0"}, false},
      {{"tree", "--depth=1"}, true}, {{"dot", "--max-nodes=20"}, true}, {{"recover", recovered}, true},
      {{"recover", recovered, "--unreached"}, true}, {{"keys"}, true}, {{"keys", "--memory=0"}, false}};
  const std::uint64_t data_bytes = (TREE_NODES + 1) * NODE_SIZE;
  // A scan reads the data in chunks of up to 2048 nodes: one about each of
  // the two stretches of data, for check's scan and recover's own.
  const std::uint64_t chunk_bytes = 2048 * NODE_SIZE;
  for (const auto& [args, reads_all] : cases) {
    std::string what = testing::PrintToString(args);
    ::system(("rm -rf '" + recovered + "'").c_str());
    in_process blind = run_in_process(dir, args, true);
    ::system(("rm -rf '" + recovered + "'").c_str());
    in_process aware = run_in_process(dir, args, false);
    EXPECT_EQ(aware.status, blind.status) << what;
    EXPECT_EQ(aware.out, blind.out) << what;
    EXPECT_EQ(aware.err, blind.err) << what;
    // The holes cost no reads: a few reads of the data, not the file.
    EXPECT_LT(aware.bytes_read, 8 * data_bytes + 4 * chunk_bytes) << what;
    if (reads_all) {
      EXPECT_GT(blind.bytes_read, static_cast<std::uint64_t>(TOTAL) * NODE_SIZE / 2)
          << what << ": the blind source should have read the holes";
    }
  }
  // What the zeros and the island give: the island and the zero nodes
  // listed as not reached, its keys counted by recover.
  in_process check = run_in_process(dir, {"check", "--min-keys=0"}, false);
  EXPECT_NE(check.out.find(std::to_string(TOTAL - TREE_NODES) + " nodes not reached"), std::string::npos) << check.out;
  in_process recover = run_in_process(dir, {"recover", outputs.file("again"), "--unreached"}, false);
  EXPECT_NE(recover.out.find("not reached: " + std::to_string(TOTAL - TREE_NODES) + " nodes holding "), std::string::npos)
      << recover.out;
  EXPECT_EQ(recover.out.find("holding 0 keys"), std::string::npos) << recover.out;
}

// 2^31 nodes, 3 TB as the file's size, a few KB on disk: every command
// ends, with the counts of the whole file, in about the time of the data.
TEST(sparse_file, a_node_file_of_two_billion_nodes_of_holes_is_read_by_every_command) {
  temp_dir dir;
  dir.write_tree(0, {{{"20"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"30"}, {}, {}}});
  constexpr std::int64_t NODES = std::int64_t{1} << 31;
  int fd = ::open(dir.file(NODE_FILE).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  if (::ftruncate(fd, NODES * static_cast<off_t>(NODE_SIZE)) != 0) {
    ::close(fd);
    GTEST_SKIP() << "this filesystem takes no file of 3 TB";
  }
  ::close(fd);
  std::string unreached = std::to_string(NODES - 3);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string shows;
  } cases[] = {
      {{"check", "--min-keys=0"}, 0, unreached + " nodes not reached"},
      {{"check", "--min-keys=0", "--memory=0"}, 0, unreached + " nodes not reached"},
      {{"stats", "--min-keys=0"}, 0, "Unreachable nodes: " + unreached},
      {{"keys", "--min-keys=0"}, 0, "10\n20\n30\n"},
      {{"tree"}, 1, "node 0"},
      {{"dot", "--min-keys=0"}, 0, "digraph btree {"},
      {{"html", "--min-keys=0"}, 0, "<!DOCTYPE html>"},
      {{"recover", "new", "--unreached"}, 0, "not reached: " + unreached + " nodes holding 0 keys"},
      {{"diff", ".", "--min-keys=0"}, 0, "keys: 3 here, 3 there"},
  };
  for (const auto& c : cases) {
    run_result r = inspect(dir, c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << testing::PrintToString(c.args) << "\n" << r.out.substr(0, 400);
  }
}

// A root at the last index a header can name, inside a sparse file that
// holds it: the maps of nodes reached grow with what is reached, not with
// the index, so every command runs under a limit far below one bit a node.
TEST(sparse_file, a_root_of_int32_max_costs_no_memory_in_proportion_to_it) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
#else
  if (std::getenv("BTREE_TEST_WRAPPER")) GTEST_SKIP() << "a wrapper does not fit under ulimit -v";
  temp_dir dir;
  dir.write_tree(INT32_MAX, {{{"20"}, {}, {}}});
  int fd = ::open(dir.file(NODE_FILE).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  bool sized = ::ftruncate(fd, (std::int64_t{INT32_MAX} + 1) * static_cast<off_t>(NODE_SIZE)) == 0;
  ::close(fd);
  if (!sized) GTEST_SKIP() << "this filesystem takes no file of 3 TB";
  // A bit a node to INT32_MAX is 256 MiB; the limit is what the tool
  // needs without it, with room.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"keys"}, {"stats"}, {"check"}, {"tree"}, {"dot"}, {"recover", "new", "--unreached"}, {"diff", "."}}) {
    run_options o;
    o.args = {"-c", "ulimit -v 150000 && exec \"$0\" \"$@\"", INSPECT, "-j1", "--no-progress"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    run_result r = run_program("/bin/sh", dir.path(), o);
    EXPECT_EQ(r.signal, 0) << testing::PrintToString(args);
    EXPECT_EQ(r.status, args[0] == "recover" ? 0 : 1) << testing::PrintToString(args) << r.err.substr(0, 300);
  }
#endif
}

}  // namespace
