// mktree --ops end to end, against the test's own reading of the files: a
// structural checker and key comparison written here from the format, a
// std::set as the model of the key set, and crafted trees whose shape shows
// each choice of the deletion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "inspect_run.h"

namespace {

// --- keys compared as the test reads the rules, not as the tools do ------

// Unsigned decimal numbers by value: leading zeros do not count.
int numeric_compare(const std::string& a, const std::string& b) {
  // Strips leading zeros but stops before the last character, so "000" becomes "0" and not an
  // empty string, and zero equals zero however it is spelled. The test i + 1 < s.size() also holds
  // back on an empty string.
  auto digits = [](const std::string& s) {
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  std::string x = digits(a), y = digits(b);
  // With the zeros gone, the longer number is the larger, and equal lengths compare digit by digit
  // as text. "010" against "9" becomes "10" against "9", two digits against one, so it is greater.
  // Nothing is converted to an integer, so a long roll number cannot overflow.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x < y ? -1 : x > y ? 1 : 0;
}

// strcmp: bytes as unsigned.
int bytes_compare(const std::string& a, const std::string& b) {
  // memcmp covers the common length and compares as unsigned char, so 0xff sorts after 'z' even
  // where char is signed.
  int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  // When one key is a prefix of the other, the shorter comes first: "01" before "010". Zero is
  // left for identical bytes, so "1" and "01" are two keys here.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

using key_compare = int (*)(const std::string&, const std::string&);

// --- the files as they lie on disk ---------------------------------------

struct disk_tree {
  // Stays NO_NODE when the header has the wrong size; the checker then reports a body with nodes
  // as a problem instead of walking from a made-up root.
  std::int32_t root = NO_NODE;
  std::vector<btree_node> nodes;
};

// Reads the header and node file straight into memory, without going through the tools under test.
// It reports bad sizes with EXPECT because gtest's ASSERT macros return without a value and cannot
// be used in a function that returns one.
disk_tree read_disk_tree(const temp_dir& dir, const std::string& sub) {
  disk_tree t;
  std::string header = dir.read_file(sub + "/" + HEADER_FILE);
  std::string body = dir.read_file(sub + "/" + NODE_FILE);
  EXPECT_EQ(header.size(), HEADER_SIZE);
  EXPECT_EQ(body.size() % NODE_SIZE, 0u);
  // The root index is the four bytes at offset 4 of the header. memcpy avoids an unaligned read
  // from the string's buffer.
  if (header.size() == HEADER_SIZE) std::memcpy(&t.root, header.data() + 4, 4);
  t.nodes.resize(body.size() / NODE_SIZE);
  // Copies whole records over the vector's elements, which needs sizeof(btree_node) to equal
  // NODE_SIZE. The division above drops a partial record at the end, so the copy stays inside the
  // body.
  if (!t.nodes.empty()) std::memcpy(t.nodes.data(), body.data(), t.nodes.size() * NODE_SIZE);
  return t;
}

// What a B-tree of minimum degree 10 must be, and its keys: in order, and
// node by node in pre-order. `problem` says the first thing wrong.
struct tree_view {
  // Empty means the tree passed. Check it before trusting the other fields, since a walk that
  // failed leaves them incomplete.
  std::string problem;
  // Depth of the first leaf reached plus one; stays 0 for an empty tree.
  int levels = 0;
  std::vector<std::string> in_order;
  std::vector<std::vector<std::string>> pre_order;
};

// Walks the tree once from the root, checking a node's own bytes before following its children,
// and collects the keys on the way. An instance is good for one run(): the seen flags, the leaf
// depth and the view add up and are not reset.
class tree_checker {
 public:
  tree_checker(const disk_tree& t, key_compare cmp) : t_(t), cmp_(cmp), seen_(t.nodes.size(), false) {}

  tree_view run() {
    if (t_.root == NO_NODE) {
      // An emptied tree has to leave no node records behind, not just a root of NO_NODE.
      if (!t_.nodes.empty()) fail("an empty tree with nodes in stu.bin");
      return view_;
    }
    walk(t_.root, 0, nullptr, nullptr);
    std::size_t reached = static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), true));
    // Nodes that no child slot leads to are found here, such as one that a merge emptied but that
    // was still written. After a walk that stopped early this count is off as well, but fail()
    // keeps the earlier message.
    if (reached != t_.nodes.size()) fail(std::to_string(t_.nodes.size() - reached) + " nodes not in the tree");
    return view_;
  }

