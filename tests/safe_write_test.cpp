// Replacing files end to end: a failure, a SIGKILL or a signal at each
// system call of the replacement (made by the tools' BTREE_TEST_FAULT
// hook) leaves the old pair of tree files or the new pair, byte for byte,
// and the exit status says which; what a killed run leaves is put right,
// or named, by the next run and removed with --force.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "inspect_run.h"

namespace {

const char* const CALLS[] = {"create", "write", "fsync", "link", "rename", "unlink"};
const char JOURNAL[] = ".btree.bin.journal";

// A file's bytes, or ABSENT where there is no file.
const std::string ABSENT = "(absent)";

std::string bytes_of(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return ABSENT;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return ABSENT;
  std::string s;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) s.append(buffer, n);
  std::fclose(f);
  return s;
}

// Both tree files of a directory as they are.
struct tree_pair {
  std::string header, nodes;
  bool operator==(const tree_pair& o) const { return header == o.header && nodes == o.nodes; }
};

tree_pair pair_in(const std::string& dir) {
  return {bytes_of(dir + "/" + HEADER_FILE), bytes_of(dir + "/" + NODE_FILE)};
}

// The entries of `dir` but the tree files.
std::vector<std::string> others_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& e : dir_entries(dir)) {
    if (e != HEADER_FILE && e != NODE_FILE) out.push_back(e);
  }
  return out;
}

run_result run_with_fault(const std::string& program, const temp_dir& dir, std::vector<std::string> args,
                          const std::string& fault) {
  run_options o;
  o.args = std::move(args);
  if (!fault.empty()) o.env = {"BTREE_TEST_FAULT=" + fault};
  return run_program(program, dir.path(), o);
}

void put_pair(const temp_dir& dir, const std::string& sub, const tree_pair& p) {
  ASSERT_EQ(::mkdir(dir.file(sub).c_str(), 0755), 0);
  if (p.header != ABSENT) dir.write_file(sub + "/" + HEADER_FILE, p.header);
  if (p.nodes != ABSENT) dir.write_file(sub + "/" + NODE_FILE, p.nodes);
}

bool named(const std::string& err, const std::string& entry) { return err.find(entry) != std::string::npos; }

// A run that settles the directory and writes nothing: its first file
// cannot be made.
run_result settle(const temp_dir& dir, const std::string& sub, bool force) {
  std::vector<std::string> args{"-C", sub, "-n", "5"};
  if (force) args.push_back("--force");
  return run_with_fault(MKTREE, dir, args, "create:1:EIO");
}

// The pair mktree writes for these arguments, on a clean run.
tree_pair clean_pair(const std::vector<std::string>& args) {
  temp_dir d;
  std::vector<std::string> a{"-C", "out"};
  a.insert(a.end(), args.begin(), args.end());
  run_result r = mktree(d, a);
  EXPECT_EQ(r.status, 0) << r.err;
  return pair_in(d.file("out"));
}

const std::vector<std::string> NEW_TREE = {"-n", "60", "-s", "2", "--shuffle"};

// Under a wrapper (valgrind) each run is some forty times slower: the
// loops below take one case of each kind there, which is all the memory
// checks need, and every case otherwise.
bool wrapped() { return std::getenv("BTREE_TEST_WRAPPER") != nullptr; }
template <class T>
std::vector<T> all_or_first(std::vector<T> all) {
  if (wrapped()) all.resize(1);
  return all;
}

