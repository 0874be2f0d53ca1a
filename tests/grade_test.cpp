// btree-inspect grade end to end: the verdict of each kind of submission,
// the key comparison in each order, the three output forms, the order of
// the lines on several threads, the exit statuses; and the messages of
// every command naming a tree file with its directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "inspect_run.h"

namespace {

// A tree written into `sub` of `top`, the directory made where missing.
void put_tree(const temp_dir& top, const std::string& sub, std::int32_t root, const std::vector<node_desc>& nodes) {
  ::mkdir(top.file(sub).c_str(), 0755);
  // The constants must stand for btree.bin and stu.bin: cases below call this first and then
  // overwrite or remove one of the two files by its literal name.
  top.write_file(sub + "/" + HEADER_FILE, header_bytes(root));
  top.write_file(sub + "/" + NODE_FILE, node_bytes(nodes));
}

// One leaf holding `keys`, as the tree.
void put_leaf(const temp_dir& top, const std::string& sub, const std::vector<std::string>& keys) {
  // The leaf is node 0 and the root in one, with no children. The keys go in as given, unsorted
  // ones too, which is how the damaged submissions are made.
  put_tree(top, sub, 0, {{keys, {}, {}}});
}

std::string text_at(const json_view& v, const std::string& path) {
  auto it = v.find(path);
  return it == v.end() ? "<none>" : decode_key(it->second);
}

std::string value_at(const json_view& v, const std::string& path) {
  auto it = v.find(path);
  return it == v.end() ? "<none>" : it->second;
}

// The output without its summary line, which holds the time taken.
std::string without_summary(const std::string& out) {
  // The search runs from the end, so an earlier row that happens to start with "grade: " does not
  // cut the table short. Adding 1 keeps the newline that ends the last row. Output with no summary
  // comes back whole.
  std::size_t last = out.rfind("\ngrade: ");
  return last == std::string::npos ? out : out.substr(0, last + 1);
}

// One digit each, so the keys sort alike as bytes and as numbers and the choice of order plays no
// part in the tests that use them.
const std::vector<std::string> FIVE = {"1", "2", "3", "4", "5"};

// The name serves three times: as the directory that make fills, as the argument given to grade,
// and as the submission's name expected back.
struct verdict_case {
  const char* name;
  std::function<void(const temp_dir&, const std::string&)> make;
  const char* verdict;
  // The first capital S in the text is the one replaced, so no other capital S may come before it.
  // Empty means the submission can be read.
  std::string error;  // the message, "S" standing for the submission's directory
  // Keys found only in the submission and only in the reference. Rows that leave them out expect 0
  // on both sides.
  int only_here = 0, only_there = 0;
};

TEST(grade, gives_each_submission_its_verdict_and_names_the_file_that_cannot_be_read) {
  temp_dir top;
  put_leaf(top, "ref", FIVE);
  // A directory whose header names node 0 as root but which has no node file. Three cases start
  // from it and differ in what they then put at stu.bin: nothing, an empty file or a directory.
  auto header_only = [](const temp_dir& t, const std::string& s) {
    ::mkdir(t.file(s).c_str(), 0755);
    t.write_file(s + "/btree.bin", header_bytes(0));
  };
  const std::vector<verdict_case> cases = {
      {"same", [](const temp_dir& t, const std::string& s) { put_leaf(t, s, FIVE); }, "ok", ""},
      // Its own numbering and a freed node left in the file: the same tree.
      {"renumbered",
       [](const temp_dir& t, const std::string& s) { put_tree(t, s, 1, {{{}, {}, {}}, {FIVE, {}, {}}}); }, "ok", ""},
      {"missing_key", [](const temp_dir& t, const std::string& s) { put_leaf(t, s, {"1", "2", "4", "5"}); },
       "differs", "", 0, 1},
      {"extra_key", [](const temp_dir& t, const std::string& s) { put_leaf(t, s, {"1", "2", "3", "4", "5", "6"}); },
       "differs", "", 1, 0},
      // The same keys, split: sound (every node may be small here), not the reference.
      {"split",
       [](const temp_dir& t, const std::string& s) {
         // Node 0 holds "3" over leaves 1 and 2, so the keys read in order are again 1 to 5. Both
         // only_here and only_there stay 0 and the verdict rests on the shape alone.
         put_tree(t, s, 0, {{{"3"}, slots({1, 2}), {}}, {{"1", "2"}, {}, {}}, {{"4", "5"}, {}, {}}});
       },
       "differs", ""},
      {"unsorted", [](const temp_dir& t, const std::string& s) { put_leaf(t, s, {"1", "3", "2", "4", "5"}); },
       "damaged", ""},
      {"no_header",
       [](const temp_dir& t, const std::string& s) {
         ::mkdir(t.file(s).c_str(), 0755);
         t.write_file(s + "/stu.bin", node_bytes({{FIVE, {}, {}}}));
       },
       "unreadable", "cannot open S/btree.bin: No such file or directory"},
      {"no_nodes", header_only, "unreadable", "cannot open S/stu.bin: No such file or directory"},
      {"empty_header",
       [](const temp_dir& t, const std::string& s) {
         // The whole tree goes first, because put_leaf writes a header of its own and would
         // replace the empty one.
         put_leaf(t, s, FIVE);
         t.write_file(s + "/btree.bin", "");
       },
       "unreadable", "S/btree.bin is empty"},
      {"empty_nodes",
       [header_only](const temp_dir& t, const std::string& s) {
         header_only(t, s);
         // Empty like the file of empty_tree below, but here the header names node 0 as root, so
         // the node file is expected to hold something and the submission is unreadable.
         t.write_file(s + "/stu.bin", "");
       },
       "unreadable", "S/stu.bin is empty"},
      {"short_header",
       [](const temp_dir& t, const std::string& s) {
         put_leaf(t, s, FIVE);
         // Five bytes, the number the expected message gives.
         t.write_file(s + "/btree.bin", "12345");
       },
       "unreadable", "cannot read S/btree.bin: file is 5 bytes, shorter than a 16-byte header"},
      // Root reads any file: a directory in the place of one cannot be read by anyone.
      {"nodes_a_directory",
       [header_only](const temp_dir& t, const std::string& s) {
         header_only(t, s);
         ::mkdir(t.file(s + "/stu.bin").c_str(), 0755);
       },
       "unreadable", "cannot read S/stu.bin: Is a directory"},
      {"no_directory", [](const temp_dir&, const std::string&) {}, "unreadable",
       "cannot open directory S: No such file or directory"},
      // An empty node file is the empty tree's, where the header names no root.
      {"empty_tree",
       [](const temp_dir& t, const std::string& s) {
         ::mkdir(t.file(s).c_str(), 0755);
         // With no root the empty node file is consistent, so the tree is sound and has no keys:
         // all five of the reference's are only there.
         t.write_file(s + "/btree.bin", header_bytes(NO_NODE));
         t.write_file(s + "/stu.bin", "");
       },
       "differs", "", 0, 5},
  };
  // The option --json stands at index 4, and the text run below erases it by that index. Options
  // put in before it would have to move that index too. Least keys of 0 keeps the small nodes of
  // the split tree from counting as damage.
  std::vector<std::string> args = {"grade", "--ref", "ref", "--min-keys=0", "--json"};
  for (const verdict_case& k : cases) {
    // Each directory is made just before its name joins the arguments. The name is added even
    // where make does nothing, which is how no_directory comes to be graded.
    k.make(top, k.name);
    args.push_back(k.name);
  }
  run_result r = inspect(top, args);
  // One submission that is not ok is enough for 1. Unreadable submissions do not raise it to 2,
  // which is kept for runs that cannot grade at all.
  EXPECT_EQ(r.status, 1) << r.err;
  json_view v = parse_json(top, r.out, true);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const verdict_case& k = cases[i];
    SCOPED_TRACE(k.name);
    std::string at = std::to_string(i) + ".";
    EXPECT_EQ(text_at(v, at + "submission"), k.name);
    EXPECT_EQ(text_at(v, at + "verdict"), k.verdict);
    // A record has either the results of the comparison or an error. Each branch also checks that
    // the other's member is absent.
    if (k.error.empty()) {
      EXPECT_EQ(value_at(v, at + "error.kind"), "<none>");
      // Sound speaks of the submission's own tree, so it is true for one that differs and false
      // only for the damaged one.
      EXPECT_EQ(value_at(v, at + "sound"), std::string(k.verdict) == "damaged" ? "false" : "true");
      EXPECT_EQ(value_at(v, at + "only_here"), std::to_string(k.only_here));
      EXPECT_EQ(value_at(v, at + "only_there"), std::to_string(k.only_there));
      // The reference's count, the same in every readable record, even the damaged one.
      EXPECT_EQ(value_at(v, at + "keys_there"), "5");
      bool same = std::string(k.verdict) == "ok";
      // Null where the trees are the same. Otherwise the plain path holds no value: where there is
      // a difference it is an object, and its members are read by longer paths further down.
      EXPECT_EQ(value_at(v, at + "first_difference"), same ? "null" : "<none>");
    } else {
      std::string message = k.error;
      // For no_header, "cannot open S/btree.bin: ..." becomes "cannot open no_header/btree.bin:
      // ...".
      message.replace(message.find('S'), 1, k.name);
      EXPECT_EQ(text_at(v, at + "error.message"), message);
      EXPECT_EQ(value_at(v, at + "sound"), "<none>");
    }
  }
  // The damaged one: check's count and first problem, as check --json has them.
  EXPECT_EQ(value_at(v, "5.problem_count"), "1");
  EXPECT_EQ(text_at(v, "5.problems.0.kind"), "order");
  EXPECT_EQ(value_at(v, "5.counts.order"), "1");
  // Where the split tree parts from the reference: its root, as diff says.
  EXPECT_EQ(value_at(v, "4.first_difference.here.node"), "0");
  // The split root has two child slots where the reference's root is a leaf with all five keys.
  EXPECT_EQ(value_at(v, "4.first_difference.here.slots.size"), "2");
  EXPECT_EQ(value_at(v, "4.first_difference.there.keys.size"), "5");
  // Only the start is compared, since the time taken follows "in ". Under --json the summary goes
  // to standard error, which leaves standard output as pure JSON; the text run below has it on
  // standard output instead.
  EXPECT_EQ(r.err.rfind("grade: 14 submissions: 2 ok, 4 differs, 1 damaged, 7 unreadable in ", 0), 0u) << r.err;