 private:
  void fail(const std::string& why) {
    // The first problem wins because later ones are often its consequences: a subtree given up on
    // leaves its nodes unseen, for instance.
    if (view_.problem.empty()) view_.problem = why;
  }
  // low and high are the separators around this subtree, both exclusive, with null for no bound on
  // that side. They point into the key vectors of calling frames, which no longer change once the
  // recursion starts. A failure ends this subtree, while the caller goes on with its next child.
  void walk(std::int32_t index, int depth, const std::string* low, const std::string* high) {
    std::string at = "node " + std::to_string(index) + ": ";
    // Must come before seen_ and the node array are indexed, since the index comes from the file.
    if (index < 0 || static_cast<std::size_t>(index) >= t_.nodes.size()) return fail(at + "outside stu.bin");
    // Catches a node shared by two parents and also a cycle, which would otherwise recurse without
    // end.
    if (seen_[static_cast<std::size_t>(index)]) return fail(at + "reached twice");
    seen_[static_cast<std::size_t>(index)] = true;
    const btree_node& n = t_.nodes[static_cast<std::size_t>(index)];
    const char* raw = reinterpret_cast<const char*>(&n);
    int count = n.key_count;
    bool is_root = index == t_.root;
    // Minimum degree 10 allows 9 to 19 keys, and a root may go down to 1. Checking this first
    // keeps the later uses of count inside the 20 child slots and 19 records, and makes
    // keys.front() and keys.back() valid.
    if (count > 19 || count < (is_root ? 1 : 9)) return fail(at + std::to_string(count) + " keys");
    // Slot 0 alone decides whether the node is a leaf; the loop below then holds the other slots
    // to that decision.
    bool leaf = n.children[0] == NO_NODE;
    for (int s = 0; s < 20; ++s) {
      // An inner node with count keys uses slots 0 to count, one more than its keys: with 9 keys,
      // slots 0 to 9 are set and 10 to 19 are NO_NODE. In a leaf no slot may be set.
      bool wanted = !leaf && s <= count;
      if ((n.children[s] != NO_NODE) != wanted) return fail(at + "child slots wrong at " + std::to_string(s));
    }
    // Records are whole: the roll number, a NUL, zeros; unused ones zero.
    std::vector<std::string> keys;
    for (int i = 0; i < 19; ++i) {
      // Records start after the 4-byte key count and take 70 bytes each, so record 2 begins at
      // byte 144. The roll number sits at offset 8 of its record and has 62 bytes; strnlen keeps
      // the read within them.
      const char* record = raw + 4 + 70 * static_cast<std::ptrdiff_t>(i);
      // A slot at or past count gets an empty roll number, so the byte loop below demands zeros in
      // the whole record. That shows up keys left behind by a deletion or a split.
      std::string roll = i < count ? std::string(record + 8, strnlen(record + 8, 62)) : std::string();
      for (std::size_t b = 0; b < 70; ++b) {
        bool in_roll = b >= 8 && b < 8 + roll.size();
        if (!in_roll && record[b] != 0) return fail(at + "stray bytes in key record " + std::to_string(i));
      }
      if (i < count) keys.push_back(roll);
    }
    for (int i = 0; i < count; ++i) {
      // Equality fails too, so duplicates are caught; under numeric order "5" next to "05" counts
      // as one.
      if (i > 0 && cmp_(keys[i - 1], keys[i]) >= 0) return fail(at + "keys not ascending");
    }
    // Testing the two end keys is enough, because the loop above has shown that the keys between
    // them ascend.
    if (low && cmp_(*low, keys.front()) >= 0) return fail(at + "a key below its bound");
    if (high && cmp_(keys.back(), *high) >= 0) return fail(at + "a key above its bound");
    // Recorded before the children are visited, which is what makes the list pre-order: a node,
    // then its subtrees from left to right.
    view_.pre_order.push_back(keys);
    if (leaf) {
      // The first leaf reached sets the depth that the later leaves are held to.
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      view_.levels = leaf_depth_ + 1;
      if (depth != leaf_depth_) return fail(at + "a leaf off the common depth");
    }
    for (int i = 0; i <= count; ++i) {
      // Child i lies between keys i - 1 and i, and the outermost children inherit this node's own
      // bounds. In a node with keys 10 and 20, child 0 gets (low, 10), child 1 gets (10, 20) and
      // child 2 gets (20, high). Key i is appended after child i, so in_order comes out ascending.
      if (!leaf) walk(n.children[i], depth + 1, i == 0 ? low : &keys[i - 1], i == count ? high : &keys[i]);
      if (i < count) view_.in_order.push_back(keys[i]);
    }
  }

  // Held by reference, so the tree must outlive the checker. A temporary passed to the constructor
  // lasts until the end of the full expression, which covers a run() chained onto it.
  const disk_tree& t_;
  key_compare cmp_;
  std::vector<bool> seen_;
  int leaf_depth_ = -1;
  tree_view view_;
};

// Writes the first count operations, one per line, so that a checkpoint can be rebuilt from an
// empty tree.
std::string ops_text(const std::vector<std::string>& ops, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += ops[i] + "\n";
  return out;
}

// --- random runs against the model ---------------------------------------

struct random_case {
  const char* name;
  const char* order;
  key_compare cmp;
  // A key to insert, and (for numeric keys) another spelling of the same key.
  std::function<std::string(std::mt19937_64&)> fresh;
  // The result must compare equal to the given key under cmp, or the delete would name a key that
  // the tree does not hold.
  std::function<std::string(const std::string&, std::mt19937_64&)> respell;
};

