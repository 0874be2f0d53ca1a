// Reading ahead: the walk is served nodes read on the other threads, and
// sees exactly what plain reads give.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "generator.h"
#include "read_ahead.h"
#include "traverse.h"
#include "tree_fixture.h"

namespace {

// A slow file: each read takes a while, and the reads made on the thread
// that walks are counted apart.
class slow_source : public tree_source {
 public:
  slow_source(const std::string& header, const std::string& nodes, std::thread::id walker)
      : inner_(header, nodes), walker_(walker) {}
  read_result read_header(btree_header& h) override { return inner_.read_header(h); }
  read_result node_file_size(std::int64_t& s) override { return inner_.node_file_size(s); }
  read_result read_node(std::int32_t i, btree_node& n) override {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    ++reads;
    if (std::this_thread::get_id() == walker_) ++walker_reads;
    return inner_.read_node(i, n);
  }
  std::atomic<int> reads{0}, walker_reads{0};

 private:
  memory_source inner_;
  std::thread::id walker_;
};

struct keys_seen {
  std::string text;
  walk_step on_node(const btree_node& node, const node_place& place) {
    text += std::to_string(place.index) + ":";
    for (int i = 0; i < shown_key_count(node); ++i) text += std::string(roll_number(node, i)) + ",";
    return walk_step::go_on;
  }
  walk_step on_damage(const damage&) { return walk_step::go_on; }
};

TEST(read_ahead, serves_the_walk_nodes_read_on_other_threads) {
  tree_plan plan;
  plan.keys = 3000;
  tree_image t = build_tree(plan);
  std::string header = header_bytes(t.root);
  std::string nodes(reinterpret_cast<const char*>(t.nodes.data()), t.nodes.size() * NODE_SIZE);

  memory_source plain(header, nodes);
  keys_seen expected;
  ASSERT_EQ(traverse(plain, t.root, expected).kind, walk_outcome::done);

  auto slow = std::make_unique<slow_source>(header, nodes, std::this_thread::get_id());
  slow_source* counted = slow.get();
  std::unique_ptr<tree_source> ahead = make_read_ahead(std::move(slow), 4);
  keys_seen seen;
  ASSERT_EQ(traverse(*ahead, t.root, seen).kind, walk_outcome::done);
  EXPECT_EQ(seen.text, expected.text);
  EXPECT_GE(counted->reads.load(), static_cast<int>(t.nodes.size()));
  // Leaves come in parallel: the walk's own thread reads only some of them.
  EXPECT_LT(counted->walker_reads.load(), static_cast<int>(t.nodes.size())) << counted->reads.load();
}

}  // namespace