  // As text: a row each under a header, the columns aligned, the summary last.
  args.erase(args.begin() + 4);
  run_result text = inspect(top, args);
  EXPECT_EQ(text.status, 1);
  std::vector<std::string> lines = lines_of(text.out);
  // One line for each case, plus the header row and the summary.
  ASSERT_EQ(lines.size(), cases.size() + 2);
  // The offsets come from the header row and are then applied to every other row, so these checks
  // fail if a long name pushes a row out of its columns.
  std::size_t verdict_column = lines[0].find("verdict");
  std::size_t first_column = lines[0].find("first problem or difference");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const verdict_case& k = cases[i];
    const std::string& line = lines[i + 1];
    SCOPED_TRACE(line);
    EXPECT_EQ(line.rfind(k.name, 0), 0u);
    EXPECT_EQ(line.compare(verdict_column, std::string(k.verdict).size(), k.verdict), 0);
    // A row with nothing in the last column may end before it, and substr throws where the start
    // lies past the end of the string.
    std::string detail = line.size() > first_column ? line.substr(first_column) : "";
    if (!k.error.empty()) {
      std::string message = k.error;
      message.replace(message.find('S'), 1, k.name);
      EXPECT_EQ(detail, message);
    } else if (std::string(k.verdict) == "ok") {
      EXPECT_EQ(detail, "");
    } else if (std::string(k.verdict) == "differs") {
      EXPECT_NE(detail, "");
    }
  }
  EXPECT_EQ(lines[5].substr(first_column), "node 0 here (root 0), node 0 in the reference");
  EXPECT_EQ(lines[14].substr(first_column), "the tree here ends where node 0 in the reference stands");
  // Keys are counted from 0: in 1, 3, 2, 4, 5 the key at 2 is "2" and the one before it, at 1, is
  // "3".
  EXPECT_EQ(lines[6].substr(first_column), "node 0: key 2 \"2\" is below key 1 \"3\" [root 0]");
  EXPECT_EQ(lines.back().rfind("grade: 14 submissions: 2 ok, 4 differs, 1 damaged, 7 unreadable in ", 0), 0u);
  EXPECT_EQ(text.err, "");
}

