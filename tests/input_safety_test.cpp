// Input that must not make a command run without end or refuse what it
// should read: tree files that are not regular files, directories the user
// may only search, holes, and text that reaches a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
void make_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);  // the socket file stays
}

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
           {{"keys"}, "10\n20\n30\n"}, {{"check", "-q", "--min-keys=0"}, ""}, {{"diff", tree, "--keys-only", "-q"}, ""}}) {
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
