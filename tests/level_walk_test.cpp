// The level walk reading ahead on its threads meets each link as the walk
// on one thread does: the same nodes in the same entries, the same damage
// told, the node handed to the preparer under its own entry; and a read
// that fails partway through a level ends the walk there. The bottom level
// of the tree is wider than the walk's ring of read-ahead slots, and its
// damage lies far apart in it, so that it falls in different laps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "generator.h"
#include "level_walk.h"
#include "output_sink.h"
#include "report.h"
#include "tree_fixture.h"

namespace {

std::size_t node_hash(const btree_node& node) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(&node), NODE_SIZE));
}

// The nodes of each level of a sound tree, top down.
std::vector<std::vector<std::int32_t>> levels_of(const tree_image& t) {
  std::vector<std::vector<std::int32_t>> levels{{t.root}};
  for (;;) {
    std::vector<std::int32_t> next;
    for (std::int32_t n : levels.back()) {
      for (std::int32_t c : t.nodes[static_cast<std::size_t>(n)].children) {
        if (c != NO_NODE) next.push_back(c);
      }
    }
    if (next.empty()) return levels;
    levels.push_back(std::move(next));
  }
}

// A generated tree of some 27,000 leaves, damaged at places spread over its
// bottom level: a link to a leaf that a later link leads to as well, a
// link below zero, one past the end, one back to the root, a key without
// its NUL and a key count past the most.
tree_image damaged_tree() {
  tree_plan plan;
  plan.nodes = 30000;
  plan.seed = 3;
  plan.threads = 1;
  tree_image t = build_tree(plan);
  std::vector<std::vector<std::int32_t>> levels = levels_of(t);
  const std::vector<std::int32_t>& above = levels[levels.size() - 2];
  const std::vector<std::int32_t>& leaves = levels.back();
  auto at = [](const std::vector<std::int32_t>& level, double where) {
    return level[static_cast<std::size_t>(where * static_cast<double>(level.size()))];
  };
  auto node = [&t](std::int32_t index) -> btree_node& { return t.nodes[static_cast<std::size_t>(index)]; };
  node(at(above, 0.05)).children[0] = at(leaves, 0.9);
  node(at(above, 0.3)).children[1] = -5;
  node(at(above, 0.45)).children[2] = static_cast<std::int32_t>(t.nodes.size() + 100);
  node(at(above, 0.6)).children[0] = t.root;
  btree_node& unended = node(at(leaves, 0.7));
  // The last key's bytes up to the links, which a leaf's are all -1.
  std::size_t last = roll_number_offset(unended.key_count - 1);
  std::memset(reinterpret_cast<char*>(&unended) + last, '7', CHILDREN_OFFSET - last);
  node(at(leaves, 0.8)).key_count = MAX_KEYS + 5;
  return t;
}

std::string bytes_of(const tree_image& t) {
  return std::string(reinterpret_cast<const char*>(t.nodes.data()), t.nodes.size() * NODE_SIZE);
}

// What a walk met, link by link, and the damage it told.
struct walk_trace {
  std::vector<std::string> visits;
  std::string told;
  bool ok = true;
  read_result::kind_t failure = read_result::ok;
};

