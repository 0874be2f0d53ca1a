// check, stats, keys, tree, diff, find --all and html by the scan of the file against the walk of the file:
// the same bytes on large trees with one fault each, on keys of every
// kind, and where the memory allowed is too small for the scan.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check_scan.h"
#include "command_line.h"
#include "command_context.h"
#include "command_options.h"
#include "commands.h"
#include "inspect_run.h"
#include "tree_source.h"

namespace {

btree_node& at(tree_image& t, std::int32_t i) { return t.nodes[static_cast<std::size_t>(i)]; }
bool is_leaf(const btree_node& n) { return n.children[0] == NO_NODE; }

// The first leaf of the walk; its parent and grandparent where asked.
std::int32_t first_leaf(tree_image& t, std::int32_t* parent = nullptr, std::int32_t* grandparent = nullptr) {
  std::int32_t i = t.root;
  while (!is_leaf(at(t, i))) {
    if (grandparent && parent) *grandparent = *parent;
    if (parent) *parent = i;
    i = at(t, i).children[0];
  }
  return i;
}

void swap_keys(btree_node& n, int a, int b) {
  std::string ka(roll_number(n, a)), kb(roll_number(n, b));
  set_roll_number(n, a, kb);
  set_roll_number(n, b, ka);
}

void write_image(const temp_dir& d, const tree_image& t) {
  std::string error;
  ASSERT_TRUE(write_tree(d.path(), t, error)) << error;
}

// Where two outputs first differ, as a line of each: the whole of two
// large outputs would make a diff too large to print.
std::string first_difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::size_t line = a.rfind('\n', at == 0 ? 0 : at - 1);
  line = line == std::string::npos ? 0 : line + 1;
  auto line_of = [line](const std::string& s) { return s.substr(line, s.find('\n', line) - line); };
  return "at byte " + std::to_string(at) + ": \"" + line_of(a) + "\" against \"" + line_of(b) + "\"";
}

// Runs `args` by the scan, by the scan with its summary in a temporary
// file (a --memory far below the summary, whose cache then holds a few
// blocks of it) and by the walk on each of `threads`, and expects the
// same standard output, standard error and status from all.
void expect_scan_equals_walk(const temp_dir& d, const std::vector<std::string>& args,
                             const std::vector<const char*>& threads = {"-j1", "-j3"}) {
  std::optional<run_result> first;
  for (const char* jobs : threads) {
    for (const char* memory : {"", "64K", "0"}) {
      std::vector<std::string> a = args;
      a.push_back(jobs);
      if (*memory) a.insert(a.end(), {"--memory", memory});
      run_result r = inspect(d, a);
      if (!first) {
        first = r;
        EXPECT_NE(r.out, "") << testing::PrintToString(a);
        continue;
      }
      EXPECT_EQ(first_difference(r.out, first->out), "") << testing::PrintToString(a);
      EXPECT_EQ(first_difference(r.err, first->err), "") << testing::PrintToString(a);
      EXPECT_EQ(r.status, first->status) << testing::PrintToString(a);
    }
  }
}

struct fault_case {
  const char* name;
  // Breaks the tree; may write the files itself (then returns true).
  std::function<bool(tree_image&, const temp_dir&)> fault;
  int status;  // check's
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

class scan_faults : public ::testing::TestWithParam<std::tuple<fault_case, bool>> {};

TEST_P(scan_faults, scan_and_walk_give_the_same_output) {
  const auto& [c, shuffle] = GetParam();
  tree_plan plan;
  plan.nodes = 20000;
  plan.seed = 5;
  plan.shuffle = shuffle;
  tree_image t = build_tree(plan);
  ASSERT_EQ(t.nodes.size(), 20000u);
  temp_dir dir;
  std::string key(roll_number(at(t, first_leaf(t)), 1));
  if (!c.fault(t, dir)) write_image(dir, t);
  run_result r = inspect(dir, {"check"});
  EXPECT_EQ(r.status, c.status) << r.out;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"check"},
           {"check", "--json"},
           {"check", "--order=bytes", "--max-problems", "3"},
           {"check", "--order=none", "--min-keys", "0"},
           {"stats"},
           {"keys"},
           {"keys", "--json"},
           {"tree"},
           {"tree", "--order=none"},
           {"diff", "."},
           {"diff", ".", "--json", "--order=bytes"},
           {"find", key, "--all"},
           {"find", key, "--all", "--json", "--order=numeric"},
           {"find", "0", "--all"},
           {"html", "--max-nodes", "2500"}}) {
    expect_scan_equals_walk(dir, args);
  }
}

