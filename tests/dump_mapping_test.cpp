// The node file mapped into memory: every read through the mapping gives
// what a positioned read of the file gives (the node, its bytes, a short
// or missing node at the end, a file grown or cut since), and dump from the
// mapping prints what dump reading node by node prints, on damaged trees.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "command_context.h"
#include "command_options.h"
#include "commands.h"
#include "generator.h"
#include "inspect_run.h"
#include "tree_fixture.h"
#include "tree_source.h"

namespace {

// Forwards every read but refuses to map: the dump as it reads without
// the mapping, on the same open files.
class unmapped : public tree_source {
 public:
  explicit unmapped(tree_source& inner) : inner_(inner) {}
  read_result read_header(btree_header& h) override { return inner_.read_header(h); }
  read_result read_node(std::int32_t i, btree_node& n) override { return inner_.read_node(i, n); }
  read_result node_file_size(std::int64_t& s) override { return inner_.node_file_size(s); }

 private:
  tree_source& inner_;
};

// Node i of a made-up file: every byte tells the node and its place.
std::string node_file_of(std::size_t nodes, std::size_t tail) {
  std::string bytes(nodes * NODE_SIZE + tail, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i / NODE_SIZE) * 31 + i % 251);
  return bytes;
}

struct node_read {
  read_result::kind_t kind;
  std::int64_t bytes;
  std::string node;
};

node_read read_of(tree_source& source, std::int32_t index) {
  btree_node n;
  std::memset(&n, 0x5a, sizeof n);
  read_result r = source.read_node(index, n);
  return {r.kind, r.bytes, std::string(reinterpret_cast<const char*>(&n), sizeof n)};
}

void expect_same_reads(tree_source& mapped, tree_source& plain, std::int32_t last, const std::string& what) {
  for (std::int32_t i = 0; i <= last; ++i) {
    node_read a = read_of(mapped, i), b = read_of(plain, i);
    EXPECT_EQ(a.kind, b.kind) << what << ", node " << i;
    EXPECT_EQ(a.bytes, b.bytes) << what << ", node " << i;
    EXPECT_TRUE(a.node == b.node) << what << ", node " << i;
  }
}

TEST(node_file_mapping, reads_as_the_file_reads) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the node file is not mapped under ThreadSanitizer";
#endif
  struct shape {
    const char* name;
    std::size_t nodes, tail;
    bool maps;
  };
  const shape shapes[] = {
      {"whole nodes", 6, 0, true},
      {"half a node at the end", 6, NODE_SIZE / 2, true},
      {"one node", 1, 0, true},
      {"a byte past one node", 1, 1, true},
      {"shorter than a node", 0, NODE_SIZE - 1, false},
      {"empty", 0, 0, false},
  };
  for (const shape& s : shapes) {
    temp_dir d;
    d.write_header(0);
    d.write_file(NODE_FILE, node_file_of(s.nodes, s.tail));
    tree_dir dir{-1};
    ASSERT_TRUE(open_tree_dir(d.path().c_str(), dir));
    {
      held_source mapped(dir), plain(dir);
      EXPECT_EQ(mapped.map_nodes(), s.maps) << s.name;
      auto last = static_cast<std::int32_t>(s.nodes + 2);
      expect_same_reads(mapped, plain, last, s.name);
      // Grown since it was mapped: the nodes past the mapping come from
      // the file, the half node before now whole.
      int fd = ::open(d.file(NODE_FILE).c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      std::string more = node_file_of(3, 0).substr(s.tail);
      ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
      ::close(fd);
      expect_same_reads(mapped, plain, last + 3, std::string(s.name) + ", grown");
      // Cut to nothing under the mapping: its pages give a bus error, and
      // the reads say the nodes are gone, as the file's reads do.
      ASSERT_EQ(::truncate(d.file(NODE_FILE).c_str(), 0), 0);
      expect_same_reads(mapped, plain, last + 3, std::string(s.name) + ", cut to nothing");
    }
    ::close(dir.fd);
  }
}

