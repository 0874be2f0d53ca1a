// btree-inspect's command line end to end: -q, colour on a terminal, the
// JSON error object of a run that fails, --root and node's index checked
// against the node file, the key counts stats shows, and the progress line
// over two trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "inspect_run.h"

namespace {

const node_desc LEAF_A{{"10"}, {}, {}};
const node_desc LEAF_B{{"30"}, {}, {}};

// Root "20" over two leaves: sound with --min-keys 1.
void small_tree(const temp_dir& d) { d.write_tree(0, {{{"20"}, slots({1, 2}), {}}, LEAF_A, LEAF_B}); }

run_result inspect_env(const temp_dir& dir, std::vector<std::string> args, std::vector<std::string> env) {
  run_options o;
  o.args = std::move(args);
  o.env = std::move(env);
  return run_program(INSPECT, dir.path(), o);
}

// Runs btree-inspect in `dir` with standard output and standard error on a
// terminal (a pty, line feeds as they are), TERM=xterm and NO_COLOR unset
// unless `env` says otherwise; returns what the terminal got.
std::string on_terminal(const temp_dir& dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}) {
  return on_a_terminal(INSPECT, dir, args, terminal_run{true, env});
}

// The text without its colour escapes.
std::string without_colour(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t m = text.find('m', i);
      if (m != std::string::npos) {
        i = m;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool has_escape(const std::string& text) { return text.find('\033') != std::string::npos; }

TEST(inspect_quiet, nothing_on_standard_output_the_same_status_and_messages) {
  // Digit keys of different lengths in either order and keys that are not
  // digits: find's answer, and so its status, depends on the order found.
  temp_dir numeric;
  numeric.write_tree(0, {{{"100"}, slots({1, 2}), {}}, {{"9", "10"}, {}, {}}, {{"1000"}, {}, {}}});
  temp_dir bytes;
  bytes.write_tree(0, {{{"20"}, slots({1, 2}), {}}, {{"100", "1000"}, {}, {}}, {{"9"}, {}, {}}});
  temp_dir words;
  words.write_tree(0, {{{"m"}, slots({1, 2}), {}}, {{"apple", "kiwi"}, {}, {}}, {{"pear"}, {}, {}}});
  temp_dir damaged;  // slot 1 past the end: a message on standard error
  damaged.write_tree(0, {{{"20"}, slots({1, 9}), {}}, LEAF_A});
  temp_dir same;
  small_tree(same);
  temp_dir other;
  other.write_tree(0, {{{"20"}, slots({1, 2}), {}}, LEAF_A, {{"40"}, {}, {}}});
  const struct {
    const temp_dir& dir;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {same, {"check", "--min-keys=1"}, 0},
      {numeric, {"check", "--min-keys=0"}, 0},
      {damaged, {"check"}, 1},
      {damaged, {"check", "--json"}, 1},
      {numeric, {"find", "10"}, 0},
      {numeric, {"find", "11"}, 1},
      {bytes, {"find", "--order=bytes", "1000"}, 0},
      {bytes, {"find", "--order=bytes", "9"}, 0},
      {bytes, {"find", "--order=bytes", "99"}, 1},
      {words, {"find", "kiwi"}, 0},
      {words, {"find", "fig", "--json"}, 1},
      {damaged, {"find", "30"}, 1},
      {same, {"diff", "--min-keys=1", same.path()}, 0},
      // Keys and shape agree, but check finds the nodes under-full.
      {same, {"diff", same.path()}, 1},
      {same, {"diff", other.path()}, 1},
      {same, {"diff", "--keys-only", other.path()}, 1},
  };
  for (const auto& c : cases) {
    run_result loud = inspect(c.dir, c.args);
    for (const char* q : {"-q", "--quiet"}) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin() + 1, q);
      run_result quiet = inspect(c.dir, args);
      EXPECT_EQ(quiet.out, "") << testing::PrintToString(args);
      EXPECT_EQ(quiet.status, c.status) << testing::PrintToString(args);
      EXPECT_EQ(loud.status, c.status) << testing::PrintToString(c.args) << loud.out << loud.err;
      EXPECT_EQ(quiet.err, loud.err) << testing::PrintToString(args);
    }
    EXPECT_NE(loud.out, "") << testing::PrintToString(c.args);
  }
  // A run that fails says so on standard error alone, --json or not.
  temp_dir none;
  for (const auto& args : std::vector<std::vector<std::string>>{{"check", "-q"}, {"-q", "check", "--json"}}) {
    run_result r = inspect(none, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "btree-inspect: cannot open btree.bin: No such file or directory\n");
  }
}