INSTANTIATE_TEST_SUITE_P(
    large_trees, scan_faults,
    ::testing::Combine(
        ::testing::Values(
            fault_case{"sound", [](tree_image&, const temp_dir&) { return false; }, 0},
            fault_case{"swapped_keys_in_a_leaf",
                       [](tree_image& t, const temp_dir&) {
                         swap_keys(at(t, first_leaf(t)), 2, 3);
                         return false;
                       },
                       1},
            // Every leaf below the node lies outside the bounds its keys
            // now give: the scan kept only their first and last keys.
            fault_case{"swapped_keys_above_leaves",
                       [](tree_image& t, const temp_dir&) {
                         std::int32_t parent = NO_NODE;
                         first_leaf(t, &parent);
                         swap_keys(at(t, parent), 1, 4);
                         return false;
                       },
                       1},
            fault_case{"stale_child_link_in_a_leaf",
                       [](tree_image& t, const temp_dir&) {
                         std::int32_t parent = NO_NODE;
                         std::int32_t leaf = first_leaf(t, &parent);
                         at(t, leaf).children[0] = at(t, parent).children[2];
                         return false;
                       },
                       1},
            fault_case{"link_past_the_end",
                       [](tree_image& t, const temp_dir&) {
                         std::int32_t parent = NO_NODE;
                         first_leaf(t, &parent);
                         at(t, parent).children[1] = static_cast<std::int32_t>(t.nodes.size()) + 7;
                         return false;
                       },
                       1},
            fault_case{"cycle_to_the_grandparent",
                       [](tree_image& t, const temp_dir&) {
                         std::int32_t parent = NO_NODE, grandparent = NO_NODE;
                         first_leaf(t, &parent, &grandparent);
                         at(t, parent).children[3] = grandparent;
                         return false;
                       },
                       1},
            fault_case{"lost_root_after_a_root_split",
                       [](tree_image& t, const temp_dir& d) {
                         write_image(d, t);
                         d.write_header(at(t, t.root).children[0]);
                         return true;
                       },
                       1},
            fault_case{"last_node_cut_short",
                       [](tree_image& t, const temp_dir& d) {
                         write_image(d, t);
                         EXPECT_EQ(::truncate(d.file(NODE_FILE).c_str(),
                                              static_cast<off_t>(t.nodes.size() * NODE_SIZE - 100)),
                                   0);
                         return true;
                       },
                       1},
            fault_case{"a_key_without_its_nul_and_key_count_too_high",
                       [](tree_image& t, const temp_dir&) {
                         std::int32_t leaf = first_leaf(t);
                         btree_node& n = at(t, leaf);
                         std::memset(reinterpret_cast<char*>(&n) + roll_number_offset(n.key_count - 1), '7',
                                     NODE_SIZE - roll_number_offset(n.key_count - 1));
                         n.key_count += 30;
                         return false;
                       },
                       1},
            // A roll number that runs on past its field into the next
            // key's record: the walk reads it up to that record's NUL.
            fault_case{"a_key_running_into_the_next",
                       [](tree_image& t, const temp_dir&) {
                         btree_node& n = at(t, first_leaf(t));
                         std::memset(reinterpret_cast<char*>(&n) + roll_number_offset(1), '5',
                                     ROLL_NUMBER_FIELD_SIZE + 3);
                         return false;
                       },
                       1},
            // Zero-filled free space after the tree, and a leaf's stale
            // link into it.
            fault_case{"stale_link_into_free_space",
                       [](tree_image& t, const temp_dir&) {
                         auto free = static_cast<std::int32_t>(t.nodes.size());
                         t.nodes.resize(t.nodes.size() + 300, btree_node{});
                         at(t, first_leaf(t)).children[0] = free + 10;
                         return false;
                       },
                       1}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_shuffled" : "");
    });

// A sound tree's outline and page are drawn in parts on the threads, not
// by the walk: at every depth that cuts the tree into parts, every count
// of nodes that cuts a level, and every number of threads, the bytes are
// the walk's, also where the output cannot be written.
// The tool's own lines of standard error: a wrapper's (valgrind's
// "==PID==" lines, which a run ended by a signal gets for its threads
// still alive) left out.
std::string own_lines(const std::string& err) {
  std::string own;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    bool wrapper = std::getenv("BTREE_TEST_WRAPPER") && err.compare(at, 2, "==") == 0;
    if (!wrapper) own.append(err, at, end - at);
    at = end;
  }
  return own;
}

