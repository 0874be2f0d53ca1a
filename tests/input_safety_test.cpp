// Input that must not make a command run without end or refuse what it
// should read: tree files that are not regular files, directories the user
// may only search, holes, and text that reaches a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "escape.h"
#include "inspect_run.h"

namespace {

// What stands in the place of a tree file, and the words that name it.
struct file_kind {
  const char* name;
  const char* words;
  void (*make)(const std::string& path);
};

void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }
void link_char_device(const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }
void link_endless_device(const std::string& path) { ASSERT_EQ(::symlink("/dev/urandom", path.c_str()), 0); }

const file_kind KINDS[] = {
    {"fifo", "a FIFO", make_fifo},
    {"zero_device", "a character device", link_char_device},
    {"random_device", "a character device", link_endless_device},
    {"socket", "a socket", make_socket},
};

// Every command that reads the tree, as run in the tree's directory.
const std::vector<std::vector<std::string>> READING_COMMANDS = {
    {"dump"},  {"dump", "--json"}, {"check"},    {"check", "--json"}, {"stats"}, {"stats", "--json"},
    {"keys"},  {"tree"},           {"dot"},      {"find", "20"},       {"node", "0"}, {"html"},
    {"diff", "."}, {"recover", "out"}, {"recover", "out", "--unreached"}};

// A tree of three nodes whose `name` is then replaced by `kind`.
void replace_with(const temp_dir& dir, const char* name, const file_kind& kind) {
  dir.write_tree(0, {{{"20"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"30"}, {}, {}}});
  ASSERT_EQ(::unlink(dir.file(name).c_str()), 0);
  kind.make(dir.file(name));
}

TEST(input_files, a_tree_file_that_is_not_a_regular_file_is_refused_before_any_read) {
  for (const file_kind& kind : KINDS) {
    for (const char* name : {HEADER_FILE, NODE_FILE}) {
      temp_dir dir;
      replace_with(dir, name, kind);
      std::string why = std::string("cannot read ") + name + ": not a regular file (" + kind.words + ")";
      std::string label = std::string(kind.name) + " as " + name;
      run_result t = run_program(TRAV, dir.path());
      EXPECT_EQ(t.status, 2) << label;
      EXPECT_EQ(t.out, "") << label;
      EXPECT_EQ(t.err, "trav: " + why + "\n") << label;
      for (const auto& args : READING_COMMANDS) {
        run_result r = inspect(dir, args);
        std::string what = label + ": " + testing::PrintToString(args);
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.err, "btree-inspect: " + why + "\n") << what;
        bool json = args.size() > 1 && args[1] == "--json";
        EXPECT_EQ(r.out, json ? "{\"version\":1,\"error\":{\"kind\":\"cannot_read\",\"message\":\"" + why + "\"}}\n"
                              : "")
            << what;
        EXPECT_EQ(::access(dir.file("out").c_str(), F_OK), -1) << what << ": recover made its directory";
      }
    }
  }
}

TEST(input_files, the_other_tree_of_diff_is_refused_the_same_way_with_its_directory_named) {
  for (const file_kind& kind : KINDS) {
    temp_dir dir;
    dir.write_tree(0, {{{"20"}, {}, {}}});
    ASSERT_EQ(::mkdir(dir.file("other").c_str(), 0755), 0);
    temp_dir scratch;
    replace_with(scratch, NODE_FILE, kind);
    ASSERT_EQ(::rename(scratch.file(HEADER_FILE).c_str(), dir.file("other/btree.bin").c_str()), 0);
    ASSERT_EQ(::rename(scratch.file(NODE_FILE).c_str(), dir.file("other/stu.bin").c_str()), 0);
    for (const auto& args : std::vector<std::vector<std::string>>{{"diff", "other"}, {"dot", "--diff=other"}}) {
      run_result r = inspect(dir, args);
      EXPECT_EQ(r.status, 2) << kind.name;
      EXPECT_EQ(r.err, std::string("btree-inspect: other: cannot read stu.bin: not a regular file (") + kind.words +
                           ")\n")
          << kind.name << testing::PrintToString(args);
    }
  }
}