std::string digits(std::mt19937_64& rng, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// Draws the whole list of operations first, with a copy of the model at every hundredth step, then
// runs mktree anew on each prefix. A failure therefore names the shortest checked prefix that
// shows it.
TEST(mktree_ops, random_inserts_and_deletes_build_the_models_tree) {
  // In byte order another spelling is another key, so a delete has to repeat the key exactly.
  auto same = [](const std::string& k, std::mt19937_64&) { return k; };
  const random_case cases[] = {
      // Digits of 1 to 8 bytes, leading zeros too: "01" and "1" are two keys.
      {"bytes_digits", "bytes", bytes_compare, [](std::mt19937_64& r) { return digits(r, 1 + static_cast<int>(r() % 8)); },
       same},
      // Anything but NUL and line ends, signs first too, bytes above 0x7f.
      {"bytes_any", "bytes", bytes_compare,
       [](std::mt19937_64& r) {
         static const std::string alphabet = "+-abcXYZ09 .~\x7f\xc3\xa9\xff";
         std::string s;
         for (int i = 1 + static_cast<int>(r() % 12); i > 0; --i) s += alphabet[r() % alphabet.size()];
         return s;
       },
       same},
      // Numbers of 1 to 7 digits; deleted under another count of leading zeros.
      {"numeric", "numeric", numeric_compare,
       [](std::mt19937_64& r) { return std::string(r() % 4 == 0 ? r() % 3 : 0, '0') + std::to_string(r() % 10000000 / (1 + r() % 1000)); },
       [](const std::string& k, std::mt19937_64& r) {
         std::size_t z = k.find_first_not_of('0');
         // A key of nothing but zeros has no first nonzero digit and is cut to "0", since an empty
         // roll number would be refused. "007" becomes "7" and then takes 0 to 2 zeros in front.
         std::string bare = z == std::string::npos ? "0" : k.substr(z);
         return std::string(r() % 3, '0') + bare;
       }},
  };
  // Gives 100 checkpoints for each case, and one mktree run for each checkpoint.
  constexpr std::size_t OPERATIONS = 10000, EVERY = 100;
  for (const random_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The seed is set anew for each case, so adding or reordering cases does not change the
    // operations another one draws.
    std::mt19937_64 rng(20240611);
    auto less = [&c](const std::string& a, const std::string& b) { return c.cmp(a, b) < 0; };
    // The set takes its order and its idea of equality from the case's own comparison, so under
    // numeric order it holds "5" or "05" but not both.
    std::set<std::string, decltype(less)> model(less);
    std::vector<std::string> present;  // the model's keys, for a random pick
    std::vector<std::string> ops;
    std::vector<std::set<std::string, decltype(less)>> expected;  // the model after each checkpoint
    for (std::size_t i = 0; i < OPERATIONS; ++i) {
      // Mostly inserts, then as many deletes, then mostly deletes: the tree
      // grows to three levels and shrinks to nothing again.
      unsigned insert_share = i < 3000 ? 80 : i < 7000 ? 50 : 15;
      // An empty model forces an insert, as there would be nothing to delete. The shares give a
      // net gain of about 0.6 keys a step for 3000 steps, some 1800 keys, then hold level. The
      // last 3000 steps lose about 0.7 a step, enough for 2100, so the tree comes down to nearly
      // nothing.
      if (present.empty() || rng() % 100 < insert_share) {
        std::string k;
        // Redraws until the key is new under the case's comparison. The runs pass no
        // --skip-duplicates, so a repeated key would make mktree fail.
        do k = c.fresh(rng);
        while (model.count(k));
        model.insert(k);
        present.push_back(k);
        // A key that itself begins with + or - needs the explicit sign, since the first byte of a
        // line is read as the operation: a bare "-5" would delete "5" instead of inserting "-5".
        // Other keys go without a sign about half the time, so that both forms of insert are run.
        bool sign = k[0] == '+' || k[0] == '-' || rng() % 2;
        ops.push_back(sign ? "+" + k : k);
      } else {
        std::size_t pick = rng() % present.size();
        std::string k = present[pick];
        // Fills the gap with the last key and drops the last place, which costs the same at any
        // size. The order of present does not matter, because picks are random. The key was copied
        // out beforehand.
        present[pick] = present.back();
        present.pop_back();
        model.erase(k);
        ops.push_back("-" + c.respell(k, rng));
      }
      // Entry k holds the model after (k + 1) * EVERY operations, the same count that the loop
      // below computes as done.
      if ((i + 1) % EVERY == 0) expected.push_back(model);
    }
    temp_dir dir;
    int deepest = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      std::size_t done = (k + 1) * EVERY;
      dir.write_file("ops.txt", ops_text(ops, done));
      // --force is needed because the checkpoints of a case write to the same directory again and
      // again.
      run_result r = mktree(dir, {"-C", "out", "--force", "--ops", "ops.txt", std::string("--order=") + c.order});
      ASSERT_EQ(r.status, 0) << "after " << done << " operations: " << r.err;
      disk_tree t = read_disk_tree(dir, "out");
      tree_view v = tree_checker(t, c.cmp).run();
      ASSERT_EQ(v.problem, "") << "after " << done << " operations";
      // Compares the spellings and not just the values, so the tree must keep a numeric key as its
      // insert wrote it.
      ASSERT_EQ(v.in_order, std::vector<std::string>(expected[k].begin(), expected[k].end()))
          << "after " << done << " operations";
      deepest = std::max(deepest, v.levels);
      // Also asks the inspector for its verdict, after 3000, 6000, 9000 and 10000 operations. The
      // test's own checker runs at each checkpoint.
      if (done % 3000 == 0 || done == OPERATIONS) {
        run_result check = inspect(dir, {"-C", "out", "check", std::string("--order=") + c.order});
        EXPECT_EQ(check.status, 0) << "after " << done << " operations: " << check.out;
      }
    }
    // Guards the test itself: with fewer than three levels, no deletion would have borrowed or
    // merged between inner nodes below a root.
    EXPECT_GE(deepest, 3) << "the runs never grew a tree of three levels";
    EXPECT_TRUE(expected.back().empty() || expected.back().size() < 200) << "the runs never shrank the tree";
  }
}

// --- crafted trees: each choice of the deletion shows in the shape -------

// "1-4,6-19" or "10-80/10,5": the numbers of a node, in the notation of the
// expected shapes below.
std::vector<int> numbers(const std::string& text) {
  // Splits the text at commas and expands each item: "10-80/10,5" gives 10, 20 and so on to 80,
  // then 5. The result keeps the order of the text, which has to be the order of the keys in the
  // node.
  std::vector<int> out;
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    int first = 0, last = 0, step = 1;
    char dash = 0, slash = 0;
    std::istringstream in(item);
    in >> first;
    last = first;
    // For a lone number this read fails and the stream stays failed, so the slash read fails too
    // and last remains first. A step is understood after a range, not after a lone number.
    if (in >> dash) in >> last;
    if (in >> slash) in >> step;
    for (int n = first; n <= last; n += step) out.push_back(n);
  }
  return out;
}

// The same crafted case under three spellings of its numbers, each in the
// order that keeps their order: plain decimal (numeric: "5" < "10"),
// four digits with trailing zeros cut (bytes: "0005" < "001" < "01"; as
// numbers they would order otherwise), and letters (bytes, no digit).
struct spelling {
  const char* name;
  const char* order;
  key_compare cmp;
  // Must keep the order of the numbers under cmp, or the same operations would build a tree of
  // another shape and the expected nodes would not fit.
  std::string (*spell)(int);
};

// Meant for 0 to 9999. A fifth digit would break the equal width on which the byte-order spellings
// rest.
std::string four_digits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%04d", n);
  return text;
}