class replacement_faults : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = clean_pair({"--chain", "3"});
    new_ = clean_pair(NEW_TREE);
    // A header that differs too: a mix of the two would show in either file.
    ASSERT_NE(old_.header, new_.header);
    ASSERT_NE(old_.nodes, new_.nodes);
  }

  // mktree --force over `before` in w/, with `fault`.
  run_result replace(const temp_dir& dir, const tree_pair& before, const std::string& fault) {
    put_pair(dir, "w", before);
    std::vector<std::string> args{"-C", "w", "--force"};
    args.insert(args.end(), NEW_TREE.begin(), NEW_TREE.end());
    return run_with_fault(MKTREE, dir, args, fault);
  }

  // After any run: the next run leaves the old pair or the new one and
  // nothing but what it names; with --force, nothing else at all.
  void settles_to_one_pair(const temp_dir& dir, const tree_pair& before, const tree_pair& expected_if_known,
                           bool known) {
    run_result next = settle(dir, "w", false);
    EXPECT_EQ(next.status, 2);
    tree_pair now = pair_in(dir.file("w"));
    EXPECT_TRUE(now == before || now == new_) << next.err;
    if (known) {
      EXPECT_TRUE(now == expected_if_known) << next.err;
    }
    for (const std::string& e : others_in(dir.file("w"))) {
      EXPECT_TRUE(named(next.err, "w/" + e + " is left from an earlier run")) << e << "\n" << next.err;
    }
    run_result forced = settle(dir, "w", true);
    EXPECT_EQ(others_in(dir.file("w")), std::vector<std::string>{}) << forced.err;
    EXPECT_TRUE(pair_in(dir.file("w")) == now);
  }

  tree_pair old_, new_;
  tree_pair none_{ABSENT, ABSENT};
};

// Every call of each kind the replacement makes, in turn: killed there,
// failing there. A kill may leave a mix of the pair only with the journal
// beside it, which the next run puts right; a failure undoes everything
// (exit 2) unless the new pair is already in place (exit 0).
TEST_F(replacement_faults, a_kill_or_a_failure_at_each_call_leaves_one_pair) {
  int kills = 0, mixes = 0, failures = 0, late_failures = 0;
  for (const tree_pair* before : all_or_first<const tree_pair*>({&old_, &none_})) {
    for (const char* call : CALLS) {
      for (int n = 1;; ++n) {
        std::string at = std::string(call) + ":" + std::to_string(n);
        SCOPED_TRACE(at + (before == &old_ ? " over a tree" : " into an empty directory"));
        bool killed;
        {
          temp_dir dir;
          run_result r = replace(dir, *before, at + ":KILL");
          killed = r.signal == SIGKILL;
          if (killed) {
            ++kills;
            tree_pair now = pair_in(dir.file("w"));
            if (!(now == *before) && !(now == new_)) {
              ++mixes;
              EXPECT_EQ(bytes_of(dir.file(std::string("w/") + JOURNAL)) == ABSENT, false) << "a mix without a journal";
            }
          } else {
            EXPECT_EQ(r.status, 0) << r.err;  // no such call: the run is whole
          }
          settles_to_one_pair(dir, *before, new_, !killed);
        }
        if (!killed) break;
        for (const char* error : all_or_first<const char*>({"EIO", "ENOSPC"})) {
          temp_dir dir;
          run_result r = replace(dir, *before, at + ":" + error);
          tree_pair now = pair_in(dir.file("w"));
          if (r.status == 2) {
            ++failures;
            EXPECT_TRUE(now == *before);
            EXPECT_EQ(others_in(dir.file("w")), std::vector<std::string>{});
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.rfind("mktree: ", 0), 0u) << r.err;
          } else {
            // Removing the old files' second names, after the new are in place.
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(now == new_);
            late_failures += !others_in(dir.file("w")).empty();
          }
          settles_to_one_pair(dir, *before, r.status == 2 ? *before : new_, true);
        }
      }
    }
  }
  // The loop met every phase: kills before, between and after the renames.
  EXPECT_GT(kills, 10);
  EXPECT_GT(mixes, 0);
  EXPECT_GT(failures, 10);
  EXPECT_GT(late_failures, 0);
}

