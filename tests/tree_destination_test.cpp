// The directory a new tree is written into: made where missing and kept
// only where the tree's files are put in place in it; a tree already there
// refused unless forced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "generator.h"
#include "tree_destination.h"
#include "tree_fixture.h"

namespace {

bool is_dir(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

tree_image one_leaf(const char* key) {
  tree_image tree;
  tree.nodes.push_back(make_node({{key}, {}, {}}));
  tree.root = 0;
  return tree;
}

// The root named by the header in `dir`, -2 where there is no header.
std::int32_t header_root(const temp_dir& parent, const std::string& name) {
  std::string bytes = parent.read_file(name + "/" + HEADER_FILE);
  if (bytes.size() < sizeof(btree_header)) return -2;
  btree_header h{};
  std::memcpy(&h, bytes.data(), sizeof h);
  return h.root;
}

const auto NO_NOTE = [](const std::string&) {};

// How each way of writing ends: the directory made for the run goes with a
// run whose files never reach it (the staged files removed first, or the
// directory could not go); one that was there before stays as it was.
struct write_case {
  const char* name;
  const char* ending;  // "placed", "refused" (the callback fails before
                       // writing), "stopped" (the files whole, the commit
                       // refused by before_commit)
  bool existed;        // the directory is there before the run
  bool dir_after;
  bool tree_after;
};

const write_case WRITE_CASES[] = {
    {"made_and_placed", "placed", false, true, true},
    {"made_and_refused", "refused", false, false, false},
    {"made_and_stopped_before_commit", "stopped", false, false, false},
    {"there_and_placed", "placed", true, true, true},
    {"there_and_refused", "refused", true, true, false},
    {"there_and_stopped_before_commit", "stopped", true, true, false},
};

class tree_destination_write : public ::testing::TestWithParam<write_case> {};

TEST_P(tree_destination_write, keeps_the_directory_only_with_the_tree_in_it) {
  const write_case& c = GetParam();
  temp_dir parent;
  std::string dir = parent.file("out");
  if (c.existed) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  }
  std::string ending = c.ending;
  std::string error;
  {
    tree_destination destination(dir, false, NO_NOTE);
    ASSERT_TRUE(destination.free(error)) << error;
    if (ending == "stopped") {
      destination.target().before_commit = [](std::string& why) {
        why = "standard output is gone";
        return false;
      };
    }
    tree_image tree = one_leaf("42");
    bool ok = destination.write(
        [&](const write_target& t, std::string& e) {
          if (ending == "refused") {
            e = "no keys";
            return false;
          }
          return write_tree(t, tree, e);
        },
        error);
    EXPECT_EQ(ok, ending == "placed") << error;
    const char* why = ending == "refused" ? "no keys" : ending == "stopped" ? "standard output is gone" : "";
    EXPECT_EQ(error, why);
  }
  EXPECT_EQ(is_dir(dir), c.dir_after);
  EXPECT_EQ(header_root(parent, "out"), c.tree_after ? 0 : -2);
  if (c.dir_after && !c.tree_after) {
    EXPECT_TRUE(dir_entries(dir).empty());  // nothing staged left behind
  }
}

INSTANTIATE_TEST_SUITE_P(endings, tree_destination_write, ::testing::ValuesIn(WRITE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(tree_destination, refuses_a_tree_already_there_unless_forced) {
  temp_dir dir;
  dir.write_tree(0, {{{"7"}, {}, {}}});
  std::string error;
  EXPECT_FALSE(tree_destination(dir.path(), false, NO_NOTE).free(error));
  EXPECT_EQ(error, dir.file(NODE_FILE) + " already exists; use --force to replace it");

  error.clear();
  tree_destination forced(dir.path(), true, NO_NOTE);
  ASSERT_TRUE(forced.free(error)) << error;
  ASSERT_TRUE(forced.write([](const write_target& t, std::string& e) { return write_tree(t, one_leaf("8"), e); },
                           error))
      << error;
  EXPECT_EQ(dir.read_file(NODE_FILE).substr(0, sizeof(btree_node)),
            std::string(reinterpret_cast<const char*>(&one_leaf("8").nodes[0]), sizeof(btree_node)));
}

TEST(tree_destination, says_why_the_directory_cannot_be_made) {
  temp_dir parent;
  std::string error;
  tree_destination deep(parent.file("missing/out"), false, NO_NOTE);
  EXPECT_FALSE(deep.make(error));
  EXPECT_EQ(error, "cannot create directory " + parent.file("missing/out") + ": No such file or directory");

  ASSERT_EQ(::symlink("nowhere", parent.file("link").c_str()), 0);
  tree_destination dangling(parent.file("link"), false, NO_NOTE);
  EXPECT_FALSE(dangling.make(error));
  EXPECT_EQ(error, "cannot create directory " + parent.file("link") + ": a symbolic link to a missing 'nowhere'");
}

// A tree streamed into the directory: kept where it is committed; the
// directory gone with the run where the commit is refused or never comes.
TEST(tree_destination, keeps_a_streamed_tree_once_committed) {
  for (std::string ending : {"committed", "refused", "abandoned"}) {
    SCOPED_TRACE(ending);
    temp_dir parent;
    std::string dir = parent.file("out");
    std::string error;
    {
      tree_destination destination(dir, false, NO_NOTE);
      ASSERT_TRUE(destination.make(error)) << error;
      ASSERT_TRUE(destination.free(error)) << error;
      streamed_tree tree(destination.target());
      ASSERT_TRUE(tree.open(error)) << error;
      btree_node leaf = one_leaf("5").nodes[0];
      ASSERT_TRUE(tree.append(&leaf, 1, error)) << error;
      if (ending != "abandoned") {
        bool refuse = ending == "refused";
        EXPECT_EQ(destination.commit(tree, 0, [&](std::string& why) {
          if (refuse) why = "no summary";
          return !refuse;
        }, error), !refuse);
      }
    }
    EXPECT_EQ(is_dir(dir), ending == "committed");
    EXPECT_EQ(header_root(parent, "out"), ending == "committed" ? 0 : -2);
  }
}

}  // namespace