// Walks every level down (or, where `every` > 1, of a level of more than
// 10,000 links, only every every-th link), on `jobs` threads; each node read ahead must reach the
// preparer under the entry the walk then visits it at.
walk_trace walk(tree_source& source, std::int32_t root, unsigned jobs, std::uint32_t every) {
  walk_trace trace;
  level_walk w(source, root);
  w.set_jobs(jobs);
  std::vector<std::pair<std::int32_t, std::size_t>> prepared;
  std::mutex twice_mutex;
  std::uint64_t prepared_twice = 0;
  w.set_prepare([&](std::uint32_t entry, std::int32_t index, const btree_node& node) {
    std::pair<std::int32_t, std::size_t>& p = prepared.at(entry);
    if (p.first != NO_NODE) {
      std::lock_guard<std::mutex> lock(twice_mutex);
      ++prepared_twice;
    }
    p = {index, node_hash(node)};
  });
  while (!w.links().empty() && trace.ok) {
    std::vector<std::uint32_t> chosen;
    std::uint32_t step = w.links().size() > 10000 ? every : 1;
    for (std::uint32_t i = 0; i < w.links().size(); i += step) chosen.push_back(i);
    prepared.assign(chosen.size(), {NO_NODE, 0});
    std::uint32_t next_entry = 0;
    trace.ok = w.follow(chosen, [&](std::uint32_t entry, const level_link& link, const level_walk::result& r) {
      EXPECT_EQ(entry, next_entry++);
      std::string line = std::to_string(w.depth()) + " " + std::to_string(entry) + " " + std::to_string(link.child) +
                         " " + std::to_string(link.parent) + " " + std::to_string(link.slot) + " ";
      if (r.node) {
        line += std::to_string(node_hash(*r.node));
        if (jobs > 1) {
          EXPECT_EQ(prepared[entry].first, link.child) << line;
          EXPECT_EQ(prepared[entry].second, node_hash(*r.node)) << line;
        }
      } else {
        line += "damaged " + std::to_string(r.kind);
      }
      trace.visits.push_back(line);
    });
  }
  EXPECT_EQ(prepared_twice, 0u);
  if (!trace.ok) trace.failure = w.failure().kind;
  output_sink out(-1), err(-1);
  reporter report("btree-inspect", out, err);
  damage_log log(report);
  w.report(log);
  err.flush();
  trace.told = err.captured();
  return trace;
}

TEST(level_walk, threads_meet_every_link_as_one_thread_does) {
  tree_image t = damaged_tree();
  memory_source source(header_bytes(t.root), bytes_of(t));
  for (std::uint32_t every : {1u, 3u}) {
    walk_trace one = walk(source, t.root, 1, every);
    ASSERT_TRUE(one.ok);
    // Each kind of damage is met, so that the comparison covers it.
    for (const char* said : {"a second time", "(a cycle)", "past the end", "negative index", "has no NUL", "is above"}) {
      if (every == 1) {
        EXPECT_NE(one.told.find(said), std::string::npos) << said << "\n" << one.told;
      }
    }
    EXPECT_GE(one.visits.size(), t.nodes.size() / every);
    for (unsigned jobs : {2u, 8u}) {
      walk_trace many = walk(source, t.root, jobs, every);
      EXPECT_TRUE(many.ok);
      EXPECT_TRUE(many.visits == one.visits) << "jobs " << jobs << " every " << every;
      EXPECT_EQ(many.told, one.told) << "jobs " << jobs << " every " << every;
    }
  }
}

// A source whose read of one node fails, as a read of a file may.
class failing_source : public tree_source {
 public:
  failing_source(tree_source& inner, std::int32_t bad) : inner_(inner), bad_(bad) {}
  read_result read_header(btree_header& header) override { return inner_.read_header(header); }
  read_result read_node(std::int32_t index, btree_node& node) override {
    if (index == bad_) return {read_result::read_failed, 0, 5};
    return inner_.read_node(index, node);
  }
  read_result node_file_size(std::int64_t& size) override { return inner_.node_file_size(size); }

 private:
  tree_source& inner_;
  std::int32_t bad_;
};

TEST(level_walk, a_read_that_fails_ends_the_walk_at_its_link) {
  tree_plan plan;
  plan.nodes = 30000;
  plan.seed = 5;
  plan.threads = 1;
  tree_image t = build_tree(plan);
  std::vector<std::int32_t> leaves = levels_of(t).back();
  memory_source memory(header_bytes(t.root), bytes_of(t));
  // Early in the level, while the threads have the ring to fill beyond
  // it, and past the first laps of the ring.
  for (double where : {0.01, 0.75}) {
    std::int32_t bad = leaves[static_cast<std::size_t>(where * static_cast<double>(leaves.size()))];
    failing_source source(memory, bad);
    walk_trace one = walk(source, t.root, 1, 1);
    ASSERT_FALSE(one.ok);
    EXPECT_EQ(one.failure, read_result::read_failed);
    EXPECT_LT(one.visits.size(), t.nodes.size());
    for (unsigned jobs : {2u, 8u}) {
      walk_trace many = walk(source, t.root, jobs, 1);
      EXPECT_FALSE(many.ok);
      EXPECT_EQ(many.failure, read_result::read_failed);
      EXPECT_TRUE(many.visits == one.visits) << "jobs " << jobs << " at " << where;
      EXPECT_EQ(many.told, one.told);
    }
  }
}

}  // namespace