TEST(input_files, symlinks_to_regular_files_are_read_as_the_files) {
  temp_dir real, linked;
  write_generated(real, 400, true);
  for (const char* name : {HEADER_FILE, NODE_FILE}) {
    ASSERT_EQ(::symlink(real.file(name).c_str(), linked.file(name).c_str()), 0);
  }
  run_result t_real = run_program(TRAV, real.path()), t_linked = run_program(TRAV, linked.path());
  EXPECT_EQ(t_linked.status, 0);
  EXPECT_EQ(t_linked.out, t_real.out);
  for (const auto& args : std::vector<std::vector<std::string>>{{"check"}, {"keys"}, {"stats", "--json"}}) {
    run_result a = inspect(real, args), b = inspect(linked, args);
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, a.out) << testing::PrintToString(args);
  }
}

// A directory the user may enter but not list, as `cd` takes it.
TEST(input_files, a_directory_with_search_permission_only_is_read_with_dash_C) {
  temp_dir bin("/tmp");
  ::chmod(bin.path().c_str(), 0755);
  run_options o;
  if (::geteuid() == 0) o.uid = 65534u;  // root reads anything
  std::string program = o.uid ? reachable_copy(INSPECT, bin) : INSPECT;
  temp_dir holder("/tmp");
  ::chmod(holder.path().c_str(), 0755);
  std::string tree = holder.file("t");
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  {
    temp_dir made;
    made.write_tree(0, {{{"20"}, slots({1, 2}), {}}, {{"10"}, {}, {}}, {{"30"}, {}, {}}});
    for (const char* name : {HEADER_FILE, NODE_FILE}) {
      std::string to = tree + "/" + name;
      ASSERT_EQ(::rename(made.file(name).c_str(), to.c_str()), 0);
      ::chmod(to.c_str(), 0644);
    }
  }
  ASSERT_EQ(::chmod(tree.c_str(), 0711), 0);
  for (const auto& [args, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"keys", "--min-keys=0"}, "10\n20\n30\n"}, {{"check", "-q", "--min-keys=0"}, ""}, {{"diff", tree, "--keys-only", "-q", "--min-keys=0"}, ""}}) {
    o.args = {"-C", tree};
    o.args.insert(o.args.end(), args.begin(), args.end());
    run_result r = run_program(program, holder.path(), o);
    EXPECT_EQ(r.status, 0) << r.err << testing::PrintToString(args);
    EXPECT_EQ(r.out, out) << testing::PrintToString(args);
  }
  ::chmod(tree.c_str(), 0755);
}

}  // namespace