// The test of stored spellings further down takes the letters entry by its index, 2, so keep that
// position when adding to this table.
const spelling SPELLINGS[] = {
    {"decimal", "numeric", numeric_compare, [](int n) { return std::to_string(n); }},
    {"cut_digits", "bytes", bytes_compare,
     [](int n) {
       std::string s = four_digits(n);
       // Cutting keeps the keys distinct because the width was fixed: 1 is "0001", 10 is "001" and
       // 100 is "01". The number 0 would come out empty, so the crafted cases start at 1.
       return s.substr(0, s.find_last_not_of('0') + 1);
     }},
    {"letters", "bytes", bytes_compare,
     [](int n) {
       std::string s = four_digits(n);
       // Maps digit to letter, so 10 goes from "0010" to "aaba" and ends as "k-aaba". The hyphen
       // lies inside the key, where it is not read as a sign.
       for (char& ch : s) ch = static_cast<char>('a' + (ch - '0'));
       return "k-" + s;
     }},
};

// "+1..29" inserts 1 to 29, "+10..190/10" every tenth, "-5" deletes 5.
std::string expand_ops(const std::vector<std::string>& ops, const spelling& sp) {
  std::string out;
  for (const std::string& op : ops) {
    std::size_t dots = op.find("..");
    // stoi stops at the first character that is not a digit, so "1..29" gives 1, and the last
    // number likewise ends at a slash. The sign in front is required, as it is copied to each line
    // produced.
    int first = std::stoi(op.substr(1));
    int last = dots == std::string::npos ? first : std::stoi(op.substr(dots + 2));
    std::size_t slash = op.find('/');
    int step = slash == std::string::npos ? 1 : std::stoi(op.substr(slash + 1));
    for (int n = first; n <= last; n += step) out += op.substr(0, 1) + sp.spell(n) + "\n";
  }
  return out;
}

// "{5}" in a trace line, spelled.
std::string spelled_line(const std::string& line, const spelling& sp) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '{') {
      out += line[i];
      continue;
    }
    std::size_t end = line.find('}', i);
    // The braces mark keys, which change with the spelling, apart from node numbers and key
    // counts, which do not. "delete {5}: node 0" becomes "delete k-aaaf: node 0" in letters.
    out += sp.spell(std::stoi(line.substr(i + 1, end - i - 1)));
    // Leaves i on the closing brace, and the loop's increment then steps past it.
    i = end;
  }
  return out;
}

struct deletion_case {
  const char* name;
  std::vector<std::string> ops;
  // Written as plain numbers and spelled at comparison time, so one shape serves the three
  // spellings. An empty list stands for an empty tree.
  std::vector<std::string> shape;  // the keys of each node in pre-order
  std::string trace;               // the step that shows the choice
};

// 1..210 inserted in order: a root over two inner nodes over leaves of nine
// keys; deleting 5 borrows through the root, then merges two leaves.
std::vector<std::string> borrowed_through_the_root() {
  // Before the delete the root holds 100, the left inner node 10 to 90 and the right one 110 to
  // 200. The left one has just 9 keys, so 110 moves up, 100 comes down and the leaf 101-109 moves
  // across with it. The leaves 1-9 and 11-19 then merge around 10, which leaves 20 to 100 in the
  // left inner node.
  std::vector<std::string> shape = {"110", "20-100/10", "1-4,6-19"};
  for (int leaf = 2; leaf <= 10; ++leaf) shape.push_back(std::to_string(leaf * 10 + 1) + "-" + std::to_string(leaf * 10 + 9));
  shape.push_back("120-200/10");
  for (int leaf = 11; leaf <= 19; ++leaf) shape.push_back(std::to_string(leaf * 10 + 1) + "-" + std::to_string(leaf * 10 + 9));
  shape.push_back("201-210");
  return shape;
}