// The four submissions give one verdict each: good is ok, less differs, bad is damaged by its
// order, and none has no directory and is unreadable.
TEST(grade, colours_the_verdicts_of_the_table_where_asked_and_keeps_it_aligned) {
  temp_dir top;
  put_leaf(top, "ref", FIVE);
  put_leaf(top, "good", FIVE);
  put_leaf(top, "less", {"1"});
  put_leaf(top, "bad", {"2", "1"});
  std::vector<std::string> args = {"grade", "--ref", "ref", "good", "less", "bad", "none"};
  // Kept as the last argument so that the second run can swap it through back().
  args.push_back("--color=always");
  std::string coloured = without_summary(inspect(top, args).out);
  args.back() = "--color=never";
  std::string plain = without_summary(inspect(top, args).out);
  const std::string reset = "\033[m";
  for (const char* v : {"ok", "differs", "damaged", "unreadable"}) {
    // The reset must follow the word at once, so the padding of the column stays outside the
    // colour.
    EXPECT_NE(coloured.find(std::string(v) + reset), std::string::npos) << v << "\n" << coloured;
  }
  // Without its escapes, the same table.
  std::string stripped;
  for (std::size_t i = 0; i < coloured.size(); ++i) {
    if (coloured[i] == '\033') {
      // A colour escape runs from ESC to the next "m". The loop's own step then passes the "m", so
      // nothing of the escape reaches the stripped text.
      i = coloured.find('m', i);
      continue;
    }
    stripped += coloured[i];
  }
  EXPECT_EQ(stripped, plain);
  EXPECT_EQ(plain.find('\033'), std::string::npos);
}