namespace {

// The ports each node of a dot graph declares, and the ports its edges
// leave from: every port an edge names must be one its node has.
TEST(dot_ports, an_edge_leaves_only_from_a_port_its_node_declares) {
  const struct {
    const char* name;
    node_desc root;
  } cases[] = {
      {"links in the slots of the keys", {{"20"}, slots({1, 2}), {}}},
      {"a link in a slot above key_count", {{"20"}, {{0, 1}, {1, 2}, {5, 3}}, {}}},
      {"key_count 0 with links", {{"20"}, {{0, 1}, {3, 2}}, 0}},
      {"key_count above 19", {{"20"}, {{0, 1}, {19, 2}}, 40}},
      {"only a link in the last slot", {{"20", "40"}, {{19, 1}}, {}}},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    dir.write_tree(0, {c.root, {{"10"}, {}, {}}, {{"30"}, {}, {}}, {{"50"}, {}, {}}});
    run_result r = inspect(dir, {"dot"});
    ASSERT_LE(r.status, 1) << c.name << r.err;
    std::vector<std::string> declared, used;
    for (const std::string& line : lines_of(r.out)) {
      std::size_t arrow = line.find(" -> ");
      if (arrow != std::string::npos) {
        std::size_t port = line.find(":g");
        if (port != std::string::npos && port < arrow) {
          used.push_back(line.substr(2, line.find(":s", port) - 2));
        }
        continue;
      }
      std::size_t id_end = line.find(" [");
      if (line.rfind("  n", 0) != 0 || id_end == std::string::npos) continue;
      std::string id = line.substr(2, id_end - 2);
      for (std::size_t at = line.find("PORT=\""); at != std::string::npos; at = line.find("PORT=\"", at + 1)) {
        declared.push_back(id + ":" + line.substr(at + 6, line.find('"', at + 6) - at - 6));
      }
    }
    EXPECT_FALSE(declared.empty()) << c.name;
    for (const std::string& port : used) {
      EXPECT_NE(std::find(declared.begin(), declared.end(), port), declared.end()) << c.name << ": " << port;
    }
    // Every link still has its edge.
    int links = 0;
    for (const auto& l : c.root.links) links += l.second >= 0;
    std::size_t edges = 0;
    for (const std::string& line : lines_of(r.out)) edges += line.rfind("  n0", 0) == 0 && line.find(" -> ") != std::string::npos;
    EXPECT_EQ(edges, static_cast<std::size_t>(links)) << c.name << "\n" << r.out;
  }
}

TEST(mktree_dir, a_dangling_symlink_as_the_directory_is_named_as_such_and_nothing_is_made) {
  temp_dir dir;
  ASSERT_EQ(::symlink("nowhere", dir.file("link").c_str()), 0);
  run_result r = mktree(dir, {"-C", "link", "-n", "5"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "mktree: cannot create directory link: a symbolic link to a missing 'nowhere'\n");
  EXPECT_EQ(::access(dir.file("nowhere").c_str(), F_OK), -1);
}

}  // namespace

namespace {

// Keys that act on a terminal written raw: clear the screen, set the
// clipboard (OSC 52), move back, C1 CSI in UTF-8 and as a byte, a line
// feed, a bidirectional override; with plain keys around them.
struct hostile_key {
  std::string bytes;
  std::string on_terminal;  // the line keys shows on a terminal
};
const std::vector<hostile_key>& hostile_keys() {
  static const std::vector<hostile_key> keys = {
      {"10", "10"},
      {"9", "9"},
      {"\x1b[2J", "\"\\x1b[2J\""},
      {"\x1b]52;c;aGk=\x07", "\"\\x1b]52;c;aGk=\\x07\""},
      {"a\bb", "\"a\\x08b\""},
      {"\xc2\x9b" "31m", "\"\\xc2\\x9b31m\""},
      {"\x9b" "31m", "\"\\x9b31m\""},
      {"line\nfeed", "\"line\\x0afeed\""},
      {"1\xe2\x80\xae" "2", "\"1\\xe2\\x80\\xae2\""},
      {"a b", "\"a b\""},
      {"x\x7f", "\"x\\x7f\""},
  };
  return keys;
}

void write_hostile_tree(const temp_dir& dir) {
  node_desc leaf;
  for (const hostile_key& k : hostile_keys()) leaf.keys.push_back(k.bytes);
  dir.write_tree(0, {leaf});
}

TEST(terminal_safety, keys_on_a_terminal_are_quoted_as_check_quotes_them_and_piped_keys_stay_raw) {
  temp_dir dir;
  write_hostile_tree(dir);
  std::string raw, shown;
  for (const hostile_key& k : hostile_keys()) {
    raw += k.bytes + "\n";
    shown += k.on_terminal + "\n";
  }
  for (const char* jobs : {"-j1", "-j3"}) {
    run_result piped = inspect(dir, {"keys", jobs});
    EXPECT_EQ(piped.out, raw) << jobs;
    std::string got = on_a_terminal(INSPECT, dir, {"keys", "--no-progress", jobs}, terminal_run{});
    // Standard error on the same terminal: check's verdict on the node
    // (its keys are out of order), after the keys.
    EXPECT_EQ(got, shown + "btree-inspect: the tree has 4 problems; btree-inspect check lists them\n") << jobs;
    EXPECT_EQ(got.find('\x1b'), std::string::npos) << jobs;
  }
}

// Every message that quotes a path or a key escapes its control bytes,
// on a terminal or not.
TEST(terminal_safety, messages_escape_the_paths_and_keys_they_quote) {
  temp_dir dir;
  write_hostile_tree(dir);
  dir.write_file("keys", "5\n\x1b[2J\n7\n");
  dir.write_file("evil_keys", "5\nno\x1b]52;c;aGk=\x07" "dir\n7\n");
  const std::string evil = "no\x1b]52;c;aGk=\x07" "dir";
  const std::string shown = "no\\x1b]52;c;aGk=\\x07dir";
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {INSPECT, {"-C", evil, "check"}, "btree-inspect: cannot open directory " + shown + ": No such file or directory\n"},
      {INSPECT, {"diff", evil}, "btree-inspect: cannot open directory " + shown + ": No such file or directory\n"},
      {INSPECT, {"html", "-o", evil + "/page.html"}, ""},
      {MKTREE, {"-C", "m1", "--keys", evil}, "mktree: cannot open " + shown + ": No such file or directory\n"},
      {MKTREE, {"-C", "keys/" + evil, "-n", "5"}, ""},
      // A bad line of the key file quotes its key.
      {MKTREE, {"-C", "m2", "--keys", "evil_keys", "--order=numeric"}, ""},
  };
  for (const auto& c : cases) {
    run_options o;
    o.args = c.args;
    run_result r = run_program(c.program, dir.path(), o);
    std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << what;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << what;
    }
    EXPECT_NE(r.err.find(shown), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << what;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << what;
  }
  // mktree's trace names the keys of the key file: escaped in the text,
  // as \u in JSON.
  run_result text = mktree(dir, {"-C", "t1", "--keys", "keys", "--trace"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("insert \\x1b[2J: into leaf node 0, now 2 keys\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  run_result json = mktree(dir, {"-C", "t2", "--keys", "keys", "--trace", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"\\u001b[2J\""), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
}

// JSON of every command that writes keys: no byte that acts on a display,
// and each key as it is stored, by Python's own parser.
TEST(terminal_safety, json_writes_control_characters_and_overrides_as_u_sequences) {
  temp_dir dir;
  write_hostile_tree(dir);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"keys", "--json"}, {"dump", "--json"}}) {
    run_result r = inspect(dir, args);
    EXPECT_LE(r.status, 1) << r.err;
    for (const char* bytes : {"\x1b", "\x07", "\x08", "\x7f", "\xc2\x9b", "\xe2\x80\xae"}) {
      EXPECT_EQ(r.out.find(bytes), std::string::npos) << testing::PrintToString(args) << " " << testing::PrintToString(bytes);
    }
    for (const char* escape : {"\\u001b[2J", "\\u009b31m", "1\\u202e2", "x\\u007f"}) {
      EXPECT_NE(r.out.find(escape), std::string::npos) << testing::PrintToString(args) << " " << escape;
    }
    json_view v = parse_json(dir, r.out, true);
    std::vector<std::string> keys;
    for (const auto& [path, value] : v) {
      if (value.rfind("str:", 0) == 0) keys.push_back(decode_key(value));
    }
    std::vector<std::string> stored;
    for (const hostile_key& k : hostile_keys()) {
      if (!is_valid_utf8(k.bytes)) continue;  // written as hex, not a string
      stored.push_back(k.bytes);
    }
    for (const std::string& k : stored) {
      EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << testing::PrintToString(args) << " "
                                                                      << testing::PrintToString(k);
    }
  }
}

}  // namespace