TEST(scan_pictures, a_sound_tree_drawn_in_parts_is_the_walk_drawing) {
  for (bool shuffle : {false, true}) {
    SCOPED_TRACE(shuffle ? "shuffled" : "in order");
    tree_plan plan;
    plan.nodes = 20000;
    plan.seed = 9;
    plan.shuffle = shuffle;
    tree_image t = build_tree(plan);
    temp_dir dir;
    write_image(dir, t);
    const std::vector<const char*> threads = {"-j1", "-j2", "-j8"};
    for (const char* depth : {"0", "1", "2", "3", "9"}) expect_scan_equals_walk(dir, {"tree", "--depth", depth}, threads);
    expect_scan_equals_walk(dir, {"tree"}, threads);
    // The root alone, a cut inside the first levels, a cut in the leaves
    // and the whole tree.
    for (const char* nodes : {"1", "3", "17", "300", "2500", "19999", "20000"}) {
      expect_scan_equals_walk(dir, {"html", "--max-nodes", nodes}, threads);
    }
    // A subtree's outline and page: the parts are cut below its root.
    std::string child = std::to_string(at(t, t.root).children[1]);
    expect_scan_equals_walk(dir, {"tree", "--root", child}, threads);
    expect_scan_equals_walk(dir, {"html", "--root", child}, threads);
    for (const char* memory : {"", "0"}) {
      std::vector<std::string> args = {"tree", "-j8"};
      if (*memory) args.insert(args.end(), {"--memory", memory});
      run_options full;
      full.args = args;
      full.stdout_path = "/dev/full";
      run_result r = run_program(INSPECT, dir.path(), full);
      EXPECT_EQ(r.status, 2) << memory;
      EXPECT_EQ(r.err, "btree-inspect: cannot write standard output: No space left on device\n") << memory;
      run_options closed;
      closed.args = args;
      closed.close_stdout_early = true;
      r = run_program(INSPECT, dir.path(), closed);
      EXPECT_EQ(r.signal, SIGPIPE) << memory << r.err;
      EXPECT_EQ(own_lines(r.err), "") << memory;
    }
  }
}

// A tree of `keys` inserted in `order`, with the two keys of its first
// leaf swapped where `swap`.
void write_keys(const temp_dir& d, const std::vector<std::string>& keys, insert_order order, bool swap) {
  tree_image t;
  std::string error;
  ASSERT_TRUE(build_tree_from_keys(keys, order, false, t, error)) << error;
  if (swap) swap_keys(at(t, first_leaf(t)), 1, 2);
  write_image(d, t);
}

struct key_case {
  const char* name;
  std::function<std::vector<std::string>()> keys;
  insert_order order;
};

void PrintTo(const key_case& c, std::ostream* os) { *os << c.name; }

class scan_keys : public ::testing::TestWithParam<key_case> {};

TEST_P(scan_keys, scan_and_walk_agree) {
  const key_case& c = GetParam();
  std::vector<std::string> keys = c.keys();
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "two keys swapped" : "as inserted");
    temp_dir dir;
    write_keys(dir, keys, c.order, swap);
    for (const char* order : {"--order=auto", "--order=bytes", "--order=numeric"}) {
      expect_scan_equals_walk(dir, {"check", order, "--max-problems", "20"}, {"-j3"});
      expect_scan_equals_walk(dir, {"tree", order}, {"-j3"});
      expect_scan_equals_walk(dir, {"find", keys[keys.size() / 3], "--all", order}, {"-j3"});
      expect_scan_equals_walk(dir, {"html", order}, {"-j3"});
    }
    expect_scan_equals_walk(dir, {"keys"}, {"-j3"});
    expect_scan_equals_walk(dir, {"keys", "--json"}, {"-j3"});
  }
}

