// Test helpers: tree files written from a compact description into a
// private temporary directory, and the built tools run inside it.
#ifndef TREE_FIXTURE_H_
#define TREE_FIXTURE_H_

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "btree_file.h"
#include "tree_source.h"

// One node: its keys, and (slot, child) links; every other slot is NO_NODE.
// `key_count` overrides the number of keys stored.
struct node_desc {
  std::vector<std::string> keys;
  std::vector<std::pair<int, std::int32_t>> links;
  std::optional<std::int32_t> key_count;
};

// Children in slots 0, 1, 2, ...
std::vector<std::pair<int, std::int32_t>> slots(std::initializer_list<std::int32_t> children);

btree_node make_node(const node_desc& desc);

// A Unix socket bound at `path`, closed again: the socket file stays.
void make_socket(const std::string& path);

// $TMPDIR set to `value` while it lives, as it was after.
class scoped_tmpdir {
 public:
  explicit scoped_tmpdir(const std::string& value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", value.c_str(), 1);
  }
  ~scoped_tmpdir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  scoped_tmpdir(const scoped_tmpdir&) = delete;
  scoped_tmpdir& operator=(const scoped_tmpdir&) = delete;

 private:
  std::optional<std::string> old_;
};

class temp_dir {
 public:
  // In $TMPDIR (else /tmp), or in `base` where given.
  explicit temp_dir(const char* base = nullptr);
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Writes btree.bin with `root` at offset 4 and `filler` in its other bytes.
  void write_header(std::int32_t root, std::uint8_t filler = 0) const;
  // Writes stu.bin, node i from nodes[i].
  void write_nodes(const std::vector<node_desc>& nodes) const;
  void write_raw_nodes(const std::vector<btree_node>& nodes) const;
  // Both at once.
  void write_tree(std::int32_t root, const std::vector<node_desc>& nodes) const {
    write_header(root);
    write_nodes(nodes);
  }
  void write_file(const std::string& name, const std::string& bytes) const;
  std::string read_file(const std::string& name) const;

 private:
  std::string path_;
};

// A test with a fresh directory, opened as the tree directory the reads
// name their files in.
class tree_dir_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  temp_dir dir_;
  tree_dir tree_{-1};
};

struct run_result {
  std::string out;
  std::string err;
  int status = -1;     // exit status, or -1 when ended by a signal
  int signal = 0;
};

struct run_options {
  std::vector<std::string> args;
  std::optional<std::string> stdout_path;  // instead of capturing standard output
  std::optional<std::size_t> stack_limit;  // RLIMIT_STACK in bytes
  std::optional<unsigned> uid;             // run as this user (needs root)
  bool close_stdout_early = false;         // read a little of the output, then close it
  bool merge_stderr = false;               // standard error into the standard output pipe
  std::vector<std::string> env;            // NAME=VALUE set for the program
  bool block_sigpipe = false;              // start the program with SIGPIPE blocked, as some callers do
  std::optional<std::string> stdin_text;   // fed to standard input, else /dev/null
};

// A copy of `program` in `dir` (mode 0755), which another user can run
// wherever the build tree lies (mktemp makes directories only their owner
// can enter).
std::string reachable_copy(const std::string& program, const temp_dir& dir);

// Runs the executable `program` in `dir`.
run_result run_program(const std::string& program, const std::string& dir,
                       const run_options& options = {});

// The names in directory `path` but . and .., sorted; none where it
// cannot be read.
std::vector<std::string> dir_entries(const std::string& path);

// The bytes of a tree's files, for a memory_source.
std::string header_bytes(std::int32_t root);
std::string node_bytes(const std::vector<node_desc>& nodes);

// The dump a sound tree must give: a banner and the key lines per node,
// nodes as listed.
std::string expected_dump(const std::vector<std::vector<std::string>>& nodes);

#endif  // TREE_FIXTURE_H_
