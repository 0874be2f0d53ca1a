// html end to end and in process: the page's data, where the page is
// written, the reads it makes. The page itself runs in a browser in
// html_test.py.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "command_context.h"
#include "command_options.h"
#include "commands.h"
#include "count_text.h"
#include "inspect_run.h"
#include "page_file.h"

namespace {

// The JSON the page embeds, as it stands in the page.
std::string page_data(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"tree-data\">";
  std::size_t at = page.find(open);
  if (at == std::string::npos) return "";
  at += open.size();
  return page.substr(at, page.find("</script>", at) - at);
}

void write_keys(const temp_dir& d, const std::vector<std::string>& keys, insert_order order) {
  tree_image t;
  std::string error;
  ASSERT_TRUE(build_tree_from_keys(keys, order, false, t, error)) << error;
  ASSERT_TRUE(write_tree(d.path(), t, error)) << error;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

TEST(html_page, data_carries_the_order_and_no_angle_bracket) {
  std::vector<std::string> digits;
  for (int n = 1; n <= 200; ++n) digits.push_back(std::to_string(n));
  const struct {
    std::vector<std::string> keys;
    insert_order order;
    const char* expected;
  } cases[] = {
      {digits, insert_order::bytes, "\"order\":\"bytes\""},
      {digits, insert_order::numeric, "\"order\":\"numeric\""},
      {{"<!--", "<script>", "</script>", "a<b", "\xff<"}, insert_order::bytes, "\"order\":\"bytes\""},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_keys(dir, c.keys, c.order);
    run_result r = inspect(dir, {"html"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string data = page_data(r.out);
    EXPECT_NE(data.find(c.expected), std::string::npos) << data.substr(0, 200);
    // Not one "<" in the data: neither "</script" nor "<!--" can end or
    // change the element; JSON reads \u003c as the same character.
    EXPECT_EQ(data.find('<'), std::string::npos) << data;
    json_view v = parse_json(dir, data, false);
    std::map<std::string, bool> seen;
    for (const auto& [path, value] : v) {
      if (path.rfind("nodes.", 0) == 0 && path.find(".2.") != std::string::npos) {
        seen[value.rfind("str:", 0) == 0 ? decode_key(value) : value] = true;
      }
    }
    for (const std::string& k : c.keys) {
      if (k == "\xff<") continue;  // not UTF-8: an object of its hex, below
      EXPECT_TRUE(seen[k]) << k;
    }
    if (c.keys.size() == 5) {
      EXPECT_NE(data.find("{\"hex\":\"ff3c\"}"), std::string::npos) << data;
    }
  }
}

TEST(html_page, o_writes_a_file_whole_and_never_over_one_without_force) {
  temp_dir dir;
  write_generated(dir, 300, false);
  run_result r = inspect(dir, {"html", "-o", "tree.html"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::string page = dir.read_file("tree.html");
  EXPECT_NE(page.find("</html>"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(dir.file("tree.html").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << std::oct << st.st_mode;  // as any file made, not mkstemp's 0600

  dir.write_file("tree.html", "mine");
  run_result again = inspect(dir, {"html", "-o", "tree.html"});
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.err, "btree-inspect: tree.html exists: --force replaces it\n");
  EXPECT_EQ(dir.read_file("tree.html"), "mine");
  run_result forced = inspect(dir, {"html", "-o", "tree.html", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(dir.read_file("tree.html"), page);
  // No temporary file left beside it.
  std::vector<std::string> names = files_in(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"btree.bin", "stu.bin", "tree.html"}));

  // -o takes its path from -C's directory, as git does.
  temp_dir elsewhere;
  run_result there = inspect(elsewhere, {"-C", dir.path(), "html", "-o", "other.html"});
  EXPECT_EQ(there.status, 0) << there.err;
  EXPECT_NE(dir.read_file("other.html").find("</html>"), std::string::npos);
  // Nothing is written where the tree cannot be read.
  temp_dir none;
  EXPECT_EQ(inspect(none, {"html", "-o", "x.html"}).status, 2);
  EXPECT_EQ(files_in(none.path()), std::vector<std::string>{});
}

// The page's parts, a node's JSON or a comma each, are written gathered
// into larger blocks: the file holds every byte in order, whatever the
// parts' sizes beside the block's.
TEST(html_page, a_page_in_parts_is_written_whole_and_in_order) {
  constexpr std::size_t MIB = 1 << 20;
  const struct {
    const char* what;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"none", {}},
      {"one small", {5}},
      {"many small past two blocks", std::vector<std::size_t>(30000, 97)},
      {"a block exactly, then small", {MIB, 3, 1}},
      {"small, a larger part, small", {10, 7, 3 * MIB + 1, 2, 9}},
      {"filling a block to its last byte", {MIB - 1, 1, 1, MIB - 2, 2}},
      {"empty parts between", {0, 4, 0, 0, MIB, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> texts;
    std::string whole;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      std::string t(c.sizes[i], static_cast<char>('a' + i % 26));
      // Each part's own first byte, so that a part moved or cut shows.
      if (!t.empty()) t[0] = static_cast<char>('0' + i % 10);
      whole += t;
      texts.push_back(std::move(t));
    }
    std::vector<std::string_view> parts(texts.begin(), texts.end());
    temp_dir dir;
    EXPECT_EQ(write_page_file(dir.file("page.html"), parts, false), "");
    EXPECT_TRUE(dir.read_file("page.html") == whole) << dir.read_file("page.html").size() << " " << whole.size();
  }
}

TEST(html_page, o_writes_the_bytes_standard_output_gets) {
  temp_dir dir;
  write_generated(dir, 300000, false);
  run_result out = inspect(dir, {"html"});
  ASSERT_EQ(out.status, 0) << out.err;
  ASSERT_GT(out.out.size(), 2u << 20);
  run_result file = inspect(dir, {"html", "-o", "tree.html"});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(dir.read_file("tree.html") == out.out);
}

// Runs `args` with standard output and standard error on a terminal.
run_result on_a_terminal(const temp_dir& dir, const std::vector<std::string>& args) {
  run_result r;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(INSPECT.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(INSPECT.c_str(), argv.data());
    _exit(127);
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(html_page, sizes_are_said_in_a_unit_that_fits) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},          {1, "1 byte"},          {999, "999 bytes"},      {1000, "1.0 kB"},
      {1049, "1.0 kB"},        {1050, "1.1 kB"},       {96321, "96.3 kB"},      {999949, "999.9 kB"},
      {999950, "1.0 MB"},      {1000000, "1.0 MB"},    {19012345, "19.0 MB"},   {999950000, "1.0 GB"},
      {2100000000, "2.1 GB"},  {UINT64_MAX, "18.4 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(readable_size(c.bytes), c.text) << c.bytes;
}

TEST(html_page, refuses_to_write_the_page_to_a_terminal) {
  temp_dir dir;
  write_generated(dir, 3000, false);
  run_result r = on_a_terminal(dir, {"html"});
  EXPECT_EQ(r.status, 2);
  std::string said = r.out;
  ASSERT_EQ(said.rfind("btree-inspect: the page is ", 0), 0u) << said;
  std::string size = said.substr(27, said.find(" of HTML") - 27);
  EXPECT_EQ(said.substr(27 + size.size()), " of HTML: redirect it to a file or use -o FILE\r\n");
  // A small page in kB as its size is, not "0.1 MB".
  run_options piped;
  piped.args = {"html"};
  run_result page = run_program(INSPECT, dir.path(), piped);
  EXPECT_EQ(size, readable_size(page.out.size()));
  EXPECT_NE(size.find(" kB"), std::string::npos) << size;
  // -o writes it, the terminal or not.
  run_result to_file = on_a_terminal(dir, {"html", "-o", "t.html"});
  EXPECT_EQ(to_file.status, 0) << to_file.out;
  EXPECT_EQ(to_file.out, "");
}

// Counts the reads of each node.
class read_counter : public tree_source {
 public:
  explicit read_counter(tree_source& inner) : inner_(inner) {}
  read_result read_header(btree_header& h) override { return inner_.read_header(h); }
  read_result node_file_size(std::int64_t& s) override { return inner_.node_file_size(s); }
  read_result read_node(std::int32_t i, btree_node& n) override {
    ++reads[i];
    return inner_.read_node(i, n);
  }
  std::map<std::int32_t, int> reads;

 private:
  tree_source& inner_;
};

TEST(html_page, reads_each_node_it_holds_once_and_no_node_it_leaves_out) {
  tree_plan plan;
  plan.nodes = 3000;
  plan.seed = 4;
  tree_image t = build_tree(plan);
  tree_counts counts = count_tree(t);
  std::string bytes(reinterpret_cast<const char*>(t.nodes.data()), t.nodes.size() * NODE_SIZE);
  memory_source memory(header_bytes(t.root), bytes);
  std::uint64_t top = counts.nodes_per_level[0] + counts.nodes_per_level[1] + counts.nodes_per_level[2];
  // Walked (--memory 0), check reads every node once and the page each
  // node it holds again; scanned, the page's inner nodes come whole from
  // the scan's summary (only a leaf, of which it keeps the first and last
  // key, is read again). Either way the same page.
  for (std::uint64_t max_nodes : {std::uint64_t{200000}, top + 7}) {
    std::string pages[2];
    for (bool scanned : {false, true}) {
      read_counter counted(memory);
      output_sink out(-1), err(-1);
      reporter report("btree-inspect", out, err);
      command_options options;
      options.max_nodes = max_nodes;
      if (!scanned) options.memory = 0;
      command_context c{report, counted, options, {}};
      ASSERT_EQ(run_html(c), 0);
      out.flush();
      pages[scanned] = out.captured();
      std::string data = page_data(out.captured());
      temp_dir scratch;
      json_view v = parse_json(scratch, data, false);
      std::uint64_t expected_held = std::min<std::uint64_t>(max_nodes, counts.nodes);
      EXPECT_EQ(v["nodes.size"], std::to_string(expected_held));
      std::uint64_t twice = 0, once = 0, inner_twice = 0;
      for (const auto& [index, n] : counted.reads) {
        EXPECT_LE(n, 2) << index;
        (n == 2 ? twice : once)++;
        if (n == 2 && t.nodes[static_cast<std::size_t>(index)].children[0] != NO_NODE) ++inner_twice;
      }
      EXPECT_EQ(counted.reads.size(), counts.nodes);
      if (scanned) {
        EXPECT_EQ(inner_twice, 0u) << max_nodes;
        EXPECT_LE(twice, expected_held - top) << max_nodes;
      } else {
        EXPECT_EQ(twice, expected_held) << max_nodes;
      }
      EXPECT_EQ(data.find("This page holds") != std::string::npos, max_nodes < counts.nodes);
    }
    EXPECT_EQ(pages[0], pages[1]) << max_nodes;
  }
}

TEST(html_page, diff_marks_the_nodes_that_differ_and_takes_dir_from_c) {
  std::vector<std::string> keys;
  for (int n = 1000; n < 1400; ++n) keys.push_back(std::to_string(n));
  temp_dir ref, same, other;
  write_keys(ref, keys, insert_order::bytes);
  write_keys(same, keys, insert_order::bytes);
  std::vector<std::string> reversed(keys.rbegin(), keys.rend());
  write_keys(other, reversed, insert_order::bytes);
  run_result r = inspect(same, {"html", "--diff", ref.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  json_view v = parse_json(same, page_data(r.out), false);
  EXPECT_EQ(v["diff.differs"], "0");
  EXPECT_EQ(v["diff.only_here"], "0");
  EXPECT_EQ(v["diff.nodes.size"], "0");
  // The same keys inserted the other way round: diff's shape differs, and
  // its first difference is a node the page marks.
  std::string up = "../" + ref.path().substr(ref.path().rfind('/') + 1);
  temp_dir elsewhere;
  run_result d = inspect(elsewhere, {"-C", other.path(), "html", "--diff", up});
  ASSERT_EQ(d.status, 0) << d.err;
  json_view w = parse_json(other, page_data(d.out), false);
  EXPECT_NE(w["diff.differs"], "0");
  std::string said = inspect(other, {"diff", ref.path()}).out;
  std::size_t at = said.find("first difference: node ");
  ASSERT_NE(at, std::string::npos) << said;
  std::string first = said.substr(at + 23, said.find(' ', at + 23) - at - 23);
  bool marked = false;
  for (int i = 0; w.count("diff.nodes." + std::to_string(i) + ".0"); ++i) {
    marked = marked || w["diff.nodes." + std::to_string(i) + ".0"] == first;
  }
  EXPECT_TRUE(marked) << first;
  run_result missing = inspect(same, {"html", "--diff", "nowhere"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
}

}  // namespace

namespace {

// What the pictures read a level at a time is damage told as the walk of
// dump tells it: a link back to an ancestor is a cycle, links outside the
// file, keys without a NUL; and as they follow each link once, as check
// does, a second link to a node read before. (Their order may differ: the
// pictures go level by level.)
TEST(html_page, damage_told_as_dump_tells_it) {
  const struct {
    const char* name;
    std::int32_t root;
    std::vector<node_desc> nodes;
    std::string second;  // the second link, which dump follows
  } cases[] = {
      {"cycle to the root", 0, {{{"20"}, slots({1, 2}), {}}, {{"10"}, slots({0}), {}}, {{"30"}, {}, {}}}, ""},
      {"cycle below", 0, {{{"20"}, slots({1, 2}), {}}, {{"10"}, slots({3}), {}}, {{"30"}, {}, {}}, {{"5"}, slots({1}), {}}}, ""},
      {"shared node", 0, {{{"20"}, slots({1, 1}), {}}, {{"10"}, {}, {}}},
       "node 1: reached a second time (shared by two links), not followed (slot 1 of node 0)"},
      {"shared across levels", 0, {{{"20"}, slots({1, 2}), {}}, {{"10"}, slots({2}), {}}, {{"30"}, {}, {}}},
       "node 2: reached a second time (shared by two links), not followed (slot 0 of node 1)"},
      {"outside", 0, {{{"20", "40"}, slots({-7, 9, 1}), {}}, {{"50"}, {}, {}}}, ""},
      {"key_count", 0, {{{"20"}, {}, 25}}, ""},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    dir.write_tree(c.root, c.nodes);
    run_result dump = inspect(dir, {"dump"});
    std::vector<std::string> expected = lines_of(dump.err);
    if (!c.second.empty()) expected.push_back("btree-inspect: " + c.second);
    std::sort(expected.begin(), expected.end());
    for (const char* command : {"html", "dot"}) {
      run_result r = inspect(dir, {command, "--min-keys", "0"});
      std::vector<std::string> told = lines_of(r.err);
      // Then check's verdict, last, as every command states it.
      ASSERT_FALSE(told.empty()) << c.name << " " << command;
      EXPECT_EQ(told.back().rfind("btree-inspect: the tree has ", 0), 0u) << told.back();
      told.pop_back();
      std::sort(told.begin(), told.end());
      EXPECT_EQ(told, expected) << c.name << " " << command;
      EXPECT_EQ(r.status, 1) << c.name << " " << command;
    }
  }
}

}  // namespace