namespace {

// A chain whose node i links to node i + 1 from slot 0 and past the end of
// the file from the other 19: 19 damage messages a level, for every walk.
void write_damaged_chain(const temp_dir& dir, int levels) {
  std::vector<node_desc> nodes;
  for (int i = 0; i < levels; ++i) {
    node_desc n;
    for (int k = 0; k < MAX_KEYS; ++k) n.keys.push_back(std::to_string(100 * i + k + 10));
    if (i + 1 < levels) {
      n.links.push_back({0, i + 1});
      for (int s = 1; s < MAX_CHILDREN; ++s) n.links.push_back({s, 1000 + MAX_CHILDREN * i + s});
    }
    nodes.push_back(n);
  }
  dir.write_tree(0, nodes);
}

TEST(damage_messages, every_command_lists_as_many_as_max_problems_then_counts_the_rest) {
  temp_dir dir;
  write_damaged_chain(dir, 12);
  const std::vector<std::vector<std::string>> commands = {
      {"dump"}, {"dump", "--json"}, {"keys"}, {"stats"}, {"tree"}, {"dot"}, {"html"}, {"diff", "."},
      {"recover", "new"}};
  for (const auto& command : commands) {
    for (const char* jobs : {"-j1", "-j3"}) {
      auto run = [&](const std::string& max) {
        ::system(("rm -rf '" + dir.file("new") + "'").c_str());
        std::vector<std::string> args = command;
        args.insert(args.end(), {jobs, "--max-problems=" + max});
        return inspect(dir, args);
      };
      run_result all = run("100000");
      // The damage messages, and check's verdict, which is not one of them.
      std::vector<std::string> every, verdict;
      for (const std::string& line : lines_of(all.err)) {
        (line.find(": the tree has ") != std::string::npos ? verdict : every).push_back(line);
      }
      std::string what = testing::PrintToString(command) + " " + jobs;
      ASSERT_GT(every.size(), 100u) << what << all.err;
      for (std::size_t max : {std::size_t{0}, std::size_t{5}, std::size_t{100}}) {
        run_result capped = run(std::to_string(max));
        std::vector<std::string> expected(every.begin(), every.begin() + static_cast<std::ptrdiff_t>(max));
        expected.insert(expected.end(), verdict.begin(), verdict.end());
        expected.push_back("btree-inspect: ... " + std::to_string(every.size() - max) +
                           " more damage messages not listed (--max-problems=" + std::to_string(max) + ")");
        EXPECT_EQ(lines_of(capped.err), expected) << what << " " << max;
        EXPECT_EQ(capped.status, all.status) << what;
        if (command[0] != "recover") {
          EXPECT_EQ(capped.out, all.out) << what;
        }
      }
    }
  }
}

}  // namespace

