// The walk in parts on several threads against the one-thread walk: every
// event in the same order, the same output where it is cut short, on sound
// trees and on trees whose damage crosses parts (a node linked from two
// parts, a part linking to the top, cycles, links outside the file, a read
// that fails), wherever the walk is split and however little a part may
// hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "command_context.h"
#include "command_options.h"
#include "commands.h"
#include "damage.h"
#include "generator.h"
#include "parallel_walk.h"
#include "report.h"
#include "traverse.h"
#include "tree_fixture.h"

namespace {

// Writes every event, with its place, as a line of output (a node's by
// room and commit, the others by append) and each damage as a message.
struct event_writer {
  reporter* report;
  std::uint64_t nodes = 0, damage_count = 0;

  event_writer fork(reporter& to) const { return event_writer{&to}; }
  void absorb(event_writer&& later) {
    nodes += later.nodes;
    damage_count += later.damage_count;
  }

  static std::string where(const node_place& place) {
    std::string t = std::to_string(place.index) + "<" + std::to_string(place.parent) + "." +
                    std::to_string(place.slot) + " d" + std::to_string(place.depth) + " [";
    for (std::uint32_t i = 0; i < place.depth; ++i) t += std::to_string(place.ancestors[i].index) + " ";
    return t + "]";
  }
  walk_step on_node(const btree_node& node, const node_place& place) {
    ++nodes;
    std::string line = "n" + where(place) + " k" + std::to_string(shown_key_count(node)) + "\n";
    char* p = report->out().room(line.size() + 100);
    std::copy(line.begin(), line.end(), p);
    report->out().commit(line.size());
    return report->step();
  }
  walk_step on_leave(const node_place& place) {
    report->out().append("l" + where(place) + "\n");
    return report->step();
  }
  walk_step on_damage(const damage& d) {
    ++damage_count;
    report->message(describe(d));
    return report->step();
  }
};

// Fails the read of one node as a disk would.
class failing_source : public tree_source {
 public:
  failing_source(tree_source& inner, std::int32_t bad) : inner_(inner), bad_(bad) {}
  read_result read_header(btree_header& h) override { return inner_.read_header(h); }
  read_result node_file_size(std::int64_t& s) override { return inner_.node_file_size(s); }
  read_result read_node(std::int32_t index, btree_node& node) override {
    if (index == bad_) {
      read_result r;
      r.kind = read_result::read_failed;
      r.error = EIO;
      return r;
    }
    return inner_.read_node(index, node);
  }