// A signal at each call: before the new pair is in place the run undoes
// everything and ends by the signal; once it is, the run finishes, exit 0.
TEST_F(replacement_faults, the_status_after_a_signal_says_which_pair_is_there) {
  int stopped = 0, finished = 0;
  for (const char* sig : all_or_first<const char*>({"TERM", "INT", "HUP"})) {
    for (const char* call : CALLS) {
      for (int n = 1; n <= 6; ++n) {
        std::string fault = std::string(call) + ":" + std::to_string(n) + ":" + sig;
        SCOPED_TRACE(fault);
        temp_dir dir;
        run_result r = replace(dir, old_, fault);
        tree_pair now = pair_in(dir.file("w"));
        EXPECT_EQ(others_in(dir.file("w")), std::vector<std::string>{});
        if (r.signal != 0) {
          ++stopped;
          EXPECT_TRUE(now == old_);
        } else {
          ++finished;
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_TRUE(now == new_);
        }
      }
    }
  }
  EXPECT_GT(stopped, 0);
  EXPECT_GT(finished, 0);
}

// SIGKILL at moments spread over a large write, chosen by a seeded draw
// among its write calls: the next run always finds one whole pair.
TEST_F(replacement_faults, a_kill_anywhere_in_a_large_write_leaves_one_pair) {
  if (wrapped()) GTEST_SKIP() << "large writes under a wrapper take minutes";
  const std::vector<std::string> big = {"--nodes", "20000", "-s", "5"};
  tree_pair big_pair = clean_pair(big);
  // The number of write calls: the first n at which a kill no longer comes.
  auto killed_at = [&](int n, const tree_pair& before) {
    temp_dir dir;
    put_pair(dir, "w", before);
    std::vector<std::string> args{"-C", "w", "--force", "--no-progress"};
    args.insert(args.end(), big.begin(), big.end());
    run_result r = run_with_fault(MKTREE, dir, args, "write:" + std::to_string(n) + ":KILL");
    bool killed = r.signal == SIGKILL;
    run_result next = settle(dir, "w", true);
    tree_pair now = pair_in(dir.file("w"));
    EXPECT_TRUE(now == before || now == big_pair) << "write " << n << "\n" << next.err;
    if (!killed) {
      EXPECT_TRUE(now == big_pair) << "write " << n;
    }
    EXPECT_EQ(others_in(dir.file("w")), std::vector<std::string>{}) << "write " << n;
    return killed;
  };
  int calls = 1;
  while (killed_at(calls * 2, old_)) calls *= 2;
  std::mt19937 draw(7);
  std::uniform_int_distribution<int> moment(1, calls * 2);
  for (int i = 0; i < 8; ++i) {
    int n = moment(draw);
    SCOPED_TRACE(n);
    (void)killed_at(n, i % 2 ? old_ : none_);
  }
}

// A run that fails once the new files are renamed undoes the renames; a
// kill while it undoes leaves the journal saying so, and the next run
// finishes the undoing even where every new file had got into place.
TEST_F(replacement_faults, a_kill_while_undoing_is_undone_by_the_next_run) {
  const char* const faults[] = {
      // The directory's sync after both renames fails: both are undone,
      // the header's first (rename 3), then the nodes' (rename 4).
      "fsync:5:EIO,rename:3:KILL",
      "fsync:5:EIO,rename:4:KILL",
      // The header's rename fails: the nodes' is undone.
      "rename:2:EIO,rename:3:KILL",
      // The temporaries' removal after the undoing.
      "rename:2:EIO,unlink:1:KILL",
  };
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    temp_dir dir;
    run_result r = replace(dir, old_, fault);
    EXPECT_EQ(r.signal, SIGKILL);
    run_result next = settle(dir, "w", true);
    EXPECT_TRUE(pair_in(dir.file("w")) == old_) << next.err;
    EXPECT_EQ(others_in(dir.file("w")), std::vector<std::string>{}) << next.err;
  }
  // Where the undoing itself fails, the run says so and the next run
  // puts the old files back.
  temp_dir dir;
  run_result r = replace(dir, old_, "fsync:5:EIO,rename:4:EIO");
  EXPECT_EQ(r.status, 2);
  run_result next = settle(dir, "w", true);
  EXPECT_NE(next.err.find("the old files are put back"), std::string::npos) << next.err;
  EXPECT_TRUE(pair_in(dir.file("w")) == old_) << next.err;
  EXPECT_EQ(others_in(dir.file("w")), std::vector<std::string>{});
}

