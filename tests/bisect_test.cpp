// bisect end to end, against the test's own student program
// (bisect_student.cpp) with its faults switched on one at a time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "bisect_reference.h"
#include "inspect_run.h"

extern char** environ;

namespace {

const std::string STUDENT = STUDENT_PATH;

// Random operations: `grow` inserts, deletes only up to line 700, then
// inserts and deletes at random for the rest, about 100 keys kept. The
// tree never empties and never grows back to the height it had, so a
// tree once wrong stays wrong, as a binary search takes it to: the
// deletes that shrink it are where the deletion faults show. Numeric
// keys are digits of 1 to 7 digits, some with leading zeros (equal by
// value); byte keys mix such digits with other bytes.
std::vector<std::string> random_ops(std::uint64_t seed, bool numeric, std::size_t lines, std::size_t grow = 400) {
  std::mt19937_64 random(seed);
  auto below = [&](std::uint64_t n) { return static_cast<std::size_t>(random() % n); };
  std::vector<std::string> keys, out;
  std::set<std::string> present;  // by value where numeric
  auto value_of = [&](const std::string& k) {
    if (!numeric) return k;
    std::size_t nz = k.find_first_not_of('0');
    return nz == std::string::npos ? std::string("0") : k.substr(nz);
  };
  auto new_key = [&] {
    for (;;) {
      std::string k;
      if (numeric || below(2) == 0) {
        std::uint64_t limit = 1;
        for (std::size_t d = below(7) + 1; d > 0; --d) limit *= 10;
        k = std::to_string(random() % limit);
        if (below(10) == 0) k.insert(0, "0");
      } else {
        static const std::string ALPHABET = "abcXYZ-_ 0123";
        std::size_t n = below(8) + 1;
        for (std::size_t i = 0; i < n; ++i) k += ALPHABET[below(ALPHABET.size())];
        if (k.rfind('+', 0) == 0 || k.rfind('-', 0) == 0) k.insert(0, "k");  // a sign would be the operation's
      }
      if (!present.count(value_of(k))) return k;
    }
  };
  while (out.size() < lines) {
    double p = out.size() < grow ? 0 : out.size() < 700 ? 1 : keys.size() > 100 ? 0.6 : 0.4;
    if (!keys.empty() && std::uniform_real_distribution<double>(0, 1)(random) < p) {
      std::size_t i = below(keys.size());
      std::string k = keys[i];
      keys[i] = keys.back();
      keys.pop_back();
      present.erase(value_of(k));
      out.push_back("-" + k);
    } else {
      std::string k = new_key();
      keys.push_back(k);
      present.insert(value_of(k));
      out.push_back("+" + k);
    }
  }
  return out;
}

void write_ops(const temp_dir& d, const std::vector<std::string>& ops, const std::string& name = "ops.txt") {
  std::string text;
  for (const std::string& l : ops) text += l + "\n";
  d.write_file(name, text);
}

// bisect run in `work`, its directories made in `tmp`.
run_result bisect(const temp_dir& work, const temp_dir& tmp, const std::vector<std::string>& args) {
  run_options o;
  o.args = {"bisect"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.env = {"TMPDIR=" + tmp.path()};
  return run_program(INSPECT, work.path(), o);
}

std::vector<std::string> student(const std::string& fault, bool numeric, bool from_file = true) {
  std::vector<std::string> c{STUDENT};
  if (!fault.empty()) c.push_back("--fault=" + fault);
  if (numeric) c.push_back("--order=numeric");
  if (from_file) c.push_back("{}");
  return c;
}

std::vector<std::string> bisect_args(bool numeric, std::vector<std::string> options,
                                     const std::vector<std::string>& command) {
  options.insert(options.begin(), {"--ops", "ops.txt"});
  if (numeric) options.push_back("--order=numeric");
  options.push_back("--");
  options.insert(options.end(), command.begin(), command.end());
  return options;
}

std::string text_of(const json_view& j, const std::string& path) {
  auto it = j.find(path);
  return it == j.end() || it->second == "null" ? std::string() : decode_key(it->second);
}

std::vector<std::string> log_of(const json_view& j) {
  std::vector<std::string> log;
  std::size_t n = std::stoul(j.at("log.size"));
  for (std::size_t i = 0; i < n; ++i) log.push_back(text_of(j, "log." + std::to_string(i)));
  return log;
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& l : lines) {
    if (l.find(wanted) != std::string::npos) return true;
  }
  return false;
}

// The textbook tree of a prefix, asked for in any order (each built on
// from a prefix built before), is the one built afresh from the empty tree.
TEST(bisect, a_prefix_built_on_from_another_is_the_one_built_afresh) {
  for (bool numeric : {false, true}) {
    std::vector<std::string> lines = random_ops(3, numeric, 1500);
    insert_order order = numeric ? insert_order::numeric : insert_order::bytes;
    textbook_prefixes prefixes;
    std::string error;
    ASSERT_TRUE(prefixes.load(lines, order, error)) << error;
    auto image_of = [](const key_tree& t) {
      tree_image image;
      t.survivors(image, nullptr);
      std::string bytes(reinterpret_cast<const char*>(image.nodes.data()), image.nodes.size() * sizeof(btree_node));
      return std::to_string(image.root) + ":" + bytes;
    };
    // A binary search's order, then one far back, then forgetting below.
    for (std::size_t k : {1500, 750, 1125, 937, 1031, 1032, 1, 0, 400, 401}) {
      SCOPED_TRACE(k);
      key_tree fresh = prefixes.empty();
      for (std::size_t i = 1; i <= k; ++i) prefixes.apply(fresh, i);
      EXPECT_EQ(image_of(prefixes.at(k)), image_of(fresh));
      if (k == 1031) prefixes.forget_below(1031);
    }
  }
}

using fault_case = std::tuple<const char*, bool>;  // the fault, numeric order

class bisect_faults : public ::testing::TestWithParam<fault_case> {};

// The operation found is the one where the student's fault first changed
// what it did (it says so in the log of that run), and the one a linear
// scan finds, in about log2(N) + 2 runs; nothing is left in $TMPDIR.
TEST_P(bisect_faults, finds_the_operation_a_linear_scan_finds) {
  auto [fault, numeric] = GetParam();
  temp_dir work, tmp;
  const std::size_t N = 2500;
  write_ops(work, random_ops(1, numeric, N));
  run_result r = bisect(work, tmp, bisect_args(numeric, {"--json"}, student(fault, numeric)));
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  json_view j = parse_json(work, r.out, false);
  EXPECT_EQ(j.at("went_wrong"), "true");
  EXPECT_EQ(j.at("exact"), "false");
  std::string line = j.at("line");
  EXPECT_TRUE(has_line(log_of(j), std::string("fault ") + fault + " first taken at operation " + line)) << r.out;
  EXPECT_LE(std::stoul(j.at("runs")), static_cast<std::size_t>(std::ceil(std::log2(N))) + 2);
  EXPECT_TRUE(dir_entries(tmp.path()).empty());

  run_result linear = bisect(work, tmp, bisect_args(numeric, {"--json", "--linear"}, student(fault, numeric)));
  ASSERT_EQ(linear.status, 1) << linear.out << linear.err;
  json_view l = parse_json(work, linear.out, false);
  EXPECT_EQ(l.at("line"), line);
  EXPECT_EQ(l.at("runs"), line);
  EXPECT_EQ(l.at("exact"), "true");
  EXPECT_TRUE(dir_entries(tmp.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    each_fault, bisect_faults,
    ::testing::Combine(::testing::Values("stale_separator_left", "stale_separator_right", "no_fixup", "root_not_shrunk",
                                         "key_count_kept", "median_in_both", "header_not_updated", "child_not_moved"),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<fault_case>& info) {
      return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_numeric" : "_bytes");
    });

// The fault-free student, and one that leaves freed nodes in its file
// (node numbers and unreached nodes are not what is compared), give exit 0
// after the one run on the whole file.
TEST(bisect, a_right_program_gives_exit_0_after_one_run) {
  for (bool numeric : {false, true}) {
    temp_dir work, tmp;
    std::vector<std::string> ops = random_ops(2, numeric, 2000);
    write_ops(work, ops);
    for (const char* fault : {"", "keep_freed"}) {
      SCOPED_TRACE(std::string(fault) + (numeric ? " numeric" : " bytes"));
      run_result r = bisect(work, tmp, bisect_args(numeric, {}, student(fault, numeric)));
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "the tree after all 2000 operations is the textbook tree");
      EXPECT_NE(r.out.find("1 run of the program"), std::string::npos) << r.out;
      EXPECT_TRUE(dir_entries(tmp.path()).empty());
    }
    // keep_freed does leave more nodes in its file than the tree holds.
    temp_dir plain, freed;
    for (const temp_dir* d : {&plain, &freed}) {
      run_options o;
      o.args = {"--fault=" + std::string(d == &freed ? "keep_freed" : "none"), work.file("ops.txt")};
      if (numeric) o.args.push_back("--order=numeric");
      ASSERT_EQ(run_program(STUDENT, d->path(), o).status, 0);
    }
    EXPECT_GT(freed.read_file("stu.bin").size(), plain.read_file("stu.bin").size());
  }
}

// The first line and the order note of a text report.
struct report_lines {
  std::string first, note;
};
report_lines report_of(const run_result& r) {
  report_lines got;
  for (const std::string& l : lines_of(r.out)) {
    if (got.first.empty()) got.first = l;
    if (l.rfind("note: keys compared", 0) == 0) got.note = l;
  }
  return got;
}

// --order=auto over numbers of different lengths, where byte and numeric
// order part: the order is the one the program's first tree that fits only
// one follows, so that a right program is right in either order, and a
// wrong one is found at the operation its own order finds, where its run
// on the whole file fails too; the report says which order it took and
// after which run's tree. Numbers of one length, or keys that are not all
// numbers, are compared as bytes, as before, without a note.
TEST(bisect, auto_takes_the_order_the_programs_tree_follows) {
  const std::size_t N = 1500;
  std::vector<std::string> mixed = random_ops(3, true, N);
  std::vector<std::string> one_length;
  for (int i = 0; i < 300; ++i) one_length.push_back("+" + std::to_string(1000 + (i * 7919) % 9000));
  // Inserts of 1 to 200, then deletes of 1 to 99: the last tree's keys are
  // all of three digits and fit both orders, but the textbook's trees of
  // the two orders are not the same tree.
  std::vector<std::string> both_fit_at_the_end;
  for (int i = 1; i <= 200; ++i) both_fit_at_the_end.push_back("+" + std::to_string(i));
  for (int i = 1; i <= 99; ++i) both_fit_at_the_end.push_back("-" + std::to_string(i));
  const std::string matched_bytes = "note: keys compared as byte strings: the program's tree after 299 operations is "
                                    "the textbook's tree as byte strings only; --order=numeric compares them as numbers";
  const std::string matched_numbers = "note: keys compared as numbers: the program's tree after 299 operations is the "
                                      "textbook's tree as numbers only; --order=bytes compares them as byte strings";
  const std::string as_numbers = "note: keys compared as numbers, the order the program's tree after ";
  const std::string as_bytes = "note: keys compared as byte strings, the order the program's tree after ";
  const std::string to_bytes = " operations follows; --order=bytes compares them as byte strings";
  const std::string to_numbers = " operations follows; --order=numeric compares them as numbers";
  const struct {  // NOLINT(clang-analyzer-optin.performance.Padding): read as a table
    const char* name;
    std::vector<std::string> ops;
    bool numeric_program;
    const char* fault;
    std::vector<std::string> options;
    int status;
    std::string note_start, note_end;  // the run that decided lies between
  } cases[] = {
      {"numbers_right", mixed, true, "", {}, 0, as_numbers + std::to_string(N), to_bytes},
      {"bytes_right", mixed, false, "", {}, 0, as_bytes + std::to_string(N), to_numbers},
      {"numbers_wrong", mixed, true, "median_in_both", {}, 1, as_numbers, to_bytes},
      {"bytes_wrong", mixed, false, "stale_separator_left", {}, 1, as_bytes, to_numbers},
      {"numbers_wrong_linear", mixed, true, "median_in_both", {"--linear"}, 1, as_numbers, to_bytes},
      {"bytes_wrong_linear", mixed, false, "median_in_both", {"--linear"}, 1, as_bytes, to_numbers},
      {"whole_run_fails", mixed, true, "exit_at=1400", {}, 1, as_numbers, to_bytes},
      {"one_length", one_length, true, "", {}, 0, "", ""},
      {"bytes_right_both_fit_at_the_end", both_fit_at_the_end, false, "", {}, 0, matched_bytes, ""},
      {"numbers_right_both_fit_at_the_end", both_fit_at_the_end, true, "", {}, 0, matched_numbers, ""},
      {"bytes_right_both_fit_at_the_end_linear", both_fit_at_the_end, false, "", {"--linear"}, 0, as_bytes, to_numbers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir work, tmp;
    write_ops(work, c.ops);
    run_result r = bisect(work, tmp, bisect_args(false, c.options, student(c.fault, c.numeric_program)));
    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    report_lines got = report_of(r);
    EXPECT_EQ(got.note.substr(0, c.note_start.size()), c.note_start) << r.out;
    EXPECT_GE(got.note.size(), c.note_start.size() + c.note_end.size()) << r.out;
    EXPECT_EQ(got.note.substr(got.note.size() - std::min(got.note.size(), c.note_end.size())), c.note_end) << r.out;
    EXPECT_TRUE(dir_entries(tmp.path()).empty());
    if (c.status == 0) {
      EXPECT_EQ(got.first, "the tree after all " + std::to_string(c.ops.size()) + " operations is the textbook tree");
      continue;
    }
    // The operation the order the program follows finds, given.
    std::vector<std::string> options = c.options;
    options.push_back(c.numeric_program ? "--order=numeric" : "--order=bytes");
    run_result forced = bisect(work, tmp, bisect_args(false, options, student(c.fault, c.numeric_program)));
    ASSERT_EQ(forced.status, 1) << forced.out << forced.err;
    EXPECT_EQ(got.first, report_of(forced).first) << r.out;
    EXPECT_EQ(report_of(forced).note, "");
  }

  // 7 and 07 are one number: as numbers the file cannot run, so the keys
  // are compared as byte strings, and the note says why.
  temp_dir work, tmp;
  std::vector<std::string> seven;
  for (int i = 1; i <= 30; ++i) seven.push_back("+" + std::to_string(i));
  seven.push_back("+07");
  write_ops(work, seven);
  run_result r = bisect(work, tmp, bisect_args(false, {}, student("", false)));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(report_of(r).note,
            "note: keys compared as byte strings: as numbers, line 31: roll number 07 is already in the tree as 7");
}

// A program that fails is a finding: its operation, how it failed and the
// end of its log.
TEST(bisect, a_failing_run_is_reported_with_its_log) {
  struct failing {
    const char* fault;
    std::vector<std::string> options;
    const char* failure;
    const char* log;
  };
  const failing cases[] = {
      {"crash_at=30", {}, "was killed by signal 6 (Aborted)", "about to crash at operation 30"},
      {"exit_at=30", {}, "exited with status 4", "giving up at operation 30"},
      {"nothing_at=30", {}, "left no btree.bin in its working directory", "30 operations"},
      // A run that sleeps for ever against a timeout of one second.
      {"hang_at=30", {"--timeout", "1"}, "ran past the timeout of 1.000 s and was killed", "30 operations"},
  };
  temp_dir work, tmp;
  std::vector<std::string> ops;
  for (int i = 1; i <= 50; ++i) ops.push_back("+" + std::to_string(i * 7919 % 1000));
  write_ops(work, ops);
  for (const failing& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<std::string> options = c.options;
    options.push_back("--json");
    run_result r = bisect(work, tmp, bisect_args(false, options, student(c.fault, false)));
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    json_view j = parse_json(work, r.out, false);
    EXPECT_EQ(j.at("line"), "30");
    EXPECT_EQ(text_of(j, "operation"), ops[29]);
    EXPECT_EQ(text_of(j, "run_failure"), c.failure);
    std::vector<std::string> log = log_of(j);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.log);
    EXPECT_EQ(j.at("check"), "null");
    EXPECT_TRUE(dir_entries(tmp.path()).empty());
  }
}

// The operations reach the program on its standard input and where an
// argument is exactly {}; "x{}" stays as it is.
TEST(bisect, operations_reach_the_program_on_stdin_and_for_braces) {
  temp_dir work, tmp;
  write_ops(work, random_ops(1, false, 2500));
  std::string lines[2];
  for (bool from_file : {true, false}) {
    run_result r = bisect(work, tmp, bisect_args(false, {"--json"}, student("stale_separator_right", false, from_file)));
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    json_view j = parse_json(work, r.out, false);
    lines[from_file] = j.at("line");
    EXPECT_TRUE(has_line(log_of(j), lines[from_file] + " operations")) << r.out;  // the prefix, read whole
  }
  EXPECT_EQ(lines[0], lines[1]);
  run_result r = bisect(work, tmp, bisect_args(false, {"--json"}, {STUDENT, "x{}"}));
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  json_view j = parse_json(work, r.out, false);
  EXPECT_EQ(j.at("line"), "1");
  EXPECT_EQ(text_of(j, "run_failure"), "exited with status 2");
  EXPECT_EQ(log_of(j).back(), "cannot open x{}");
}

// The text report: the operation, the textbook's steps for it, check and
// diff of the program's tree, the runs; --keep leaves every run's directory.
TEST(bisect, the_text_report_shows_the_operation_check_and_diff) {
  temp_dir work, tmp;
  write_ops(work, random_ops(1, true, 2500));
  run_result r =
      bisect(work, tmp, bisect_args(true, {"--keep"}, student("stale_separator_right", true)));
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  std::vector<std::string> out = lines_of(r.out);
  ASSERT_GT(out.size(), 8u) << r.out;
  std::string first = out[0];
  ASSERT_EQ(first.rfind("first wrong operation: line ", 0), 0u) << r.out;
  std::string line = first.substr(28, first.find(':', 28) - 28);
  EXPECT_EQ(out[1], "the textbook's steps for it:");
  EXPECT_TRUE(has_line(out, "from the right sibling through node")) << r.out;
  EXPECT_TRUE(has_line(out, "check of the program's tree:")) << r.out;
  EXPECT_TRUE(has_line(out, "is a duplicate of")) << r.out;
  EXPECT_TRUE(has_line(out, "diff of the program's tree (here) against the textbook's (there):")) << r.out;
  EXPECT_TRUE(has_line(out, "  first difference: node ")) << r.out;
  EXPECT_TRUE(has_line(out, "note: found by a binary search")) << r.out;
  // Kept: one workspace, a directory and a log per run, the tree of the
  // run reported on.
  std::vector<std::string> spaces = dir_entries(tmp.path());
  ASSERT_EQ(spaces.size(), 1u);
  std::string space = tmp.path() + "/" + spaces[0];
  EXPECT_TRUE(has_line(out, "runs kept in " + space)) << r.out;
  std::vector<std::string> run_dir = dir_entries(space + "/run-" + line);
  EXPECT_EQ(run_dir, (std::vector<std::string>{"btree.bin", "ops.txt", "stu.bin"}));
  std::ifstream kept_ops(space + "/run-" + line + "/ops.txt");
  std::size_t kept_lines = 0;
  for (std::string l; std::getline(kept_ops, l);) ++kept_lines;
  EXPECT_EQ(kept_lines, std::stoul(line));
}

// Trouble of our own is exit 2 and nothing run: a wrong line in the
// operations file (as mktree --ops would refuse it), a command that
// cannot be run, options wrong.
TEST(bisect, trouble_of_our_own_is_exit_2) {
  struct trouble {
    std::vector<std::string> ops;
    std::vector<std::string> args;
    const char* message;
  };
  const trouble cases[] = {
      {{"+5", "+7", "+05"}, {"--ops", "ops.txt", "--order=numeric", "--", STUDENT}, "ops.txt: line 3: roll number 05 is already in the tree as 5"},
      {{"+5", "-6"}, {"--ops", "ops.txt", "--", STUDENT}, "ops.txt: line 2: roll number 6 is not in the tree"},
      {{"+5", "+x"}, {"--ops", "ops.txt", "--order=numeric", "--", STUDENT}, "ops.txt: line 2: roll number x is not a decimal number"},
      {{"+5"}, {"--ops", "missing.txt", "--", STUDENT}, "cannot open missing.txt: No such file or directory"},
      {{"+5"}, {"--", STUDENT}, "bisect needs --ops FILE"},
      {{"+5"}, {"--ops", "ops.txt", "--", "./no-such-program"}, "cannot run ./no-such-program: No such file or directory"},
      {{"+5"}, {"--ops", "ops.txt", "--", "/"}, "cannot run /: Permission denied"},
      {{"+5"}, {"--ops", "ops.txt", "--timeout", "0", "--", STUDENT}, "option --timeout: bad value '0'"},
      {{"+5"}, {"--ops", "ops.txt"}, "bisect needs --ops FILE -- COMMAND [ARG...]"},
  };
  for (const trouble& c : cases) {
    SCOPED_TRACE(c.message);
    temp_dir work, tmp;
    write_ops(work, c.ops);
    run_result r = bisect(work, tmp, c.args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(dir_entries(tmp.path()).empty());
  }
}

// bisect started with two pipes of the test's: the student writes a byte
// on one once it and its own child run (both hang); every process that
// holds the other is gone when its read end gives end of file.
struct spawned {
  pid_t pid = -1;
  int ready = -1, held = -1;
};

// `output`: a directory for its standard output and error ("out", "err").
spawned spawn_bisect(const temp_dir& work, const temp_dir& tmp, const std::vector<std::string>& args,
                     const temp_dir& output) {
  int ready[2], held[2];
  EXPECT_EQ(::pipe(ready), 0);
  EXPECT_EQ(::pipe(held), 0);
  ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(held[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> env{"TMPDIR=" + tmp.path(), "BISECT_READY_FD=" + std::to_string(ready[1])};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
  }
  std::vector<std::string> words{INSPECT, "-C", work.path(), "bisect"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  spawned s;
  posix_spawn_file_actions_t files;
  ::posix_spawn_file_actions_init(&files);
  ::posix_spawn_file_actions_addopen(&files, 1, (output.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_addopen(&files, 2, (output.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_EQ(::posix_spawn(&s.pid, INSPECT.c_str(), &files, nullptr, argv.data(), envp.data()), 0);
  ::posix_spawn_file_actions_destroy(&files);
  ::close(ready[1]);
  ::close(held[1]);
  s.ready = ready[0];
  s.held = held[0];
  return s;
}

// End of file on `fd`: every holder of its write end has gone. The bound
// only keeps a broken build from hanging the suite.
bool all_gone(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 60000) != 1) return false;
  char c;
  return ::read(fd, &c, 1) == 0;
}

TEST(bisect, the_runs_process_group_goes_on_a_timeout_and_on_a_signal) {
  for (int sig : {0, SIGINT, SIGTERM, SIGHUP}) {
    bool interrupt = sig != 0;
    SCOPED_TRACE(interrupt ? strsignal(sig) : "timeout");
    temp_dir work, tmp, output;
    write_ops(work, {"+1", "+2", "+3"});
    spawned s = spawn_bisect(work, tmp,
                             {"--json", "--ops", "ops.txt", "--timeout", interrupt ? "1000" : "1", "--", STUDENT,
                              "--fault=hang_at=1", "{}"},
                             output);
    ASSERT_GT(s.pid, 0);
    char c = 0;
    ASSERT_EQ(::read(s.ready, &c, 1), 1);  // the first run and its child are up
    if (interrupt) ::kill(s.pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(s.pid, &status, 0), s.pid);
    if (interrupt) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      // Stopped on the way: said so once, in the kind a script reads.
      std::string why = "interrupted by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
      EXPECT_EQ(output.read_file("out"),
                "{\"version\":1,\"error\":{\"kind\":\"interrupted\",\"message\":\"" + why + "\"}}\n");
      EXPECT_EQ(output.read_file("err"), "btree-inspect: " + why + "\n");
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
    EXPECT_TRUE(all_gone(s.held));
    EXPECT_TRUE(dir_entries(tmp.path()).empty());
    ::close(s.ready);
    ::close(s.held);
  }
}

}  // namespace