TEST(node_file_mapping, is_refused_where_the_node_file_is_missing) {
  temp_dir d;
  d.write_header(0);
  tree_dir dir{-1};
  ASSERT_TRUE(open_tree_dir(d.path().c_str(), dir));
  {
    held_source source(dir);
    EXPECT_FALSE(source.map_nodes());
    node_read r = read_of(source, 0);
    EXPECT_EQ(r.kind, read_result::open_failed);
  }
  ::close(dir.fd);
}

in_process_run dump_in_process(const temp_dir& d, bool json, unsigned jobs, bool map) {
  tree_dir dir{-1};
  EXPECT_TRUE(open_tree_dir(d.path().c_str(), dir));
  in_process_run r{};
  {
    held_source file(dir);
    unmapped plain(file);
    command_options options;
    options.json = json;
    options.jobs = jobs;
    tree_source* source = map ? static_cast<tree_source*>(&file) : &plain;
    r = run_in_process(run_dump_command, *source, options);
  }
  ::close(dir.fd);
  return r;
}

btree_node& at(tree_image& t, std::int32_t i) { return t.nodes[static_cast<std::size_t>(i)]; }

std::int32_t first_leaf(tree_image& t, std::int32_t* parent = nullptr) {
  std::int32_t i = t.root;
  while (at(t, i).children[0] != NO_NODE) {
    if (parent) *parent = i;
    i = at(t, i).children[0];
  }
  return i;
}

TEST(node_file_mapping, dump_prints_what_reading_node_by_node_prints) {
  struct fault_case {
    const char* name;
    // Breaks the tree as written; the node file's size after, in bytes
    // (0: as written).
    std::function<std::size_t(tree_image&)> fault;
  };
  const fault_case faults[] = {
      {"sound", [](tree_image&) { return std::size_t{0}; }},
      {"link past the end",
       [](tree_image& t) {
         std::int32_t parent = NO_NODE;
         first_leaf(t, &parent);
         at(t, parent).children[1] = static_cast<std::int32_t>(t.nodes.size()) + 7;
         return std::size_t{0};
       }},
      {"a link back to the root",
       [](tree_image& t) {
         std::int32_t parent = NO_NODE;
         first_leaf(t, &parent);
         at(t, parent).children[2] = t.root;
         return std::size_t{0};
       }},
      {"a key without its NUL",
       [](tree_image& t) {
         btree_node& n = at(t, first_leaf(t));
         std::memset(reinterpret_cast<char*>(&n) + roll_number_offset(n.key_count - 1), '7',
                     NODE_SIZE - roll_number_offset(n.key_count - 1));
         return std::size_t{0};
       }},
      // The last node of the file cut short, and linked from the first
      // leaf's parent: read past the whole nodes the mapping holds.
      {"a linked node cut short",
       [](tree_image& t) {
         std::int32_t parent = NO_NODE;
         first_leaf(t, &parent);
         at(t, parent).children[1] = static_cast<std::int32_t>(t.nodes.size()) - 1;
         return t.nodes.size() * NODE_SIZE - 100;
       }},
  };
  for (const fault_case& f : faults) {
    tree_plan plan;
    plan.nodes = 3000;
    plan.seed = 7;
    tree_image t = build_tree(plan);
    std::size_t size = f.fault(t);
    temp_dir d;
    std::string error;
    ASSERT_TRUE(write_tree(d.path(), t, error)) << error;
    if (size > 0) {
      ASSERT_EQ(::truncate(d.file(NODE_FILE).c_str(), static_cast<off_t>(size)), 0);
    }
    for (bool json : {false, true}) {
      for (unsigned jobs : {1u, 3u}) {
        std::string what = std::string(f.name) + (json ? ", json" : "") + ", -j" + std::to_string(jobs);
        in_process_run plain = dump_in_process(d, json, jobs, false);
        in_process_run mapped = dump_in_process(d, json, jobs, true);
        EXPECT_NE(plain.out, "") << what;
        EXPECT_TRUE(mapped.out == plain.out) << what;
        EXPECT_EQ(mapped.err, plain.err) << what;
        EXPECT_EQ(mapped.status, plain.status) << what;
      }
    }
  }
}

}  // namespace