// diff of two trees of the kind, each without some of the other's keys:
// where both are sound their keys are merged by key range from the
// summaries; the lines, counts and shapes are those of the walks', and so
// where the tree here has two keys swapped.
TEST_P(scan_keys, diff_by_key_range_and_by_the_walks_agree) {
  const key_case& c = GetParam();
  std::vector<std::string> keys = c.keys(), here, there;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i % 4 != 1) here.push_back(keys[i]);
    if (i % 5 != 2 && i % 400 > 20) there.push_back(keys[i]);
  }
  temp_dir other;
  write_keys(other, there, c.order, false);
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "two keys swapped here" : "as inserted");
    temp_dir dir;
    write_keys(dir, here, c.order, swap);
    for (const char* order : {"--order=auto", "--order=bytes", "--order=numeric"}) {
      expect_scan_equals_walk(dir, {"diff", other.path(), order}, {"-j1", "-j3"});
      expect_scan_equals_walk(dir, {"diff", other.path(), "--json", order}, {"-j3"});
    }
    expect_scan_equals_walk(dir, {"diff", other.path(), "--keys-only"}, {"-j8"});
    expect_scan_equals_walk(other, {"diff", dir.path(), "--json", "--keys-only"}, {"-j2"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    kinds, scan_keys,
    ::testing::Values(
        key_case{"digits_of_different_lengths_in_byte_order",
                 [] {
                   std::vector<std::string> k;
                   for (int i = 1; i <= 3000; ++i) k.push_back(std::to_string(i));
                   return k;
                 },
                 insert_order::bytes},
        key_case{"digits_of_different_lengths_in_numeric_order",
                 [] {
                   std::vector<std::string> k;
                   for (int i = 1; i <= 3000; ++i) k.push_back(std::to_string(i));
                   return k;
                 },
                 insert_order::numeric},
        // Leading zeros: "007" and "7" are one number, not one byte string.
        key_case{"numbers_with_leading_zeros",
                 [] {
                   std::vector<std::string> k;
                   for (int i = 1; i <= 600; ++i) {
                     k.push_back(std::string(static_cast<std::size_t>(i % 4), '0') + std::to_string(i));
                   }
                   return k;
                 },
                 insert_order::bytes},
        key_case{"words",
                 [] {
                   std::vector<std::string> k;
                   for (int i = 0; i < 1500; ++i) k.push_back("k" + std::to_string(i * 7919 % 1500) + (i % 3 ? "x" : ""));
                   return k;
                 },
                 insert_order::bytes},
        key_case{"numbers_of_41_to_61_digits",
                 [] {
                   std::vector<std::string> k;
                   for (int i = 0; i < 800; ++i) {
                     k.push_back(std::string(35 + static_cast<std::size_t>(i % 21), '1') + std::to_string(100000 + i));
                   }
                   return k;
                 },
                 insert_order::bytes}),
    [](const auto& info) { return std::string(info.param.name); });

// check in process, with standard error a terminal or not.
in_process_run check_in_process(const temp_dir& d, std::optional<std::uint64_t> memory, bool error_terminal,
                                 unsigned jobs = 2) {
  tree_dir dir{-1};
  EXPECT_TRUE(open_tree_dir(d.path().c_str(), dir));
  in_process_run r{};
  {
    held_source source(dir);
    command_options options;
    options.memory = memory;
    options.jobs = jobs;
    r = run_in_process(run_check, source, options, error_terminal);
  }
  ::close(dir.fd);
  return r;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(scan_memory, a_scan_that_would_not_fit_keeps_its_summary_in_a_file_and_says_so_to_a_person) {
  temp_dir dir, spill_dir;
  tree_plan plan;
  plan.nodes = 3000;
  write_image(dir, build_tree(plan));
  scoped_tmpdir tmp(spill_dir.path());
  in_process_run scanned = check_in_process(dir, std::nullopt, true);
  EXPECT_EQ(scanned.status, 0);
  EXPECT_EQ(scanned.err, "");  // the default fits: no note
  in_process_run small = check_in_process(dir, 1024, true);
  EXPECT_EQ(small.out, scanned.out);
  EXPECT_EQ(small.status, scanned.status);
  // One line: what the scan would need, at least its summary of 3000
  // nodes, more than the memory allowed, and where the summary went.
  EXPECT_EQ(small.err.rfind("btree-inspect: the scan would need ", 0), 0u) << small.err;
  EXPECT_NE(small.err.find(" MiB, more than --memory 1K: keeping its summary in a temporary file in " +
                           spill_dir.path() + "\n"),
            std::string::npos)
      << small.err;
  EXPECT_EQ(std::count(small.err.begin(), small.err.end(), '\n'), 1);
  // For a script (standard error not a terminal) nothing: the messages
  // are the walk's, whichever way check ran.
  in_process_run piped = check_in_process(dir, 1024, false);
  EXPECT_EQ(piped.out, scanned.out);
  EXPECT_EQ(piped.err, "");
  // --memory 0 asks for the walk: nothing to say.
  EXPECT_EQ(check_in_process(dir, 0, true).err, "");
  // Nothing is left of the summary's file.
  EXPECT_EQ(entries(spill_dir.path()), std::vector<std::string>{});

  // The same from the tool, stats too: the note on a terminal only.
  for (const char* command : {"check", "stats"}) {
    run_result fits = inspect(dir, {command});
    run_result tiny = inspect(dir, {command, "--memory", "1K"});
    EXPECT_EQ(tiny.out, fits.out) << command;
    EXPECT_EQ(tiny.err, "") << command;
    EXPECT_EQ(tiny.status, fits.status) << command;
    std::string terminal = terminal_stderr(INSPECT, dir, {command, "--memory=2K", "--no-progress"});
    EXPECT_NE(terminal.find("btree-inspect: the scan would need "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("more than --memory 2K: keeping its summary in a temporary file"), std::string::npos)
        << terminal;
    EXPECT_EQ(terminal_stderr(INSPECT, dir, {command, "--no-progress"}), "") << command;
    EXPECT_EQ(entries(spill_dir.path()), std::vector<std::string>{}) << command;
  }
}

TEST(scan_memory, without_a_place_for_the_summary_the_walk_does_it) {
  temp_dir dir;
  tree_plan plan;
  plan.nodes = 3000;
  tree_image t = build_tree(plan);
  swap_keys(at(t, first_leaf(t)), 0, 1);
  write_image(dir, t);
  in_process_run scanned = check_in_process(dir, std::nullopt, true);
  EXPECT_EQ(scanned.status, 1);
  for (const std::string& place : {dir.path() + "/missing", dir.file(NODE_FILE)}) {
    scoped_tmpdir tmp(place);
    in_process_run small = check_in_process(dir, 1024, true);
    EXPECT_EQ(small.out, scanned.out) << place;
    EXPECT_EQ(small.status, 1) << place;
    EXPECT_NE(small.err.find(" MiB, more than --memory 1K: walking the tree instead\n"), std::string::npos)
        << small.err;
    EXPECT_EQ(check_in_process(dir, 1024, false).err, "") << place;
  }
}

// The scan goes over to the file at whatever point its summary passes the
// memory: early, with one chunk's block to move, or late, with most. The
// same output at every point, the note where it went over and not where
// it did not.
TEST(scan_memory, the_summary_goes_to_the_file_at_any_point_of_the_scan) {
  temp_dir dir, spill_dir;
  tree_plan plan;
  plan.nodes = 6000;
  plan.seed = 11;
  plan.shuffle = true;
  tree_image t = build_tree(plan);
  std::int32_t parent = NO_NODE;
  first_leaf(t, &parent);
  swap_keys(at(t, parent), 0, 2);
  write_image(dir, t);
  scoped_tmpdir tmp(spill_dir.path());
  for (unsigned jobs : {1u, 3u}) {
    in_process_run walked = check_in_process(dir, 0, true, jobs);
    ASSERT_EQ(walked.status, 1);
    bool spilled = false, kept = false;
    for (std::uint64_t memory = 1 << 10; memory <= std::uint64_t{16} << 20; memory += memory / 3) {
      SCOPED_TRACE("--memory " + std::to_string(memory) + " -j" + std::to_string(jobs));
      in_process_run r = check_in_process(dir, memory, true, jobs);
      EXPECT_EQ(first_difference(r.out, walked.out), "");
      EXPECT_EQ(r.status, walked.status);
      bool note = r.err.find("keeping its summary in a temporary file") != std::string::npos;
      EXPECT_TRUE(note || r.err.empty()) << r.err;
      spilled = spilled || note;
      kept = kept || !note;
    }
    EXPECT_TRUE(spilled);
    EXPECT_TRUE(kept);
  }
  EXPECT_EQ(entries(spill_dir.path()), std::vector<std::string>{});
}

// A file that grew after its scan: the nodes past the summary are read
// from the file, as the walk would read them.
TEST(scan_summary, a_node_past_the_summary_is_read_from_the_file) {
  auto bytes = [](const std::vector<btree_node>& nodes) {
    return std::string(reinterpret_cast<const char*>(nodes.data()), nodes.size() * NODE_SIZE);
  };
  std::vector<btree_node> nodes = {make_node({{"50"}, slots({1, 3}), {}}), make_node({{"10"}, {}, {}}),
                                   make_node({{"90"}, {}, {}})};
  btree_header header{};
  std::string header_bytes(reinterpret_cast<const char*>(&header), HEADER_SIZE);
  memory_source before(header_bytes, bytes(nodes));
  nodes.push_back(make_node({{"70"}, {}, {}}));
  memory_source after(header_bytes, bytes(nodes));

  output_sink out(-1), err(-1);
  reporter report("btree-inspect", out, err);
  command_options options;
  options.min_keys = 0;
  command_context scanning{report, before, options, {}, {}};
  std::unique_ptr<file_summary> summary = scan_file(scanning, scan_rules{true, true, key_order::automatic, 0, 0},
                                                    static_cast<std::int64_t>(3 * NODE_SIZE));
  ASSERT_NE(summary, nullptr);
  ASSERT_EQ(summary->nodes(), 3);
  command_context walking{report, after, options, {}, {}};
  summary_source source(*summary, after);
  checker check(options);
  std::optional<read_result> failure;
  walk_outcome outcome = walk_summary(walking, source, *summary, 0, check, failure);
  EXPECT_EQ(outcome.kind, walk_outcome::done);
  EXPECT_FALSE(failure.has_value());
  summary_links_source links(*summary);
  read_result failed;
  std::optional<check_result> r =
      check.finish(checker::sources{source, links, after}, 0, summary->file_size(), true, failed);
  ASSERT_TRUE(r.has_value());
  // Nodes 0, 1 and 3, read from the file as it is now; node 2 not reached.
  EXPECT_EQ(r->nodes_reached, 3u);
  EXPECT_EQ(r->keys_reached, 3u);
  EXPECT_EQ(r->unreached.count, 1);
  EXPECT_EQ(r->total, 0u);
}

TEST(scan_memory, sizes_on_the_command_line) {
  const struct {
    const char* value;
    std::optional<std::uint64_t> bytes;  // none: refused
  } cases[] = {
      {"0", 0},
      {"1000", 1000},
      {"1K", 1024},
      {"1k", 1024},
      {"512M", std::uint64_t{512} << 20},
      {"4G", std::uint64_t{4} << 30},
      {"2T", std::uint64_t{2} << 40},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-1", std::nullopt},
      {"1.5G", std::nullopt},
      {"4GB", std::nullopt},
      {"12X", std::nullopt},
      {" 4G", std::nullopt},
      {"99999999999T", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string option = std::string("--memory=") + c.value;
    const char* argv[] = {"btree-inspect", "check", option.c_str()};
    parsed_command_line p = parse_command_line(3, const_cast<char**>(argv));
    if (c.bytes) {
      EXPECT_EQ(p.kind, parsed_command_line::run) << c.value << ": " << p.error;
      EXPECT_EQ(p.options.memory, c.bytes) << c.value;
      EXPECT_EQ(size_text(*c.bytes), std::string(c.value[0] && c.value[1] == 'k' ? "1K" : c.value)) << c.value;
    } else {
      EXPECT_EQ(p.kind, parsed_command_line::usage_error) << c.value;
      EXPECT_EQ(p.error, std::string("option --memory: bad value '") + c.value +
                             "' (a size: bytes, or with K, M, G or T)");
    }
  }
  const char* dump[] = {"btree-inspect", "dump", "--memory=1G"};
  parsed_command_line p = parse_command_line(3, const_cast<char**>(dump));
  EXPECT_EQ(p.error, "option --memory is not for dump");
}

}  // namespace