 private:
  tree_source& inner_;
  std::int32_t bad_;
};

struct walk_run {
  std::string out, err;
  walk_outcome::kind_t outcome;
  std::uint64_t nodes, damage_count;
};

struct walk_setup {
  bool follow_once;
  std::size_t budget;
  unsigned jobs;  // 1: the one-thread walk
  parallel_tuning tuning;
};

walk_run walk(tree_source& source, std::int32_t root, const walk_setup& s) {
  output_sink out(-1, s.budget, 4096);
  output_sink err(-1, s.budget, 512);
  reporter report("t", out, err);
  event_writer v{&report};
  walk_options options{s.follow_once, nullptr};
  walk_outcome o = s.jobs == 1 ? traverse(source, root, v, options)
                               : parallel_traverse(source, root, v, report, options, s.jobs, s.tuning);
  out.flush();
  err.flush();
  return {out.captured(), err.captured(), o.kind, v.nodes, v.damage_count};
}

std::string bytes_of(const tree_image& t) {
  return std::string(reinterpret_cast<const char*>(t.nodes.data()), t.nodes.size() * sizeof(btree_node));
}

// Leaves and inner nodes of a generated tree by depth, in walk order.
std::vector<std::vector<std::int32_t>> by_depth(const tree_image& t) {
  std::vector<std::vector<std::int32_t>> levels;
  std::vector<std::pair<std::int32_t, std::size_t>> stack{{t.root, 0}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    if (levels.size() <= d) levels.resize(d + 1);
    levels[d].push_back(n);
    for (int s = MAX_CHILDREN - 1; s >= 0; --s) {
      if (t.nodes[n].children[s] != NO_NODE) stack.push_back({t.nodes[n].children[s], d + 1});
    }
  }
  return levels;
}

struct tree_case {
  const char* name;
  std::string nodes;
  std::int32_t root;
  std::int32_t failing = NO_NODE;  // a node whose read fails
};

std::vector<tree_case> tree_cases() {
  tree_image sound = build_tree(tree_plan{0, 3000, 7, true});
  auto levels = by_depth(sound);
  EXPECT_GE(levels.size(), 4u) << "the tree should have parts below depth 2";
  const std::vector<std::int32_t>& top = levels[1];
  const std::vector<std::int32_t>& inner = levels[2];
  const std::vector<std::int32_t>& leaves = levels.back();
  std::vector<tree_case> cases;
  cases.push_back({"sound", bytes_of(sound), sound.root});

  auto changed = [&](const char* name, auto change) {
    tree_image t = sound;
    change(t);
    cases.push_back({name, bytes_of(t), t.root});
  };
  auto last_child = [&](tree_image& t, std::int32_t n) -> std::int32_t& {
    int k = 0;
    while (k + 1 < MAX_CHILDREN && t.nodes[n].children[k + 1] != NO_NODE) ++k;
    return t.nodes[n].children[k];
  };
  // A leaf of the first part linked again from the last one.
  changed("leaf linked from two parts", [&](tree_image& t) { last_child(t, inner.back()) = leaves.front(); });
  // A node of the first part links to a node of the top walked after it,
  // and one of the last part to a node of the top walked before it.
  changed("part links to a later top node", [&](tree_image& t) { last_child(t, inner.front()) = top.back(); });
  changed("part links to an earlier top node", [&](tree_image& t) { last_child(t, inner.back()) = top.front(); });
  // The top links to a node inside a part walked before it.
  changed("top links into an earlier part", [&](tree_image& t) { last_child(t, t.root) = inner.front(); });
  changed("cycles and links outside", [&](tree_image& t) {
    last_child(t, inner[1]) = t.root;
    last_child(t, inner[2]) = top[0];
    t.nodes[leaves[5]].children[0] = -4;
    t.nodes[leaves[7]].children[0] = 999999;
    t.nodes[leaves[9]].key_count = 40;
    std::memset(t.nodes[leaves[11]].key_area, '7', KEY_AREA_SIZE);
  });
  // Links handed to parts that lead nowhere: the parent's keys due before
  // them still come out where the one-thread walk has them.
  changed("links to parts outside the file", [&](tree_image& t) {
    t.nodes[t.root].children[1] = 999999;
    t.nodes[t.root].children[2] = -5;
  });
  // Every slot of the top shares one node: walked again and again.
  changed("shared everywhere", [&](tree_image& t) {
    for (std::int32_t n : top) {
      for (std::int32_t& c : t.nodes[n].children) {
        if (c != NO_NODE) c = inner[3];
      }
    }
  });
  tree_case cut{"node file cut short", bytes_of(sound), sound.root};
  cut.nodes.resize(cut.nodes.size() - NODE_SIZE / 2);
  cases.push_back(cut);
  tree_case failing{"a read fails", bytes_of(sound), sound.root, leaves[leaves.size() / 2]};
  cases.push_back(failing);
  return cases;
}

// Where two texts part ("none" where they do not), not the whole text.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t i =
      static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
                               a.begin());
  return i == std::min(a.size(), b.size()) && a.size() == b.size()
             ? std::string("none")
             : std::to_string(i) + ": " + a.substr(i, 60) + " | " + b.substr(i, 60);
}

TEST(parallel_walk, shows_what_the_one_thread_walk_shows) {
  for (const tree_case& c : tree_cases()) {
    memory_source memory(header_bytes(c.root), c.nodes);
    failing_source source(memory, c.failing);
    for (bool once : {false, true}) {
      walk_run whole = walk(source, c.root, {once, SIZE_MAX, 1, {}});
      std::vector<std::size_t> budgets = {SIZE_MAX, 0, 777, 4096, 50000, whole.out.size() / 2,
                                          whole.out.size() - 1};
      for (std::size_t budget : budgets) {
        walk_run one = walk(source, c.root, {once, budget, 1, {}});
        for (unsigned jobs : {2u, 5u}) {
          for (std::uint32_t split : {0u, 1u, 2u, 3u}) {
            for (std::size_t limit : {std::size_t{0}, std::size_t{3000}}) {
              walk_run many = walk(source, c.root, {once, budget, jobs, {split, limit}});
              std::string what = std::string(c.name) + (once ? ", once" : "") + ", budget " +
                                 std::to_string(budget) + ", -j" + std::to_string(jobs) + ", split " +
                                 std::to_string(split) + ", limit " + std::to_string(limit);
              ASSERT_EQ(first_difference(many.out, one.out), "none") << what;
              ASSERT_EQ(first_difference(many.err, one.err), "none") << what;
              ASSERT_EQ(many.outcome, one.outcome) << what;
              if (one.outcome == walk_outcome::done) {
                ASSERT_EQ(many.nodes, one.nodes) << what;
                ASSERT_EQ(many.damage_count, one.damage_count) << what;
              }
            }
          }
        }
      }
    }
  }
}