TEST(mktree_ops, each_choice_of_the_deletion_gives_the_textbook_tree) {
  // Node numbers follow allocation: the first leaf is 0, the root made above it 1, the right half
  // of the first split 2. In the first case the 19 keys 10 to 190 fill node 0, and inserting 5
  // splits it around 100. Node 0 then has 10 keys with the 5, and node 2 has 9. Deleting 100 can
  // thus take 90 from node 0 without leaving it short.
  const deletion_case cases[] = {
      {"predecessor", {"+10..190/10", "+5", "-100"}, {"90", "5,10-80/10", "110-190/10"},
       "delete {100}: in inner node 1, child node 0 before it has 10 keys: replace it with its predecessor {90}, "
       "then delete {90} from node 0"},
      {"successor", {"+1..29", "-10"}, {"11", "1-9", "12-29"},
       "delete {10}: in inner node 1, child node 0 before it has 9 keys, child node 2 after it has 19: replace it "
       "with its successor {11}, then delete {11} from node 2"},
      {"merge_in_inner_node", {"+1..39", "-10"}, {"20", "1-9,11-19", "21-39"},
       "delete {10}: in inner node 1, child node 0 before it has 9 keys, child node 2 after it has 9: merge node 0 "
       "and node 2 around {10} from node 1, node 2 freed, then delete {10} from node 0"},
      {"borrow_from_left", {"+10..190/10", "+5", "-150"}, {"90", "5,10-80/10", "100-140/10,160-190/10"},
       "delete {150}: node 2 has 9 keys, left sibling node 0 has 10, no right sibling: borrow {90} from the left "
       "sibling through node 1 ({90} up into node 1, {100} down into node 2)"},
      {"borrow_from_left_before_right", {"+10..400/10", "+5", "+205", "-150"},
       {"90,200,300", "5,10-80/10", "100-140/10,160-190/10", "205,210-290/10", "310-400/10"},
       "delete {150}: node 2 has 9 keys, left sibling node 0 has 10, right sibling node 3 has 10: borrow {90} from "
       "the left sibling through node 1 ({90} up into node 1, {100} down into node 2)"},
      {"borrow_from_right", {"+1..29", "-5"}, {"11", "1-4,6-10", "12-29"},
       "delete {5}: node 0 has 9 keys, no left sibling, right sibling node 2 has 19: borrow {11} from the right "
       "sibling through node 1 ({11} up into node 1, {10} down into node 0)"},
      {"borrow_between_inner_nodes", {"+1..210", "-5"}, borrowed_through_the_root(),
       "delete {5}: node 1 has 9 keys, no left sibling, right sibling node 22 has 10: borrow {110} from the right "
       "sibling through node 21 ({110} up into node 21, {100} down into node 1, child node 11 of node 22 to node 1)"},
      {"merge_with_left", {"+10..300/10", "-300", "-250"}, {"100", "10-90/10", "110-240/10,260-290/10"},
       "delete {250}: node 3 has 9 keys, left sibling node 2 has 9, no right sibling: merge node 2 and node 3 around "
       "{200} from node 1, node 3 freed"},
      {"merge_with_left_before_right", {"+1..40", "-15"}, {"20,30", "1-14,16-19", "21-29", "31-40"},
       "delete {15}: node 2 has 9 keys, left sibling node 0 has 9, right sibling node 3 has 9: merge node 0 and node "
       "2 around {10} from node 1, node 2 freed"},
      {"merge_with_right", {"+1..39", "-5"}, {"20", "1-4,6-19", "21-39"},
       "delete {5}: node 0 has 9 keys, no left sibling, right sibling node 2 has 9: merge node 0 and node 2 around "
       "{10} from node 1, node 2 freed"},
      {"root_shrink", {"+1..20", "-20", "-5"}, {"1-4,6-19"},
       "delete {5}: the root node 1 is left with no key, its only child node 0 becomes the root"},
      {"tree_emptied", {"+1", "-1"}, {}, "delete {1}: the root node 0 is left with no key, the tree is empty"},
  };
  for (const deletion_case& c : cases) {
    // Each case runs under three spellings, and a fresh directory for each makes --force
    // unnecessary. Shape and trace must agree apart from the spelling of the keys.
    for (const spelling& sp : SPELLINGS) {
      SCOPED_TRACE(std::string(c.name) + ", " + sp.name);
      temp_dir dir;
      dir.write_file("ops.txt", expand_ops(c.ops, sp));
      run_result r = mktree(dir, {"-C", "out", "--ops", "ops.txt", "--trace", std::string("--order=") + sp.order});
      ASSERT_EQ(r.status, 0) << r.err;
      tree_view v = tree_checker(read_disk_tree(dir, "out"), sp.cmp).run();
      EXPECT_EQ(v.problem, "");
      std::vector<std::vector<std::string>> expected;
      for (const std::string& node : c.shape) {
        expected.emplace_back();
        for (int n : numbers(node)) expected.back().push_back(sp.spell(n));
      }
      // Pre-order lists together with a clean structure check pin the tree down: the keys of a
      // node fix how many children follow it.
      EXPECT_EQ(v.pre_order, expected);
      std::vector<std::string> trace = lines_of(r.out);
      // Looks for the complete line anywhere in the output, since the steps of the inserts come
      // first and a delete can take several steps.
      EXPECT_NE(std::find(trace.begin(), trace.end(), spelled_line(c.trace, sp)), trace.end())
          << spelled_line(c.trace, sp) << "\nnot in\n" << r.out;
    }
  }
}

// --- the trace of insertions, and the same facts as JSON -----------------