struct key_case {
  const char* name;
  std::vector<std::string> reference, submission;  // each one leaf, keys as stored
  const char* verdict;
  int only_here, only_there;
  const char* order;  // the order the keys were compared in
};

TEST(grade, compares_the_keys_in_the_order_the_trees_follow) {
  // The counts follow from the order: in the first case 5 is only in the submission and 20 only in
  // the reference. Its submission 5, 10 is sorted only as numbers, since as bytes "10" comes
  // before "5".
  const std::vector<key_case> cases = {
      // Numbers of different lengths: 5 < 10 < 20 as numbers, not as bytes.
      {"numbers", {"10", "20"}, {"5", "10"}, "differs", 1, 1, "numeric"},
      // Byte strings of digits: "100" < "20" < "3".
      {"digit_bytes", {"20", "3"}, {"100", "20"}, "differs", 1, 1, "bytes"},
      // The same keys, the reference by bytes, the submission by numbers.
      {"orders_apart", {"10", "9"}, {"9", "10"}, "differs", 0, 0, "numeric"},
      {"same_numbers", {"9", "10", "100"}, {"9", "10", "100"}, "ok", 0, 0, "numeric"},
      {"same_digit_bytes", {"10", "100", "9"}, {"10", "100", "9"}, "ok", 0, 0, "bytes"},
      // Equal by value, not by bytes: the key is there, the node is not the same.
      {"leading_zero", {"7", "10"}, {"007", "10"}, "differs", 0, 0, "numeric"},
      {"words_missing", {"apple", "banana", "cherry"}, {"apple", "cherry"}, "differs", 0, 1, "bytes"},
      {"words_extra", {"apple", "banana"}, {"apple", "banana", "date"}, "differs", 1, 0, "bytes"},
      {"same_words", {"Zebra", "apple", "b"}, {"Zebra", "apple", "b"}, "ok", 0, 0, "bytes"},
  };
  for (const key_case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh directory for each case, so that ref and sub can keep the same names.
    temp_dir top;
    put_leaf(top, "ref", k.reference);
    put_leaf(top, "sub", k.submission);
    run_result r = inspect(top, {"grade", "--json", "--ref", "ref", "sub"});
    EXPECT_EQ(r.status, std::string(k.verdict) == "ok" ? 0 : 1) << r.err;
    json_view v = parse_json(top, r.out, true);
    EXPECT_EQ(text_at(v, "0.verdict"), k.verdict);
    EXPECT_EQ(text_at(v, "0.order"), k.order);
    // Counted on each side by itself, so 007 against 7 gives equal counts, nothing missing and
    // still a difference.
    EXPECT_EQ(value_at(v, "0.keys_here"), std::to_string(k.submission.size()));
    EXPECT_EQ(value_at(v, "0.keys_there"), std::to_string(k.reference.size()));
    EXPECT_EQ(value_at(v, "0.only_here"), std::to_string(k.only_here));
    EXPECT_EQ(value_at(v, "0.only_there"), std::to_string(k.only_there));
  }
}