// A command run in process with `jobs` threads, its output cut at `budget`.
walk_run command_run(tree_source& source, int (*command)(command_context&), command_options options, unsigned jobs,
                     std::size_t budget, const tree_case* other = nullptr) {
  output_sink out(-1, budget, 4096);
  output_sink err(-1, budget, 512);
  reporter report("btree-inspect", out, err);
  options.jobs = jobs;
  auto open_other = [other](const std::string&) -> opened_tree {
    return {std::make_unique<memory_source>(header_bytes(other->root), other->nodes), {}};
  };
  command_context c{report, source, options, open_other, {}};
  int status = command(c);
  out.flush();
  err.flush();
  return {out.captured(), err.captured(), static_cast<walk_outcome::kind_t>(status), 0, 0};
}

TEST(parallel_walk, commands_in_parts_show_what_one_thread_shows) {
  struct command_case {
    const char* name;
    int (*command)(command_context&);
    bool json;
    std::vector<std::string> args;
  };
  const command_case commands[] = {
      {"keys", run_keys, false, {}},       {"keys --json", run_keys, true, {}}, {"tree", run_tree, false, {}},
      {"find --all", run_find, false, {}}, {"check", run_check, false, {}},     {"stats", run_stats, false, {}},
      {"diff", run_diff, false, {"sound"}},  {"dot", run_dot, false, {}},     {"html", run_html, false, {}},
  };
  std::vector<tree_case> cases = tree_cases();
  for (const tree_case& c : cases) {
    memory_source memory(header_bytes(c.root), c.nodes);
    failing_source source(memory, c.failing);
    for (const command_case& k : commands) {
      command_options options;
      options.json = k.json;
      options.all = true;
      options.args = k.args;
      if (k.command == run_find) {
        // A key that stands in the tree, from its middle.
        btree_node n{};
        if (memory.read_node(c.root, n).kind == read_result::ok && shown_key_count(n) > 0) {
          options.args = {std::string(roll_number(n, 0))};
        } else {
          options.args = {"1"};
        }
      }
      // diff: each tree against the sound one.
      const tree_case* other = &cases.front();
      walk_run whole = command_run(source, k.command, options, 1, SIZE_MAX, other);
      for (std::size_t budget : {SIZE_MAX, std::size_t{777}, whole.out.size() / 2}) {
        walk_run one = command_run(source, k.command, options, 1, budget, other);
        for (unsigned jobs : {2u, 5u, 8u}) {
          walk_run many = command_run(source, k.command, options, jobs, budget, other);
          std::string what = std::string(c.name) + ", " + k.name + ", -j" + std::to_string(jobs) + ", budget " +
                             std::to_string(budget);
          ASSERT_EQ(first_difference(many.out, one.out), "none") << what;
          ASSERT_EQ(first_difference(many.err, one.err), "none") << what;
          ASSERT_EQ(many.outcome, one.outcome) << what;
        }
      }
    }
  }
}

TEST(parallel_walk, follow_once_leaves_the_same_nodes_reached) {
  for (const tree_case& c : tree_cases()) {
    memory_source source(header_bytes(c.root), c.nodes);
    output_sink out(-1), err(-1);
    reporter report("t", out, err);
    node_bitmap one, many;
    event_writer v1{&report}, v2{&report};
    EXPECT_EQ(traverse(source, c.root, v1, walk_options{true, &one}).kind,
              parallel_traverse(source, c.root, v2, report, walk_options{true, &many}, 4, {2, 0}).kind);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(c.nodes.size() / NODE_SIZE) + 1; ++i) {
      ASSERT_EQ(one.contains(i), many.contains(i)) << c.name << ": node " << i;
    }
  }
}

}  // namespace