// The journal as a killed run leaves it, read by the next run: each state
// it can be found in, set up by hand.
TEST_F(replacement_faults, the_next_run_reads_the_journal_in_every_state) {
  const std::string entries_kept = "replace 1\nstu.bin\t.stu.bin.TMPaaa\t.stu.bin.old.KEPaaa\n"
                                   "btree.bin\t.btree.bin.TMPbbb\t.btree.bin.old.KEPbbb\n";
  const std::string no_old_header = "replace 1\nstu.bin\t.stu.bin.TMPaaa\t.stu.bin.old.KEPaaa\n"
                                    "btree.bin\t.btree.bin.TMPbbb\t-\n";
  const struct {
    const char* state;
    std::string journal;
    bool header_kept;     // the old header has a kept link
    bool header_renamed;  // else its temporary still holds the new header
    bool expect_new;
    const char* note;  // the end of the note line; "" for none
  } cases[] = {
      {"both renamed", entries_kept + "end\n", true, true, true, ": its new files were all in place and are kept"},
      {"both renamed, then undoing", entries_kept + "end\nundo\n", true, true, false, ": the old files are put back"},
      {"undo line cut short", entries_kept + "end\nun", true, true, false, ": the old files are put back"},
      {"nodes renamed only", entries_kept + "end\n", true, false, false, ": the old files are put back"},
      {"no old header, undoing", no_old_header + "end\nundo\n", false, true, false, ": the old files are put back"},
      {"journal cut short", entries_kept, true, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    temp_dir dir;
    tree_pair before{c.header_kept ? old_.header : ABSENT, old_.nodes};
    ASSERT_EQ(::mkdir(dir.file("w").c_str(), 0755), 0);
    // The nodes are renamed in every state but the cut-short journal's.
    bool nodes_renamed = c.note[0] != '\0';
    dir.write_file("w/stu.bin", nodes_renamed ? new_.nodes : old_.nodes);
    if (!nodes_renamed) dir.write_file("w/.stu.bin.TMPaaa", new_.nodes);
    dir.write_file("w/.stu.bin.old.KEPaaa", old_.nodes);
    if (c.header_renamed) {
      dir.write_file("w/btree.bin", new_.header);
    } else {
      dir.write_file("w/.btree.bin.TMPbbb", new_.header);
      if (c.header_kept) dir.write_file("w/btree.bin", old_.header);
    }
    if (c.header_kept) dir.write_file("w/.btree.bin.old.KEPbbb", old_.header);
    dir.write_file(std::string("w/") + JOURNAL, c.journal);
    run_result next = settle(dir, "w", true);
    EXPECT_EQ(next.status, 2);
    EXPECT_TRUE(pair_in(dir.file("w")) == (c.expect_new ? new_ : before)) << next.err;
    EXPECT_EQ(others_in(dir.file("w")), std::vector<std::string>{}) << next.err;
    std::string first_line = next.err.substr(0, next.err.find('\n'));
    if (c.note[0] != '\0') {
      EXPECT_EQ(first_line, std::string("mktree: an earlier run did not finish replacing w/stu.bin and w/btree.bin") +
                                c.note);
    } else {
      EXPECT_NE(next.err.find("removed w/.stu.bin.TMPaaa"), std::string::npos) << next.err;
    }
  }
}

// Forced, a file or a link is replaced, but what is not a file keeps its
// name: a directory, a FIFO, a socket (as root, a device: "-o /dev/null
// --force" must not leave a plain file there).
TEST_F(replacement_faults, what_is_not_a_file_in_the_way_is_refused_and_the_old_file_kept) {
  const struct {
    const char* what;
    mode_t type;
    const char* message;
  } cases[] = {
      {"directory", S_IFDIR, "w/btree.bin is a directory"},
      {"fifo", S_IFIFO, "w/btree.bin is not a regular file (a FIFO)"},
      {"socket", S_IFSOCK, "w/btree.bin is not a regular file (a socket)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    put_pair(dir, "w", {ABSENT, old_.nodes});
    std::string in_the_way = dir.file(std::string("w/") + HEADER_FILE);
    if (c.type == S_IFDIR) {
      ASSERT_EQ(::mkdir(in_the_way.c_str(), 0755), 0);
    } else if (c.type == S_IFIFO) {
      ASSERT_EQ(::mkfifo(in_the_way.c_str(), 0644), 0);
    } else {
      make_socket(in_the_way);
    }
    std::vector<std::string> args{"-C", "w", "--force"};
    args.insert(args.end(), NEW_TREE.begin(), NEW_TREE.end());
    run_result r = mktree(dir, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("mktree: ") + c.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(bytes_of(dir.file(std::string("w/") + NODE_FILE)), old_.nodes);
    EXPECT_EQ(others_in(dir.file("w")), std::vector<std::string>{});
    struct stat st{};
    ASSERT_EQ(::lstat(in_the_way.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    // The page takes the same road.
    if (c.type == S_IFIFO) {
      ASSERT_EQ(mktree(dir, {"-C", "t", "-n", "5"}).status, 0);
      run_result page = inspect(dir, {"-C", "t", "html", "-o", in_the_way, "--force"});
      EXPECT_EQ(page.status, 2);
      EXPECT_EQ(page.err, "btree-inspect: " + in_the_way + " is not a regular file (a FIFO)\n");
      ASSERT_EQ(::lstat(in_the_way.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    }
  }
}

// A journal another run holds: that run is replacing the files now, and
// this one leaves them alone.
TEST_F(replacement_faults, a_replacement_under_way_in_another_run_is_left_alone) {
  temp_dir dir;
  put_pair(dir, "w", old_);
  std::string journal = dir.file(std::string("w/") + JOURNAL);
  int fd = ::open(journal.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  run_result r = mktree(dir, {"-C", "w", "-n", "5", "--force"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "mktree: another run is replacing w/stu.bin and w/btree.bin now\n");
  EXPECT_TRUE(pair_in(dir.file("w")) == old_);
  ::close(fd);
  // Once that run is gone, its journal (cut short: nothing renamed) goes.
  run_result after = mktree(dir, {"-C", "w", "-n", "5", "--force"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(others_in(dir.file("w")), std::vector<std::string>{});
}

// Temporaries of an earlier run, by each tool that writes: named, and
// removed with --force; a name not of this pattern, or newer than the run,
// is someone else's and left alone.
TEST(write_leftovers, are_named_and_removed_with_force) {
  const struct {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string dir;  // where the files go, from the test directory
    std::vector<std::string> leftovers, not_ours;
  } cases[] = {
      {"mktree", MKTREE, {"-C", "w", "-n", "5"}, "w",
       {".btree.bin.old.Qw12Er", ".btree.bin.x1Y2z3", ".stu.bin.AbC123"},
       {".stu.bin.AbC1234", ".stu.bin.AbC12", "stu.bin.AbC123", ".stu.bin.old.AbC1-3", ".tree.bin.AbC123"}},
      {"recover", INSPECT, {"-C", "tree", "recover", "../w"}, "w", {".stu.bin.old.ZZZZZZ", ".stu.bin.a0a0a0"},
       {".stu.bin.a0a0a0~", ".btree.bin.journal.a0a0a0"}},
      {"html -o", INSPECT, {"-C", "tree", "html", "-o", "../w/page.html"}, "w",
       {".page.html.A1b2C3", ".page.html.old.A1b2C3", "page.html.tmp-Zz9Zz9"},
       {".page.htm.A1b2C3", ".stu.bin.A1b2C3", "page.html.tmp-Zz9Zz", "page.html.tmp.Zz9Zz9"}},
  };
  const std::string fresh = ".stu.bin.N0wN0w";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool force : {false, true}) {
      temp_dir dir;
      ASSERT_EQ(::mkdir(dir.file("tree").c_str(), 0755), 0);
      dir.write_file("tree/btree.bin", header_bytes(0));
      dir.write_file("tree/stu.bin", node_bytes({{{"1", "2"}, {}, {}}}));
      ASSERT_EQ(::mkdir(dir.file(c.dir).c_str(), 0755), 0);
      const timespec hour_ago[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
      const timespec hour_on[2] = {{std::time(nullptr) + 3600, 0}, {std::time(nullptr) + 3600, 0}};
      for (const std::string& name : c.leftovers) {
        dir.write_file(c.dir + "/" + name, "left");
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(c.dir + "/" + name).c_str(), hour_ago, 0), 0);
      }
      for (const std::string& name : c.not_ours) {
        dir.write_file(c.dir + "/" + name, "theirs");
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(c.dir + "/" + name).c_str(), hour_ago, 0), 0);
      }
      // Written after this run started, as by a run beside it.
      dir.write_file(c.dir + "/" + fresh, "beside");
      ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(c.dir + "/" + fresh).c_str(), hour_on, 0), 0);
      std::vector<std::string> args = c.args;
      if (force) args.push_back("--force");
      run_options o;
      o.args = args;
      run_result r = run_program(c.program, dir.path(), o);
      EXPECT_EQ(r.status, 0) << r.err;
      std::string prefix = c.program == MKTREE ? "mktree: " : "btree-inspect: ";
      std::string expected;
      std::vector<std::string> sorted = c.leftovers;
      std::sort(sorted.begin(), sorted.end());
      // btree-inspect takes the target from -C's directory.
      std::string shown_dir = c.program == MKTREE ? "w/" : "tree/../w/";
      for (const std::string& name : sorted) {
        expected += prefix;
        if (force) {
          expected += "removed " + shown_dir;
          expected += name;
          expected += ", left from an earlier run that did not finish\n";
        } else {
          expected += shown_dir;
          expected += name;
          expected += " is left from an earlier run that did not finish; --force removes it\n";
        }
      }
      EXPECT_EQ(r.err, expected);
      std::vector<std::string> left = dir_entries(dir.file(c.dir));
      for (const std::string& name : c.leftovers) {
        EXPECT_EQ(std::count(left.begin(), left.end(), name), force ? 0 : 1) << name;
      }
      for (const std::string& name : c.not_ours) EXPECT_EQ(std::count(left.begin(), left.end(), name), 1) << name;
      EXPECT_EQ(std::count(left.begin(), left.end(), fresh), 1);
    }
  }
}

// btree-inspect's writes under a signal at each of their calls: stopped
// by it, they leave nothing behind (no temporary, no directory they
// made); finished, their files are in place.
TEST(inspect_write_signals, leave_nothing_behind_or_finish) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string made;  // what a finished run adds to the test directory
  } cases[] = {
      {"recover", {"-C", "tree", "recover", "../out"}, "out"},
      {"html -o", {"-C", "tree", "html", "-o", "../page.html"}, "page.html"},
  };
  int stopped = 0, finished = 0;
  for (const auto& c : cases) {
    for (const char* sig : all_or_first<const char*>({"INT", "TERM", "HUP"})) {
      for (const char* call : {"create:1", "write:1", "write:2", "fsync:1", "fsync:2", "rename:1", "rename:2",
                               "fsync:3", "fsync:4"}) {
        std::string fault = std::string(call) + ":" + sig;
        SCOPED_TRACE(std::string(c.what) + " " + fault);
        temp_dir dir;
        ASSERT_EQ(::mkdir(dir.file("tree").c_str(), 0755), 0);
        dir.write_file("tree/btree.bin", header_bytes(0));
        dir.write_file("tree/stu.bin", node_bytes({{{"1", "2"}, {}, {}}}));
        run_result r = run_with_fault(INSPECT, dir, c.args, fault);
        EXPECT_EQ(dir_entries(dir.file("tree")), (std::vector<std::string>{HEADER_FILE, NODE_FILE}));
        if (r.signal != 0) {
          ++stopped;
          EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"tree"});
        } else {
          ++finished;
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{c.made, "tree"}));
          if (c.made == "out") {
            EXPECT_EQ(dir_entries(dir.file("out")), (std::vector<std::string>{HEADER_FILE, NODE_FILE}));
            EXPECT_EQ(bytes_of(dir.file("out/stu.bin")), node_bytes({{{"1", "2"}, {}, {}}}));
          }
        }
      }
    }
  }
  EXPECT_GT(stopped, 0);
  EXPECT_GT(finished, 0);
}