TEST(grade, builds_the_reference_as_mktree_does) {
  temp_dir top;
  // Digit keys of different lengths: the two orders give different trees.
  std::string ops, keys;
  // Since 37 shares no factor with 1000, the 60 keys are all distinct: 37, 74, 111 and so on, then
  // 36 after 999. They have two or three digits, or fewer where the remainder is small.
  for (int i = 1; i <= 60; ++i) ops += "+" + std::to_string(i * 37 % 1000) + "\n";
  // Takes out every third key inserted, 20 of the 60, in the same sequence. Each one was inserted
  // above, so no deletion misses.
  for (int i = 1; i <= 60; i += 3) ops += "-" + std::to_string(i * 37 % 1000) + "\n";
  // Even steps give bare digits and odd ones a "k" in front: 0, k419, 338 and so on. The list is
  // thus not made of numbers alone.
  for (int i = 0; i < 50; ++i) keys += (i % 2 ? "k" : "") + std::to_string(i * 7919 % 500) + "\n";
  top.write_file("ops.txt", ops);
  top.write_file("keys.txt", keys);
  // Cuts before the first deletion. The search finds the newline ahead of "-", and adding 1 keeps
  // it as the end of the last insertion. The tree called inserts therefore holds all 60 keys where
  // the full list leaves 40.
  top.write_file("prefix.txt", ops.substr(0, ops.find("\n-") + 1));
  // No order is given, and the tree comes out in byte order, as the checks on "0.order" below
  // confirm.
  ASSERT_EQ(mktree(top, {"-C", "bytes", "--ops", "ops.txt"}).status, 0);
  ASSERT_EQ(mktree(top, {"-C", "numbers", "--ops", "ops.txt", "--order=numeric"}).status, 0);
  ASSERT_EQ(mktree(top, {"-C", "inserts", "--ops", "prefix.txt"}).status, 0);
  ASSERT_EQ(mktree(top, {"-C", "keyed", "--keys", "keys.txt"}).status, 0);

  struct build_case {
    // The arguments that name the reference, with an order where the case gives one.
    std::vector<std::string> reference;
    const char* submission;
    const char* verdict;
  };
  // Under auto the lines' keys, numbers of different lengths, give a
  // reference in each order, and each submission meets the one its keys
  // follow; an order given is the reference's and the submissions' both.
  const std::vector<build_case> cases = {
      {{"--ops", "ops.txt"}, "bytes", "ok"},
      {{"--ops", "ops.txt"}, "numbers", "ok"},
      {{"--ops", "ops.txt"}, "inserts", "differs"},
      {{"--ops", "ops.txt", "--order=numeric"}, "numbers", "ok"},
      {{"--ops", "ops.txt", "--order=numeric"}, "bytes", "damaged"},
      {{"--ops", "ops.txt", "--order=bytes"}, "numbers", "damaged"},
      {{"--ops", "ops.txt", "--order=bytes"}, "bytes", "ok"},
      {{"--keys", "keys.txt"}, "keyed", "ok"},
      {{"--keys", "keys.txt"}, "bytes", "differs"},
      {{"--ref", "bytes"}, "bytes", "ok"},
  };
  // The lines on standard input, read once for both orders.
  run_options piped;
  // Standard input can be read only once, yet this run needs a reference in both orders: bytes and
  // numbers must both be ok in the same run.
  piped.args = {"grade", "--ops", "-", "--json", "bytes", "numbers", "inserts"};
  piped.stdin_text = ops;
  run_result from_stdin = run_program(INSPECT, top.path(), piped);
  EXPECT_EQ(from_stdin.status, 1) << from_stdin.err;
  json_view v = parse_json(top, from_stdin.out, true);
  EXPECT_EQ(text_at(v, "0.verdict"), "ok");
  EXPECT_EQ(text_at(v, "0.order"), "bytes");
  EXPECT_EQ(text_at(v, "1.verdict"), "ok");
  EXPECT_EQ(text_at(v, "1.order"), "numeric");
  EXPECT_EQ(text_at(v, "2.verdict"), "differs");

  for (const build_case& k : cases) {
    std::vector<std::string> args = {"grade", "--csv"};
    args.insert(args.end(), k.reference.begin(), k.reference.end());
    args.push_back(k.submission);
    SCOPED_TRACE(testing::PrintToString(args));
    run_result r = inspect(top, args);
    EXPECT_EQ(r.status, std::string(k.verdict) == "ok" ? 0 : 1) << r.err;
    // The header's line, then the row (a difference spans lines).
    std::string row = r.out.substr(r.out.find("\r\n") + 2);
    // For damaged the row is checked only up to the verdict, since the number of problems depends
    // on the tree. For the others the count must be 0, as in "bytes,ok,0,".
    std::string lead = std::string(k.submission) + "," + k.verdict + (std::string(k.verdict) == "damaged" ? "," : ",0,");
    EXPECT_EQ(row.rfind(lead, 0), 0u) << r.out;
  }
}