TEST(inspect_colour, on_a_terminal_or_when_asked_never_in_a_pipe_or_json) {
  temp_dir damaged;  // a key_count of 40: stats counts it out of range, node marks it
  damaged.write_tree(0, {{{"20"}, slots({1, 9}), {}}, {{"1", "2"}, {}, 40}});
  // check's count: the link past the end, the key_count, the leaf under-full.
  const std::string red_damage = "Damage: \033[1;31m3\033[m\n";
  // In a pipe: only when asked for, and never in JSON.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool colour;
  } piped[] = {
      {{"stats"}, {}, false},
      {{"stats", "--color=auto"}, {}, false},
      {{"stats", "--color=always"}, {}, true},
      {{"--color", "always", "stats"}, {"NO_COLOR=1"}, true},
      {{"stats", "--color=never"}, {}, false},
      {{"stats", "--json", "--color=always"}, {}, false},
      {{"node", "1", "--color=always"}, {}, true},
      {{"node", "1", "--json", "--color=always"}, {}, false},
  };
  for (const auto& c : piped) {
    run_result r = inspect_env(damaged, c.args, c.env);
    EXPECT_EQ(has_escape(r.out), c.colour) << testing::PrintToString(c.args) << r.out;
  }
  // On a terminal: auto colours, unless NO_COLOR is set and not empty or
  // the terminal is dumb.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool colour;
  } shown[] = {
      {{"stats", "--no-progress"}, {}, true},
      {{"stats", "--no-progress", "--color=never"}, {}, false},
      {{"stats", "--no-progress"}, {"NO_COLOR=1"}, false},
      {{"stats", "--no-progress"}, {"NO_COLOR="}, true},
      {{"stats", "--no-progress"}, {"TERM=dumb"}, false},
      {{"stats", "--no-progress", "--color=always"}, {"NO_COLOR=1"}, true},
      {{"stats", "--no-progress", "--json"}, {}, false},
  };
  for (const auto& c : shown) {
    std::string got = on_terminal(damaged, c.args, c.env);
    EXPECT_EQ(has_escape(got), c.colour) << testing::PrintToString(c.args) << testing::PrintToString(c.env) << got;
  }
  // What is painted, and that the text is the same but for its colour.
  run_result stats = inspect(damaged, {"stats", "--color=always"});
  EXPECT_NE(stats.out.find(red_damage), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("Nodes with key_count out of range: \033[31m1\033[m\n"), std::string::npos) << stats.out;
  temp_dir sound;
  small_tree(sound);
  EXPECT_NE(inspect(sound, {"stats", "--min-keys=1", "--color=always"}).out.find("Damage: \033[1;32m0\033[m\n"),
            std::string::npos);
  run_result node = inspect(damaged, {"node", "1", "--color=always"});
  EXPECT_NE(node.out.find("key_count: 40 \033[31m(above 19: the first 19 keys shown)\033[m\n"), std::string::npos)
      << node.out;
  // tree: a node's marks and a damaged link's line, each painted whole.
  temp_dir marked;
  marked.write_tree(0, {{{"20"}, slots({1, 9}), {}}, {{"5", "5"}, {}, {}}});
  run_result tree = inspect(marked, {"tree", "--color=always"});
  EXPECT_NE(tree.out.find(" 5 5  \033[31m! duplicate, underfull\033[m\n"), std::string::npos) << tree.out;
  EXPECT_NE(tree.out.find(" \033[31m! node 9: past the end of stu.bin, not followed (slot 1 of node 0)\033[m\n"),
            std::string::npos)
      << tree.out;
  EXPECT_FALSE(has_escape(inspect(marked, {"tree"}).out));
  for (const auto& args : std::vector<std::vector<std::string>>{{"stats"}, {"node", "1"}, {"node", "0", "--hex"}, {"tree"}}) {
    std::vector<std::string> always = args, never = args;
    always.push_back("--color=always");
    never.push_back("--color=never");
    run_result a = inspect(damaged, always), n = inspect(damaged, never);
    EXPECT_EQ(without_colour(a.out), n.out) << testing::PrintToString(args);
    EXPECT_EQ(a.err, n.err);
    EXPECT_EQ(a.status, n.status);
  }
}