TEST(mktree_trace, insertions_step_by_step) {
  temp_dir dir;
  std::string keys;
  for (int k = 1; k <= 30; ++k) keys += std::to_string(k) + "\n";
  dir.write_file("keys.txt", keys);
  run_result r = mktree(dir, {"--keys", "keys.txt", "--order=numeric", "--trace"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected = {"insert 1: the tree is empty, new root node 0",
                                       "insert 1: into leaf node 0, now 1 key"};
  // Nineteen keys fill the root, so the split belongs to the insert of 20 and is told before that
  // key goes into a leaf.
  for (int k = 2; k <= 19; ++k) {
    expected.push_back("insert " + std::to_string(k) + ": into leaf node 0, now " + std::to_string(k) + " keys");
  }
  expected.push_back("insert 20: the root node 0 is full, new root node 1 above it");
  expected.push_back("insert 20: node 0 is full, split it: median 10 up into node 1, new node 2 on its right");
  for (int k = 20; k <= 29; ++k) {
    // The split leaves 11 to 19 in node 2, nine keys, so inserting k makes k - 10: 10 keys after
    // 20, and 19 after 29.
    expected.push_back("insert " + std::to_string(k) + ": into leaf node 2, now " + std::to_string(k - 10) + " keys");
  }
  expected.push_back("insert 30: node 2 is full, split it: median 20 up into node 1, new node 3 on its right");
  expected.push_back("insert 30: into leaf node 3, now 10 keys");
  expected.push_back("write: 4 nodes, numbered as allocated, the root is node 1");
  // Two separators, 10 and 20, sit in the root. The leaves hold 9, 9 and 10 keys, which makes the
  // 28 of level 1.
  for (const char* summary : {"nodes: 4", "keys: 30", "levels: 2", "level 0: 1 node, 2 keys", "level 1: 3 nodes, 28 keys"}) {
    expected.push_back(summary);
  }
  // Compares the whole output, so a missing, extra or reordered step fails here, unlike in the
  // crafted cases, which look for one line.
  EXPECT_EQ(lines_of(r.out), expected);
}

TEST(mktree_trace, skipped_lines_and_the_renumbering_are_told) {
  temp_dir dir;
  // 1..39, then deleting 5 merges node 0 and node 2: nodes 0, 1 and 3 are
  // left, as 0, 1 and 2 of the file.
  std::string ops;
  for (int k = 1; k <= 39; ++k) ops += "+" + std::to_string(k) + "\n";
  // Three spellings of 5 against a tree that holds "5": the insert is a duplicate, the first
  // delete removes the key, and the second finds nothing. That makes 39 inserts, 1 delete and 2
  // skipped, 42 in all.
  ops += "+005\n-0005\n-0005\n";
  dir.write_file("ops.txt", ops);
  run_result r = mktree(dir, {"--ops", "ops.txt", "--order=numeric", "--trace", "--skip-duplicates", "--skip-missing"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  for (const char* line : {
           "insert 005: already in the tree as 5, inserted by line 5, skipped",
           "delete 0005: not in the tree, skipped",
           "write: 3 nodes, stu.bin's nodes 0 to 2 are nodes 0 1 3, the root node 1 is node 1 there",
           "operations: 42 (39 inserts, 1 delete, 2 skipped)",
       }) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nnot in\n" << r.out;
  }
  EXPECT_EQ(inspect(dir, {"tree"}).status, 0);
}

// A string as json_view shows it.
std::string as_json(const std::string& text) {
  static const char HEX[] = "0123456789abcdef";
  std::string out = "str:";
  // The bytes are taken as unsigned so that one above 0x7f gives an index from 0 to 15 and not a
  // negative one. "5" becomes "str:35".
  for (unsigned char c : text) {
    out += HEX[c >> 4];
    out += HEX[c & 15];
  }
  return out;
}

TEST(mktree_trace, json_lines_carry_the_same_steps) {
  temp_dir dir;
  std::string ops;
  // The same tree as in the crafted borrow between inner nodes. The delete of 99999 adds a skipped
  // step without changing the tree.
  for (int k = 1; k <= 210; ++k) ops += std::to_string(k) + "\n";
  ops += "-5\n-99999\n";
  dir.write_file("ops.txt", ops);
  run_result text = mktree(dir, {"-C", "a", "--ops", "ops.txt", "--trace", "--skip-missing", "--order=numeric"});
  run_result json = mktree(dir, {"-C", "b", "--ops", "ops.txt", "--trace", "--json", "--skip-missing", "--order=numeric"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The text's summary follows its trace; the JSON Lines are the trace
  // alone, one line a step as in the text, the summary on standard error.
  std::vector<std::string> text_lines = lines_of(text.out), json_lines = lines_of(json.out);
  const std::string operations = "operations: 212 (210 inserts, 1 delete, 1 skipped)";
  std::size_t json_steps = json_lines.size();
  // The position of the summary's first line in the text equals the number of trace lines before
  // it, which must be the number of JSON lines. It also lets one index serve both outputs further
  // down. If the line were absent, find would return the end and the counts would differ.
  ASSERT_EQ(static_cast<std::size_t>(std::find(text_lines.begin(), text_lines.end(), operations) - text_lines.begin()),
            json_steps);
  EXPECT_EQ(lines_of(json.err), std::vector<std::string>(text_lines.begin() + static_cast<std::ptrdiff_t>(json_steps),
                                                         text_lines.end()));
  EXPECT_EQ(text.err, "");
  json_view v = parse_json(dir, json.out, true);
  for (std::size_t i = 0; i < json_steps; ++i) EXPECT_EQ(v[std::to_string(i) + ".version"], "1") << i;
  // The step that borrows through the root (see the crafted case).
  std::size_t borrow = 0;
  while (borrow < json_steps && v[std::to_string(borrow) + ".step"] != as_json("borrow_from_right")) ++borrow;
  // Has to be fatal: borrow is used below to build field names and to index text_lines.
  ASSERT_LT(borrow, json_steps);
  std::string at = std::to_string(borrow) + ".";
  EXPECT_EQ(v[at + "op"], as_json("delete"));
  EXPECT_EQ(decode_key(v[at + "key"]), "5");
  EXPECT_EQ(v[at + "node"], "1");
  EXPECT_EQ(v[at + "key_count"], "9");
  EXPECT_EQ(v[at + "left"], "null");
  EXPECT_EQ(v[at + "right"], "22");
  EXPECT_EQ(v[at + "right_keys"], "10");
  EXPECT_EQ(v[at + "parent"], "21");
  EXPECT_EQ(decode_key(v[at + "up"]), "110");
  EXPECT_EQ(decode_key(v[at + "down"]), "100");
  EXPECT_EQ(v[at + "moved_child"], "11");
  std::string text_line = text_lines[borrow];
  EXPECT_EQ(text_line, "delete 5: node 1 has 9 keys, no left sibling, right sibling node 22 has 10: borrow 110 from "
                       "the right sibling through node 21 (110 up into node 21, 100 down into node 1, child node 11 "
                       "of node 22 to node 1)");
  // The final line is the write step, so the skipped delete, the last operation, is the one before
  // it.
  std::string skipped = std::to_string(json_steps - 2) + ".";
  EXPECT_EQ(decode_key(v[skipped + "key"]), "99999");
  EXPECT_EQ(v[skipped + "step"], as_json("skipped_missing"));
  // The last line maps the nodes of the file to their allocation numbers.
  std::string last = std::to_string(json_steps - 1) + ".";
  EXPECT_EQ(v[last + "op"], as_json("write"));
  // 21 leaves, two inner nodes and the root make 24 allocated nodes, 0 to 23. Node 2 is merged
  // away, so 23 remain and the nodes after it move down by one, which puts root 21 at place 20 in
  // the file.
  EXPECT_EQ(v[last + "nodes.size"], "23");
  EXPECT_EQ(v[last + "nodes.1"], "1");
  EXPECT_EQ(v[last + "nodes.2"], "3");  // node 2 was merged away
  EXPECT_EQ(v[last + "root"], "21");
  EXPECT_EQ(v[last + "file_root"], "20");
  // A key that is not UTF-8 keeps every byte.
  dir.write_file("raw.txt", "+\xff\n");
  run_result raw = mktree(dir, {"-C", "c", "--ops", "raw.txt", "--trace", "--json"});
  // Parses the first line alone, which is the step that creates the root for this key.
  json_view r = parse_json(dir, lines_of(raw.out)[0] + "\n", true);
  EXPECT_EQ(r["0.key"], "hexobj:ff");
  EXPECT_EQ(r["0.step"], as_json("new_root"));
}

// Under numeric order a delete may spell its key otherwise than the insert
// that put it in: every key a step names is the one the tree holds.
TEST(mktree_trace, steps_name_keys_as_the_tree_stores_them) {
  struct case_t {
    const char* name;
    const char* order;
    // The two spellings may differ in text but must be equal under the case's order. With
    // mixed_lengths, 10 is stored as "010" and deleted as "00010".
    std::string (*inserted)(int);  // the spelling of the inserts, the tree's
    std::string (*deleted)(int);   // the spelling of the delete
  };
  const case_t cases[] = {
      {"long_stored_short_deleted", "numeric", four_digits, [](int n) { return std::to_string(n); }},
      {"short_stored_long_deleted", "numeric", [](int n) { return std::to_string(n); }, four_digits},
      {"mixed_lengths", "numeric", [](int n) { return std::string(static_cast<std::size_t>(n % 3), '0') + std::to_string(n); },
       [](int n) { return "0" + four_digits(n); }},
      {"letters", "bytes", SPELLINGS[2].spell, SPELLINGS[2].spell},
  };
  // A merge around the key deleted (1..39, -10), and a replacement by the
  // predecessor (10..190/10 and 5, -100), text and JSON.
  struct scenario {
    const char* ops;
    // Number of the key to delete. For the merge it is also the key that moves, while for the
    // predecessor the delete of 100 moves 90.
    int removed;
    const char* step;
    const char* field;  // the JSON field of the key the step moves
    int moved;
    // A function and not a fixed text, because the stored spelling appears in the line twice and
    // changes with the case.
    std::string (*text)(const std::string& moved);
  };
  const scenario scenarios[] = {
      {"+1..39", 10, "merge_around_key", "separator", 10,
       [](const std::string& m) {
         return ": in inner node 1, child node 0 before it has 9 keys, child node 2 after it has 9: merge node 0 and "
                "node 2 around " + m + " from node 1, node 2 freed, then delete " + m + " from node 0";
       }},
      {"+10..190/10,+5", 100, "predecessor", "predecessor", 90,
       [](const std::string& m) {
         return ": in inner node 1, child node 0 before it has 10 keys: replace it with its predecessor " + m +
                ", then delete " + m + " from node 0";
       }},
  };
  for (const case_t& c : cases) {
    for (const scenario& sc : scenarios) {
      SCOPED_TRACE(std::string(c.name) + ", " + sc.step);
      // expand_ops uses nothing but the spell function, so the comparison can stay null here.
      spelling ins{c.name, c.order, nullptr, c.inserted};
      std::vector<std::string> ops;
      for (std::string rest = sc.ops; !rest.empty();) {
        std::size_t comma = rest.find(',');
        ops.push_back(rest.substr(0, comma));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      }
      temp_dir dir;
      std::string del = c.deleted(sc.removed);
      // The delete is appended by hand, since expand_ops would spell it like the inserts and the
      // difference under test would be gone.
      dir.write_file("ops.txt", expand_ops(ops, ins) + "-" + del + "\n");
      std::string order = std::string("--order=") + c.order;
      run_result text = mktree(dir, {"-C", "a", "--ops", "ops.txt", "--trace", order});
      run_result json = mktree(dir, {"-C", "b", "--ops", "ops.txt", "--trace", "--json", order});
      ASSERT_EQ(text.status, 0) << text.err;
      ASSERT_EQ(json.status, 0) << json.err;
      std::string stored = c.inserted(sc.moved);
      std::vector<std::string> lines = lines_of(text.out);
      // The line opens with the key as the operation spelled it, then names the moved key as the
      // tree holds it: "delete 10: ..." goes on with "around 0010" when the inserts had four
      // digits.
      std::string want = "delete " + del + sc.text(stored);
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\nnot in\n" << text.out;
      json_view v = parse_json(dir, json.out, true);
      std::size_t n = lines_of(json.out).size(), at = 0;
      while (at < n && v[std::to_string(at) + ".step"] != as_json(sc.step)) ++at;
      ASSERT_LT(at, n) << json.out;
      EXPECT_EQ(decode_key(v[std::to_string(at) + ".key"]), del);
      EXPECT_EQ(decode_key(v[std::to_string(at) + "." + sc.field]), stored);
    }
  }
}

// Every bad line of a file is named, up to twenty, then counted; the trace
// stops at the first, and nothing is written.
TEST(mktree_keys, every_bad_line_is_named_up_to_twenty) {
  auto repeat = [](int count, const std::string& line) {
    std::string out;
    for (int i = 0; i < count; ++i) out += line;
    return out;
  };
  auto line = [](int n, const std::string& why) { return "mktree: in.txt: line " + std::to_string(n) + ": " + why; };
  auto empties = [&](int first, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(line(first + i, "an empty roll number"));
    return out;
  };
  const std::string dup = " (--skip-duplicates leaves out such lines)";
  struct case_t {
    const char* name;
    std::vector<std::string> args;
    std::string lines;
    std::vector<std::string> errors;
  };
  // Twenty errors are listed without a closing count. With 25 bad lines, the first twenty are
  // named and the last message counts the other 5; with 21 it uses the singular.
  std::vector<std::string> twenty = empties(2, 20), more = empties(2, 20);
  more.push_back("mktree: in.txt: 5 more lines that cannot be run, 25 in all");
  std::vector<std::string> one_more = empties(2, 20);
  one_more.push_back("mktree: in.txt: 1 more line that cannot be run, 21 in all");
  const case_t cases[] = {
      {"twenty_listed_whole", {"--keys", "in.txt"}, "1\n" + repeat(20, "\n") + "2\n", twenty},
      {"one_past_twenty_counted", {"--keys", "in.txt"}, "1\n" + repeat(21, "\n"), one_more},
      {"the_rest_counted", {"--keys", "in.txt"}, "1\n" + repeat(25, "\n"), more},
      // Each kind, in line order; a bad line is left out, so that the
      // lines after it meet the tree without it.
      {"every_kind",
       {"--ops", "in.txt", "--order=numeric"},
       "+10\n+x\n+010\n-7\n-10\n-10\n+0010\n+0010\n",
       {line(2, "roll number x is not a decimal number (--order=numeric takes digits only)"),
        line(3, "roll number 010 is already in the tree as 10, inserted by line 1" + dup),
        line(4, "roll number 7 is not in the tree (--skip-missing leaves out such lines)"),
        line(6, "roll number 10 is not in the tree (--skip-missing leaves out such lines)"),
        line(8, "roll number 0010 is already in the tree, inserted by line 7" + dup)}},
      {"bytes_order_keeps_spellings_apart",
       {"--keys", "in.txt"},
       "10\n010\n10\nk\n010\n",
       {line(3, "roll number 10 is already in the tree, inserted by line 1" + dup),
        line(5, "roll number 010 is already in the tree, inserted by line 2" + dup)}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    dir.write_file("in.txt", c.lines);
    run_result r = mktree(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines_of(r.err), c.errors);
    EXPECT_EQ(r.out, "");
    // access returns 0 for a file that exists, so both checks demand that a failed run has left
    // neither file.
    EXPECT_FALSE(::access(dir.file(NODE_FILE).c_str(), F_OK) == 0);
    EXPECT_FALSE(::access(dir.file(HEADER_FILE).c_str(), F_OK) == 0);
  }
  // The trace goes up to the first bad line, not past it.
  temp_dir dir;
  dir.write_file("in.txt", "1\n2\n\n3\n\n");
  run_result r = mktree(dir, {"--keys", "in.txt", "--trace"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"insert 1: the tree is empty, new root node 0",
                                                       "insert 1: into leaf node 0, now 1 key",
                                                       "insert 2: into leaf node 0, now 2 keys"}));
  EXPECT_EQ(lines_of(r.err), (std::vector<std::string>{line(3, "an empty roll number"), line(5, "an empty roll number")}));
}

// --- one meaning of "equal" ----------------------------------------------

TEST(mktree_keys, numeric_keys_are_equal_by_value_bytes_keys_by_bytes) {
  const struct {
    std::vector<std::string> args;
    std::string lines;
    int status;
    std::string error;              // after "mktree: in.txt: "
    std::vector<std::string> keys;  // btree-inspect keys, where written
  } cases[] = {
      {{"--keys", "in.txt", "--order=numeric"}, "7\n1\n01\n", 2,
       "line 3: roll number 01 is already in the tree as 1, inserted by line 2 (--skip-duplicates leaves out such lines)",
       {}},
      {{"--keys", "in.txt", "--order=numeric"}, "10\n010\n", 2,
       "line 2: roll number 010 is already in the tree as 10, inserted by line 1 (--skip-duplicates leaves out such "
       "lines)",
       {}},
      {{"--keys", "in.txt", "--order=numeric"}, "0\n000\n", 2,
       "line 2: roll number 000 is already in the tree as 0, inserted by line 1 (--skip-duplicates leaves out such "
       "lines)",
       {}},
      {{"--keys", "in.txt", "--order=numeric", "--skip-duplicates"}, "01\n1\n010\n10\n9\n", 0, "", {"01", "9", "010"}},
      {{"--keys", "in.txt", "--order=bytes"}, "1\n01\n10\n010\n9\n", 0, "", {"01", "010", "1", "10", "9"}},
      {{"--keys", "in.txt"}, "b\na\nB\n", 0, "", {"B", "a", "b"}},
      {{"--ops", "in.txt", "--order=numeric"}, "+1\n+2\n-01\n", 0, "", {"2"}},
      // The line named is the one whose insert is in the tree now.
      {{"--ops", "in.txt", "--order=numeric"}, "+5\n-05\n005\n+7\n+5\n", 2,
       "line 5: roll number 5 is already in the tree as 005, inserted by line 3 (--skip-duplicates leaves out such "
       "lines)",
       {}},
      {{"--ops", "in.txt", "--order=bytes"}, "+1\n+2\n-01\n", 2,
       "line 3: roll number 01 is not in the tree (--skip-missing leaves out such lines)", {}},
      {{"--keys", "in.txt", "--order=numeric"}, "12\n1a\n", 2,
       "line 2: roll number 1a is not a decimal number (--order=numeric takes digits only)", {}},
      {{"--keys", "in.txt", "--order=numeric"}, "-5\n", 2,
       "line 1: roll number -5 is not a decimal number (--order=numeric takes digits only)", {}},
      {{"--ops", "in.txt", "--order=numeric"}, "+ 5\n", 2,
       "line 1: roll number  5 is not a decimal number (--order=numeric takes digits only)", {}},
      // The first byte of an operation is its sign, and only the first.
      {{"--ops", "in.txt"}, "+-5\n++5\n5\n-+5\n", 0, "", {"-5", "5"}},
      {{"--ops", "in.txt"}, "+-5\n--5\n", 0, "", {}},
      {{"--ops", "in.txt"}, "1\n-\n", 2, "line 2: an empty roll number", {}},
      {{"--keys", "in.txt"}, "-5\n+5\n", 0, "", {"+5", "-5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + testing::PrintToString(c.lines));
    temp_dir dir;
    dir.write_file("in.txt", c.lines);
    run_result r = mktree(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 0) {
      // Compares the whole of standard error, so a row that fails must give exactly one message.
      EXPECT_EQ(r.err, "mktree: in.txt: " + c.error + "\n");
      EXPECT_FALSE(::access(dir.file(NODE_FILE).c_str(), F_OK) == 0);
      continue;
    }
    // The expected keys are in tree order and in their stored spelling, so this checks the sorting
    // and also which of several equal spellings was kept.
    EXPECT_EQ(lines_of(inspect(dir, {"keys"}).out), c.keys);
  }
}

}  // namespace