// Numbers whose last tree fits both orders (1 to 200 inserted, 1 to 99
// deleted: three digits each) though the two orders built different
// trees: each tree is the reference in the order it was built in.
TEST(grade, a_tree_that_fits_both_orders_is_the_reference_in_either) {
  temp_dir top;
  std::string ops;
  // As bytes "10" comes before "2", so the two orders send these keys to different places as the
  // trees grow. After the deletions 100 to 200 remain, and those sort the same either way.
  for (int i = 1; i <= 200; ++i) ops += "+" + std::to_string(i) + "\n";
  for (int i = 1; i <= 99; ++i) ops += "-" + std::to_string(i) + "\n";
  top.write_file("ops.txt", ops);
  ASSERT_EQ(mktree(top, {"-C", "bytes", "--ops", "ops.txt"}).status, 0);
  ASSERT_EQ(mktree(top, {"-C", "numbers", "--ops", "ops.txt", "--order=numeric"}).status, 0);
  // The premise of the test: if both orders had built the same node file, the checks below would
  // pass without showing anything.
  ASSERT_NE(top.read_file("bytes/stu.bin"), top.read_file("numbers/stu.bin"));
  run_result r = inspect(top, {"grade", "--json", "--ops", "ops.txt", "bytes", "numbers"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  json_view v = parse_json(top, r.out, true);
  EXPECT_EQ(text_at(v, "0.verdict"), "ok");
  // The keys alone cannot tell the order here, so the one reported is that of the reference the
  // tree matched.
  EXPECT_EQ(text_at(v, "0.order"), "bytes");
  EXPECT_EQ(text_at(v, "1.verdict"), "ok");
  EXPECT_EQ(text_at(v, "1.order"), "numeric");
  // An order given holds for both.
  run_result forced = inspect(top, {"grade", "--json", "--ops", "ops.txt", "--order=bytes", "bytes", "numbers"});
  json_view f = parse_json(top, forced.out, true);
  EXPECT_EQ(text_at(f, "0.verdict"), "ok");
  // With one order there is one reference, and the tree built by numbers is compared with the one
  // built by bytes. It is still sound, so it differs and is not damaged.
  EXPECT_EQ(text_at(f, "1.verdict"), "differs");
}

TEST(grade, quotes_csv_fields_as_rfc_4180_has_them) {
  temp_dir top;
  put_leaf(top, "ref", {"a", "b"});
  put_leaf(top, "a,b", {"a", "b"});
  put_leaf(top, "say \"hi\"", {"a", "b"});
  put_leaf(top, "less", {"a"});
  // No directory is made for the name with the line break, so that one row tests quoting in both
  // the name and the error message.
  run_result r = inspect(top, {"grade", "--csv", "--ref", "ref", "a,b", "say \"hi\"", "line\nbreak", "less"});
  EXPECT_EQ(r.status, 1);
  // The output is compared whole. A field with a comma, a quote or a line break is quoted and its
  // quotes doubled; records end in CRLF while a break inside a field stays a bare newline. The
  // unreadable row leaves the seven fields between verdict and error empty, so every record has
  // ten.
  EXPECT_EQ(r.out,
            "submission,verdict,problem_count,first_problem,keys_here,keys_there,only_here,only_there,"
            "first_difference,error\r\n"
            "\"a,b\",ok,0,,2,2,0,0,,\r\n"
            "\"say \"\"hi\"\"\",ok,0,,2,2,0,0,,\r\n"
            "\"line\nbreak\",unreadable,,,,,,,,\"cannot open directory line\nbreak: No such file or directory\"\r\n"
            "less,differs,0,,1,2,0,1,\"node 0 here (root 0), node 0 in the reference\n"
            "  here:             1 key: \"\"a\"\"; no children\n"
            "  in the reference: 2 keys: \"\"a\"\" \"\"b\"\"; no children\",\r\n");
  EXPECT_EQ(r.err.rfind("grade: 4 submissions: 2 ok, 1 differs, 0 damaged, 1 unreadable in ", 0), 0u) << r.err;
}

TEST(grade, writes_the_lines_in_the_order_given_on_any_number_of_threads) {
  temp_dir top;
  // Written into the top directory itself, which the runs name as the reference with "--ref .".
  // The copy in big is then the submission that is ok.
  write_generated(top, 2000, true);
  ::mkdir(top.file("big").c_str(), 0755);
  top.write_file("big/btree.bin", top.read_file("btree.bin"));
  top.write_file("big/stu.bin", top.read_file("stu.bin"));
  ASSERT_EQ(mktree(top, {"-C", "other", "-n", "3000", "-s", "5"}).status, 0);
  put_leaf(top, "small", {"1"});
  put_tree(top, "damaged", 0, {{{"2", "1"}, {}, {}}});
  // Large ones among small ones, which take less to grade.
  std::vector<std::string> subs;
  const char* kinds[] = {"big", "small", "damaged", "missing", "other"};
  // Runs parallel to kinds: the verdict at an index is that of the kind at the same index.
  const char* verdicts[] = {"ok", "differs", "damaged", "unreadable", "differs"};
  // Stepping by 7 modulo 5 goes big, damaged, other, small, missing and round again, so each kind
  // comes eight times and large and small ones alternate through the list.
  for (int i = 0; i < 40; ++i) subs.push_back(kinds[(i * 7) % 5]);
  std::vector<std::string> base = {"grade", "--ref", "."};
  std::vector<std::string> json_one = base, json_many = base, text_one = base, text_many = base;
  for (auto* a : {&json_one, &json_many}) a->push_back("--json");
  for (auto* a : {&json_one, &text_one}) a->push_back("-j1");
  for (auto* a : {&json_many, &text_many}) a->push_back("-j8");
  // The submissions go in last, after the options, and in the same order in all four runs.
  for (auto* a : {&json_one, &json_many, &text_one, &text_many}) a->insert(a->end(), subs.begin(), subs.end());
  run_result one = inspect(top, json_one), many = inspect(top, json_many);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(many.status, 1);
  // The JSON holds no time, so the two outputs must agree byte for byte. The tables further down
  // do hold one and are compared without their summaries.
  EXPECT_EQ(many.out, one.out);
  json_view v = parse_json(top, many.out, true);
  for (std::size_t i = 0; i < subs.size(); ++i) {
    EXPECT_EQ(text_at(v, std::to_string(i) + ".submission"), subs[i]) << i;
    // The same index formula as the one that built the list, so the expected verdict follows the
    // submission.
    EXPECT_EQ(text_at(v, std::to_string(i) + ".verdict"), verdicts[(i * 7) % 5]) << i;
  }
  EXPECT_EQ(value_at(v, "0.keys_here"), "2000");
  run_result table = inspect(top, text_many);
  EXPECT_EQ(lines_of(table.out).size(), subs.size() + 2);
  EXPECT_EQ(without_summary(table.out), without_summary(inspect(top, text_one).out));
}

struct status_case {
  std::vector<std::string> args;
  int status;
  // Compared only where the status is 2. The runs that grade leave it empty, and their summary is
  // looked for on standard output.
  std::string err;  // its start; the summary where the run grades
  // Compared whole where the status is 2. The default demands that a failing run without --json
  // prints nothing on standard output.
  std::string out = "";  // where it fails: under --json, the error as an object
};

TEST(grade, exit_status_tells_all_ok_from_some_not_from_trouble) {
  temp_dir top;
  put_leaf(top, "ref", FIVE);
  put_leaf(top, "good", FIVE);
  put_leaf(top, "bad", {"1"});
  put_leaf(top, "wrong_ref", {"2", "1"});
  top.write_file("ops.txt", "+1\n-2\n");
  const std::vector<status_case> cases = {
      {{"--ref", "ref", "good"}, 0, ""},
      {{"--ref", "ref", "good", "good"}, 0, ""},
      {{"--ref", "ref", "good", "bad"}, 1, ""},
      {{"--ref", "ref", "good", "nothing"}, 1, ""},
      {{"good"}, 2, "btree-inspect: grade needs the reference: --ref DIR, --ops FILE or --keys FILE\n"},
      {{"--ref", "ref", "--ops", "ops.txt", "good"}, 2,
       "btree-inspect: grade takes one reference: --ref DIR, --ops FILE or --keys FILE\n"},
      {{"--ref", "none", "good"}, 2, "btree-inspect: cannot open directory none: No such file or directory\n"},
      {{"--ref", "good/stu.bin", "good"}, 2, "btree-inspect: cannot open directory good/stu.bin: Not a directory\n"},
      {{"--ref", "wrong_ref", "good"}, 2,
       "btree-inspect: the reference tree is not sound: 1 problem, the first: node 0: key 1 \"1\" is below key 0 "
       "\"2\"\n"},
      {{"--ops", "ops.txt", "good"}, 2, "btree-inspect: ops.txt: line 2: "},
      {{"--keys", "absent.txt", "good"}, 2, "btree-inspect: cannot open absent.txt: No such file or directory\n"},
      {{"--ref", "ref", "--json", "--csv", "good"}, 2, "btree-inspect: grade takes --json or --csv, not both\n",
       "{\"version\":1,\"error\":{\"kind\":\"usage\",\"message\":\"grade takes --json or --csv, not both\"}}\n"},
      {{"--ref", "none", "--json", "good"}, 2, "btree-inspect: cannot open directory none",
       "{\"version\":1,\"error\":{\"kind\":\"cannot_open\",\"message\":\"cannot open directory none: No such file or "
       "directory\"}}\n"},
      {{"--ref", "ref"}, 2, "btree-inspect: grade needs SUBMISSION...\n"},
      {{"--ref", "ref", "--root=0", "good"}, 2, "btree-inspect: option --root is not for grade\n"},
  };
  for (const status_case& k : cases) {
    std::vector<std::string> args = {"grade"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    run_result r = inspect(top, args);
    EXPECT_EQ(r.status, k.status) << r.err;
    if (k.status == 2) {
      EXPECT_EQ(r.err.rfind(k.err, 0), 0u) << r.err;
      EXPECT_EQ(r.out, k.out);
    } else {
      // These runs print the table, so the summary is the last line of standard output.
      EXPECT_EQ(lines_of(r.out).back().rfind("grade: ", 0), 0u) << r.out;
    }
  }
}

struct message_case {
  std::vector<std::string> args;
  std::string err;
};

TEST(messages, name_a_tree_file_with_the_directory_it_came_from) {
  temp_dir top;
  // The top directory holds a tree of its own for the case that runs diff without -C: its first
  // tree must be readable for the message to be about the other one.
  top.write_tree(0, {{FIVE, {}, {}}});
  put_leaf(top, "tree", FIVE);
  ::mkdir(top.file("headless").c_str(), 0755);
  put_leaf(top, "nodeless", FIVE);
  ::unlink(top.file("nodeless/stu.bin").c_str());
  // A link past the end of the file: damage that names the node file.
  put_tree(top, "linked", 0, {{{"5"}, slots({1, 7}), {}}, {{"1"}, {}, {}}});
  const std::string no = ": No such file or directory\n";
  // A relative path given to a command is joined to the directory of -C and not simplified, so
  // ../headless from tree is named tree/../headless. An absolute path is named as it stands.
  const std::vector<message_case> cases = {
      {{"-C", "headless", "check"}, "btree-inspect: cannot open headless/btree.bin" + no},
      {{"-C", "nodeless", "check"}, "btree-inspect: cannot open nodeless/stu.bin" + no},
      {{"-C", "nodeless", "stats"}, "btree-inspect: cannot open nodeless/stu.bin" + no},
      {{"-C", "headless", "keys"}, "btree-inspect: cannot open headless/btree.bin" + no},
      {{"-C", "nodeless", "dump"}, "btree-inspect: cannot open nodeless/stu.bin" + no},
      {{"-C", "tree", "node", "3"}, "btree-inspect: node 3 lies past the end of tree/stu.bin, which holds 1 node\n"},
      {{"-C", "tree", "check", "--root=4"},
       "btree-inspect: option --root: node 4 lies past the end of tree/stu.bin, which holds 1 node\n"},
      {{"-C", "linked", "keys"},
       "btree-inspect: node 7: past the end of linked/stu.bin, not followed (slot 1 of node 0)\n"},
      {{"-C", "linked", "keys", "-j4"},
       "btree-inspect: node 7: past the end of linked/stu.bin, not followed (slot 1 of node 0)\n"},
      // diff's other tree: its directory as given, taken from -C's.
      {{"diff", "headless"}, "btree-inspect: cannot open headless/btree.bin" + no},
      {{"-C", "tree", "diff", "../headless"}, "btree-inspect: cannot open tree/../headless/btree.bin" + no},
      {{"-C", "tree", "diff", "../nodeless"}, "btree-inspect: cannot open tree/../nodeless/stu.bin" + no},
      {{"-C", "tree", "diff", top.path() + "/nodeless"},
       "btree-inspect: cannot open " + top.path() + "/nodeless/stu.bin" + no},
      {{"-C", "tree", "diff", "../tree", "--root=3"},
       "btree-inspect: option --root: node 3 lies past the end of tree/stu.bin, which holds 1 node\n"},
      {{"-C", "tree", "dot", "--diff", "../nodeless"}, "btree-inspect: cannot open tree/../nodeless/stu.bin" + no},
      {{"-C", "tree", "html", "-o", "page.html", "--diff", "../headless"},
       "btree-inspect: cannot open tree/../headless/btree.bin" + no},
      {{"-C", "tree", "grade", "--ref", ".", "../nodeless", "--csv"},
       "grade: 1 submission: 0 ok, 0 differs, 0 damaged, 1 unreadable in "},
      {{"-C", "tree", "grade", "--ref", "../headless", "."}, "btree-inspect: cannot open tree/../headless/btree.bin" + no},
  };
  for (const message_case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.args));
    run_result r = inspect(top, k.args);
    // Only the start is compared, since more may follow: the summary of the grade case, for one,
    // goes on with the time taken.
    EXPECT_EQ(r.err.rfind(k.err, 0), 0u) << r.err;
  }
  // grade's message is its line's: the file with its directory.
  run_result graded = inspect(top, {"-C", "tree", "grade", "--ref", ".", "../nodeless", "--csv"});
  // Here the message is looked for in the CSV on standard output, because an unreadable submission
  // is a result in its row and not a failure of the run.
  EXPECT_NE(graded.out.find("cannot open tree/../nodeless/stu.bin: No such file or directory"), std::string::npos)
      << graded.out;
  // Without -C, the names stand alone as they always have.
  temp_dir bare;
  // The directory is empty, so the header is the first file found missing. The whole text is
  // compared, which also rules out a "./" before the name.
  EXPECT_EQ(inspect(bare, {"check"}).err, "btree-inspect: cannot open btree.bin" + no);
}

}  // namespace