// The kind is where the run failed, not words of its message: a path
// that reads "cannot write" or "cannot open" is no write or open.
TEST(inspect_json_errors, the_kind_is_where_the_run_failed) {
  const struct {
    std::vector<std::string> args;
    const char* kind;
    const char* message;
  } cases[] = {
      {{"grade", "--json", "--ref", "nowhere", "."}, "cannot_open",
       "cannot open directory nowhere: No such file or directory"},
      {{"grade", "--json", "--keys", "missing.txt", "."}, "cannot_open",
       "cannot open missing.txt: No such file or directory"},
      {{"bisect", "--json", "--ops", "missing.txt", "--", "./prog"}, "cannot_open",
       "cannot open missing.txt: No such file or directory"},
      {{"recover", "--json", "cannot write here"}, "usage", "cannot write here is not a directory"},
      {{"recover", "--json", "out"}, "usage", "out/stu.bin already exists; use --force to replace it"},
      {{"-C", "cannot open", "node", "--json", "9"}, "usage",
       "node 9 lies past the end of cannot open/stu.bin, which holds 1 node"},
      {{"-C", "cannot open", "check", "--json", "--root=4"}, "usage",
       "option --root: node 4 lies past the end of cannot open/stu.bin, which holds 1 node"},
      {{"-C", "cannot read", "check", "--json"}, "cannot_open",
       "cannot open cannot read/stu.bin: No such file or directory"},
  };
  temp_dir dir;
  dir.write_tree(0, {{{"1"}, {}, {}}});
  dir.write_file("cannot write here", "");
  for (const char* sub : {"cannot open", "out"}) {
    ASSERT_EQ(::mkdir(dir.file(sub).c_str(), 0755), 0);
    dir.write_file(std::string(sub) + "/" + HEADER_FILE, header_bytes(0));
    dir.write_file(std::string(sub) + "/" + NODE_FILE, node_bytes({{{"1"}, {}, {}}}));
  }
  ASSERT_EQ(::mkdir(dir.file("cannot read").c_str(), 0755), 0);
  dir.write_file(std::string("cannot read/") + HEADER_FILE, header_bytes(0));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    run_result r = inspect(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("btree-inspect: ") + c.message + "\n");
    temp_dir view_dir;
    json_view v = parse_json(view_dir, r.out, false);
    EXPECT_EQ(decode_key(v["error.kind"]), c.kind) << r.out;
    EXPECT_EQ(decode_key(v["error.message"]), c.message);
    EXPECT_EQ(lines_of(r.out).size(), 1u);
  }
}