namespace {

// The peak resident memory of one run of btree-inspect, in KiB.
long peak_kib(const temp_dir& dir, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(dir.path().c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(INSPECT.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  return usage.ru_maxrss;
}

// A path as deep as the chain: the picture keeps whole only the nodes it
// draws, so that it costs what the plain picture (check's walk of the
// whole chain) does, within twice.
TEST(dot_memory, the_path_to_the_end_of_a_deep_chain_costs_no_more_than_twice_the_plain_picture) {
  if (std::getenv("BTREE_TEST_WRAPPER")) GTEST_SKIP() << "a wrapper's memory is not the tool's";
  temp_dir dir;
  constexpr int DEPTH = 300000;
  ASSERT_EQ(mktree(dir, {"--chain", std::to_string(DEPTH), "--no-progress"}).status, 0);
  long plain = peak_kib(dir, {"dot", "--no-progress", "-j1"});
  ASSERT_GT(plain, 0);
  for (int around : {DEPTH - 1, DEPTH / 2}) {
    long deep = peak_kib(dir, {"dot", "--no-progress", "-j1", "--around=" + std::to_string(around)});
    ASSERT_GT(deep, 0) << around;
    EXPECT_LE(deep, 2 * plain) << "--around=" << around << ": " << deep << " KiB against " << plain << " KiB";
  }
}

}  // namespace