// recover's report cannot be written: the new tree is not put in place,
// and the directory it made goes again.
TEST(inspect_write_signals, recover_to_a_full_output_writes_no_tree) {
  temp_dir dir;
  dir.write_tree(0, {{{"1"}, {}, {}}});
  for (bool json : {false, true}) {
    run_options o;
    o.args = {"recover", "out"};
    if (json) o.args.push_back("--json");
    o.stdout_path = "/dev/full";
    run_result r = run_program(INSPECT, dir.path(), o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "btree-inspect: cannot write standard output: No space left on device\n");
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{HEADER_FILE, NODE_FILE}));
  }
}

// A write that fails into a directory the run made leaves no directory:
// nothing of the run stays.
TEST(inspect_write_faults, a_failed_write_removes_the_directory_it_made) {
  const struct {
    const char* what;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"recover", INSPECT, {"-C", "tree", "recover", "../out"}},
      {"mktree", MKTREE, {"-C", "out", "-n", "50"}},
  };
  for (const auto& c : cases) {
    for (const char* fault : {"create:1:EACCES", "write:1:ENOSPC", "fsync:1:EIO", "create:2:ENOSPC", "fsync:2:EIO",
                              "rename:1:EIO", "rename:2:EXDEV", "fsync:4:EIO"}) {
      SCOPED_TRACE(std::string(c.what) + " " + fault);
      temp_dir dir;
      ASSERT_EQ(::mkdir(dir.file("tree").c_str(), 0755), 0);
      dir.write_file("tree/btree.bin", header_bytes(0));
      dir.write_file("tree/stu.bin", node_bytes({{{"1", "2"}, {}, {}}}));
      run_result r = run_with_fault(c.program, dir, c.args, fault);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"tree"});
    }
  }
}