TEST(inspect_json_errors, a_run_that_cannot_start_writes_one_error_object) {
  const struct {
    const char* name;
    void (*make)(const temp_dir&);
    std::vector<std::string> args;
    const char* kind;
    const char* message;
  } cases[] = {
      {"no btree.bin", [](const temp_dir&) {}, {"check", "--json"}, "cannot_open",
       "cannot open btree.bin: No such file or directory"},
      {"short header", [](const temp_dir& d) { d.write_file(HEADER_FILE, "12345"); }, {"check", "--json"},
       "cannot_read", "cannot read btree.bin: file is 5 bytes, shorter than a 16-byte header"},
      {"stu.bin a directory",
       [](const temp_dir& d) {
         d.write_header(0);
         ASSERT_EQ(::mkdir(d.file(NODE_FILE).c_str(), 0755), 0);
       },
       {"stats", "--json"}, "cannot_read", "cannot read stu.bin: Is a directory"},
      {"no stu.bin", [](const temp_dir& d) { d.write_header(0); }, {"keys", "--json"}, "cannot_open",
       "cannot open stu.bin: No such file or directory"},
      {"no such directory", [](const temp_dir&) {}, {"-C", "nowhere", "dump", "--json"}, "cannot_open",
       "cannot open directory nowhere: No such file or directory"},
      {"bad option", small_tree, {"check", "--json", "--max-problems=lots"}, "usage",
       "option --max-problems: bad value 'lots' (a count)"},
      {"unknown option before --json", small_tree, {"find", "--al", "--json", "20"}, "usage",
       "unknown option --al (did you mean --all?)"},
      {"root outside", small_tree, {"dump", "--json", "--root=7"}, "usage",
       "option --root: node 7 lies past the end of stu.bin, which holds 3 nodes"},
      {"node outside", small_tree, {"node", "--json", "5"}, "usage",
       "node 5 lies past the end of stu.bin, which holds 3 nodes"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    c.make(dir);
    run_result r = inspect(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.name;
    json_view v = parse_json(dir, r.out, false);
    EXPECT_EQ(v["version"], "1") << c.name << "\n" << r.out;
    EXPECT_EQ(v["error.kind"], std::string("str:") + [&] {
      std::string hex;
      for (unsigned char ch : std::string(c.kind)) {
        const char* digits = "0123456789abcdef";
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
      }
      return hex;
    }()) << c.name;
    EXPECT_EQ(decode_key(v["error.message"]), c.message) << c.name;
    EXPECT_EQ(lines_of(r.out).size(), 1u) << c.name;
    // The message stays on standard error, as without --json.
    EXPECT_EQ(lines_of(r.err).at(0), std::string("btree-inspect: ") + c.message) << c.name;
  }
  // What scripts do: jq reads a value, not nothing.
  if (tool_present("jq") || std::getenv("CI")) {
    temp_dir none;
    std::string cmd = "cd '" + none.path() + "' && '" + INSPECT + "' check --json 2>/dev/null | jq -r .error.kind";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    std::string got = std::fgets(buf, sizeof buf, p) ? buf : "";
    ::pclose(p);
    EXPECT_EQ(got, "cannot_open\n");
  }
  // A failure after output began adds nothing to it: the output is not one
  // object then, and a script sees the status.
  temp_dir sound;
  small_tree(sound);
  run_options o;
  o.args = {"stats", "--json"};
  o.stdout_path = "/dev/full";
  run_result full = run_program(INSPECT, sound.path(), o);
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "btree-inspect: cannot write standard output: No space left on device\n");
}

TEST(inspect_root_option, a_node_outside_the_file_is_a_wrong_argument_for_every_command) {
  temp_dir dir;
  small_tree(dir);
  temp_dir cut;  // node 2 cut short
  small_tree(cut);
  ASSERT_EQ(::truncate(cut.file(NODE_FILE).c_str(), 2 * NODE_SIZE + 700), 0);
  temp_dir one;  // a tree of one node, to diff against
  one.write_tree(0, {LEAF_A});
  const std::vector<std::vector<std::string>> commands = {
      {"dump"}, {"dump", "--json"}, {"check"}, {"stats"}, {"find", "10"}, {"keys"},
      {"tree"}, {"dot"},            {"html"},  {"diff", dir.path()}};
  for (const auto& command : commands) {
    const struct {
      const temp_dir& dir;
      const char* root;
      const char* message;
    } cases[] = {
        {dir, "3", "option --root: node 3 lies past the end of stu.bin, which holds 3 nodes"},
        {dir, "2147483647", "option --root: node 2147483647 lies past the end of stu.bin, which holds 3 nodes"},
        {cut, "2", "option --root: node 2 is cut short by the end of stu.bin (700 of 1424 bytes)"},
    };
    for (const auto& c : cases) {
      std::vector<std::string> args = command;
      args.push_back(std::string("--root=") + c.root);
      run_result r = inspect(c.dir, args);
      EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
      EXPECT_EQ(r.err, std::string("btree-inspect: ") + c.message + "\n") << testing::PrintToString(args);
      // Nothing on standard output but, under --json, the error as JSON.
      bool json = std::find(args.begin(), args.end(), "--json") != args.end();
      EXPECT_EQ(r.out, json ? std::string("{\"version\":1,\"error\":{\"kind\":\"usage\",\"message\":\"") + c.message + "\"}}\n"
                            : "")
          << testing::PrintToString(args);
    }
    // Inside the file it walks from there; -1 is the empty tree.
    std::vector<std::string> inside = command, empty = command;
    inside.push_back("--root=1");
    empty.push_back("--root=-1");
    EXPECT_NE(inspect(dir, inside).status, 2) << testing::PrintToString(inside);
    EXPECT_NE(inspect(dir, empty).status, 2) << testing::PrintToString(empty);
  }
  // diff starts both trees at --root: one outside the other tree names it.
  run_result there = inspect(dir, {"diff", one.path(), "--root=2"});
  EXPECT_EQ(there.status, 2);
  EXPECT_EQ(there.err,
            "btree-inspect: option --root: node 2 lies past the end of " + one.path() + "/stu.bin, which holds 1 node\n");
  // Without a node file the command reports that, as without --root.
  temp_dir header_only;
  header_only.write_header(0);
  run_result missing = inspect(header_only, {"check", "--root=0"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "btree-inspect: cannot open stu.bin: No such file or directory\n");
}

TEST(inspect_node, a_negative_index_is_named_as_such) {
  temp_dir dir;
  small_tree(dir);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"node", "-3"}, "node: index -3 is negative"},
      {{"node", "--", "-3"}, "node: index -3 is negative"},
      {{"-C", ".", "node", "-1", "--hex"}, "node: index -1 is negative"},
      {{"node", "3"}, "node 3 lies past the end of stu.bin, which holds 3 nodes"},
      {{"node", "x3"}, "node: bad node index 'x3' (0 to 2147483647)"},
      {{"node", " 3"}, "node: bad node index ' 3' (0 to 2147483647)"},
      {{"node", "99999999999"}, "node: bad node index '99999999999' (0 to 2147483647)"},
  };
  for (const auto& c : cases) {
    run_result r = inspect(dir, c.args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, std::string("btree-inspect: ") + c.message + "\n") << testing::PrintToString(c.args);
  }
  EXPECT_EQ(inspect(dir, {"node", "2"}).status, 0);
}