// A failed replacement by recover --force or html -o --force keeps the
// old files, exactly.
TEST(inspect_write_faults, a_failed_replacement_keeps_the_old_files) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> files;  // under the test directory
  } cases[] = {
      {"recover", {"-C", "tree", "recover", "../out", "--force"}, {"out/btree.bin", "out/stu.bin"}},
      {"html -o", {"-C", "tree", "html", "-o", "../out/page.html", "--force"}, {"out/page.html"}},
  };
  for (const auto& c : cases) {
    for (const char* fault : {"fsync:1:EIO", "link:1:EPERM", "rename:1:EIO", "rename:2:EIO", "fsync:3:EIO",
                              "fsync:4:EIO"}) {
      SCOPED_TRACE(std::string(c.what) + " " + fault);
      temp_dir dir;
      ASSERT_EQ(::mkdir(dir.file("tree").c_str(), 0755), 0);
      dir.write_file("tree/btree.bin", header_bytes(0));
      dir.write_file("tree/stu.bin", node_bytes({{{"1", "2"}, {}, {}}}));
      ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
      for (const std::string& f : c.files) dir.write_file(f, "the user's own bytes of " + f);
      run_result r = run_with_fault(INSPECT, dir, c.args, fault);
      std::vector<std::string> names;
      for (const std::string& f : c.files) names.push_back(f.substr(4));
      std::sort(names.begin(), names.end());
      EXPECT_EQ(dir_entries(dir.file("out")), names);
      if (r.status == 2) {
        for (const std::string& f : c.files) EXPECT_EQ(dir.read_file(f), "the user's own bytes of " + f);
      } else {
        // This call was past the last the write makes.
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& f : c.files) EXPECT_NE(dir.read_file(f), "the user's own bytes of " + f);
      }
    }
  }
}

}  // namespace