// Every command that shows a whole tree states check's verdict one way:
// exit 1 and one line naming check's count where check finds problems,
// nothing on standard error where the tree is sound.
TEST(inspect_verdict, every_whole_tree_command_states_checks_verdict) {
  std::vector<std::string> left, right;
  for (int k = 10; k <= 18; ++k) left.push_back(std::to_string(k));
  for (int k = 60; k <= 68; ++k) right.push_back(std::to_string(k));
  temp_dir sound;
  sound.write_tree(0, {{{"50"}, slots({1, 2}), {}}, {left, {}, {}}, {right, {}, {}}});
  // A borrow that moved 50 down and left its separator in the root: the
  // keys and the shape are those of a B-tree, only check tells.
  std::vector<std::string> borrowed = {"50"};
  borrowed.insert(borrowed.end(), right.begin(), right.end() - 1);
  temp_dir stale;
  stale.write_tree(0, {{{"50"}, slots({1, 2}), {}}, {left, {}, {}}, {borrowed, {}, {}}});
  temp_dir copy;
  copy.write_tree(0, {{{"50"}, slots({1, 2}), {}}, {left, {}, {}}, {borrowed, {}, {}}});
  const std::string said = "btree-inspect: the tree has 1 problem; btree-inspect check lists it";
  const std::vector<std::vector<std::string>> commands = {
      {"stats"}, {"stats", "--json"}, {"keys"}, {"keys", "--json"}, {"tree"}, {"dot"}, {"html"}, {"diff", copy.path()},
  };
  ASSERT_EQ(inspect(stale, {"check"}).status, 1);
  for (const auto& args : commands) {
    std::vector<std::string> here = args;
    if (args[0] == "diff") here.back() = sound.path();
    run_result ok = inspect(sound, here);
    EXPECT_EQ(ok.status, 0) << testing::PrintToString(here) << ok.err;
    EXPECT_EQ(ok.err, "") << testing::PrintToString(here);
    run_result bad = inspect(stale, args);
    EXPECT_EQ(bad.status, 1) << testing::PrintToString(args);
    ASSERT_FALSE(bad.err.empty()) << testing::PrintToString(args);
    EXPECT_EQ(lines_of(bad.err)[0], said) << testing::PrintToString(args);
  }
  temp_dir out;
  run_result page = inspect(stale, {"html", "-o", out.file("tree.html")});
  EXPECT_EQ(page.status, 1);
  EXPECT_EQ(page.err, said + "\n");

  EXPECT_NE(inspect(stale, {"stats"}).out.find("\nDamage: 1\n"), std::string::npos);
  EXPECT_EQ(parse_json(stale, inspect(stale, {"stats", "--json"}).out, false)["damage"], "1");

  // diff: keys and shape agree; the line says why the trees differ.
  run_result d = inspect(stale, {"diff", copy.path()});
  EXPECT_EQ(lines_of(d.out).back(), "not the same: check finds 1 problem here and 1 problem there") << d.out;
  EXPECT_NE(d.out.find("same shape\n"), std::string::npos);
  EXPECT_EQ(d.err, said + "\n" + "btree-inspect: " + copy.path() + ": the tree has 1 problem; btree-inspect check lists it\n");
  EXPECT_EQ(lines_of(inspect(stale, {"diff", "--keys-only", copy.path()}).out).back(),
            "not the same: check finds 1 problem here and 1 problem there");
  json_view v = parse_json(stale, inspect(stale, {"diff", "--json", sound.path()}).out, false);
  EXPECT_EQ(v["same"], "false");
  EXPECT_EQ(v["problems_here"], "1");
  EXPECT_EQ(v["problems_there"], "0");
  // The rules check is given are the verdict's: --min-keys as for check.
  EXPECT_EQ(inspect(sound, {"stats", "--min-keys=10"}).status, 1);
  EXPECT_EQ(inspect(sound, {"keys", "--min-keys=10"}).status, 1);
}

TEST(inspect_stats, lists_the_key_counts_in_use_and_the_levels) {
  temp_dir dir;
  // Key counts 1, 2, 2 and 40 (out of range); 3 levels.
  dir.write_tree(0, {{{"50"}, slots({1, 3}), {}}, {{"10", "20"}, slots({2}), {}}, {{"1"}, {}, 40},
                     {{"60", "70"}, {}, {}}});
  run_result r = inspect(dir, {"stats"});
  const std::string expected =
      "Node file size: 5696 bytes\n"
      "Nodes in file: 4\n"
      "Nodes reached: 4\n"
      "Keys reached: 24\n"
      "Levels: 3\n"
      "Level 0: 1 node, 1 key\n"
      "Level 1: 2 nodes, 4 keys\n"
      "Level 2: 1 node, 19 keys\n"
      "Mean keys per node: 6.00\n"
      "Fill: 31.6%\n"
      "Key counts: 1 to 2\n"
      "Nodes with 1 key: 1\n"
      "Nodes with 2 keys: 2\n"
      "Nodes with key_count out of range: 1\n"
      "Unreachable nodes: 0\n"
      "Damage: 6\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 1);
  // Damage is what check counts, and the verdict is stated as check's.
  EXPECT_EQ(lines_of(inspect(dir, {"check"}).out).back().rfind("check: 6 problems ", 0), 0u);
  EXPECT_EQ(lines_of(r.err).back(), "btree-inspect: the tree has 6 problems; btree-inspect check lists them");
  // The JSON keeps every count, zeros too.
  json_view s = parse_json(dir, inspect(dir, {"stats", "--json"}).out, false);
  EXPECT_EQ(s["levels"], "3");
  EXPECT_EQ(s["key_count_histogram.size"], "20");
  EXPECT_EQ(s["key_count_histogram.0"], "0");
  EXPECT_EQ(s["key_count_histogram.2"], "2");
  EXPECT_EQ(s["key_count_out_of_range"], "1");
  // A sound tree: no out-of-range line; an empty one: no key counts at all.
  temp_dir sound;
  small_tree(sound);
  run_result ok = inspect(sound, {"stats"});
  EXPECT_NE(ok.out.find("Key counts: 1 to 1\nNodes with 1 key: 3\nUnreachable nodes: 0\n"), std::string::npos)
      << ok.out;
  temp_dir empty;
  empty.write_header(NO_NODE);
  empty.write_nodes({});
  run_result none = inspect(empty, {"stats"});
  EXPECT_NE(none.out.find("Levels: 0\nMean keys per node: 0.00\nFill: 0.0%\nUnreachable nodes: 0\n"),
            std::string::npos)
      << none.out;
}

TEST(inspect_progress, diff_shows_the_share_of_both_trees) {
  temp_dir here;
  write_generated(here, 200000, true);
  temp_dir there;
  write_generated(there, 200000, false);
  std::int64_t one_file = static_cast<std::int64_t>(here.read_file(NODE_FILE).size() / NODE_SIZE);
  // The order given, the keys alone: both files read, then both trees
  // walked, each half of the run. A frame of the reading counts the nodes
  // of both files, its share of the run half theirs.
  std::string shown = terminal_stderr(INSPECT, here, {"diff", "-j1", "--order=bytes", "--keys-only", there.path()});
  std::size_t frames = 0;
  unsigned long long most = 0;
  const auto both = 2 * static_cast<unsigned long long>(one_file);
  for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
    std::string frame = shown.substr(at + 1, shown.find('\033', at) - at - 1);
    // "checking: 123 nodes read, 4% of the run": the two numbers.
    const std::string phase = "checking: ", share = "% of the run";
    std::size_t read = frame.find(" nodes read, "), percent_at = frame.find(share);
    if (frame.rfind(phase, 0) != 0 || read == std::string::npos || percent_at == std::string::npos) continue;
    unsigned long long done = std::stoull(frame.substr(phase.size(), read - phase.size()));
    std::size_t from = read + std::strlen(" nodes read, ");
    unsigned long long percent = std::stoull(frame.substr(from, percent_at - from));
    ++frames;
    most = std::max(most, done);
    EXPECT_EQ(percent, done * 50 / both) << frame;
  }
  EXPECT_GT(frames, 0u) << shown;
  EXPECT_EQ(most, both) << shown;  // each file read once, whole
}

}  // namespace
