// The rules of a tree, by themselves: the orders, equality, --order=auto
// and the verdicts one node answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tree_fixture.h"
#include "tree_links.h"
#include "tree_rules.h"

namespace {

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Each pair in both orders, both ways round: digits of different lengths
// (where byte and numeric order part), leading zeros, words, prefixes,
// bytes above 0x7f (unsigned, as strcmp) and bytes that are not UTF-8.
TEST(tree_rules, compares_in_each_order) {
  const struct {
    std::string a, b;
    int bytes, numeric;
  } cases[] = {
      {"9", "10", 1, -1},
      {"10", "9", -1, 1},
      {"100", "99", -1, 1},
      {"1000000000", "999999999", -1, 1},
      {"0150", "150", -1, 0},
      {"00150", "0150", -1, 0},
      {"0", "00", -1, 0},
      {"0", "1", -1, -1},
      {"150", "150", 0, 0},
      {"abc", "abd", -1, -1},
      {"ab", "abc", -1, -1},
      {"b", "a", 1, 1},
      {"Z", "a", -1, -1},
      // A key that is not a number compares as bytes in numeric order too.
      {"9", "10x", 1, 1},
      {"10x", "9", -1, -1},
      {"", "0", -1, -1},
      {"\x7f", "\x80", -1, -1},
      {"ab\xff", "ab\x01", 1, 1},
      {"\xc3\xa9", "\xef\xbc\x81", -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " " + testing::PrintToString(c.b));
    EXPECT_EQ(sign(compare_bytes(c.a, c.b)), c.bytes);
    EXPECT_EQ(sign(compare_keys(key_order::bytes, c.a, c.b)), c.bytes);
    EXPECT_EQ(sign(compare_numeric(c.a, c.b)), c.numeric);
    EXPECT_EQ(sign(compare_keys(key_order::numeric, c.a, c.b)), c.numeric);
    // The other way round gives the opposite.
    EXPECT_EQ(sign(compare_keys(key_order::bytes, c.b, c.a)), -c.bytes);
    EXPECT_EQ(sign(compare_keys(key_order::numeric, c.b, c.a)), -c.numeric);
    EXPECT_EQ(sign(compare_views(key_order::numeric, view_of(c.a), view_of(c.b))), c.numeric);
  }
}

// compare_bytes settles pairs a word at a time, the last word overlapping
// the first where the shorter key has 8 to 16 bytes: every length up to 20
// against every other, equal or differing at each position, by a byte
// above or below (0x7f and 0x80 among them), agrees with memcmp's order.
TEST(tree_rules, compares_bytes_as_memcmp_across_word_edges) {
  const std::string base = "31415926535897932384\x80\x7f";
  for (std::size_t la = 0; la <= 20; ++la) {
    for (std::size_t lb = 0; lb <= 20; ++lb) {
      std::size_t n = std::min(la, lb);
      for (std::size_t at = 0; at <= n; ++at) {  // at == n: no difference within n
        for (char to : {'\x00', '0', '9', '\x7f', '\x80', '\xff'}) {
          std::string a = base.substr(0, la), b = base.substr(0, lb);
          if (at < n) {
            if (b[at] == to) continue;
            b[at] = to;
          }
          int want = std::memcmp(a.data(), b.data(), n);
          want = want != 0 ? sign(want) : la < lb ? -1 : la > lb ? 1 : 0;
          SCOPED_TRACE(testing::PrintToString(a) + " " + testing::PrintToString(b));
          ASSERT_EQ(sign(compare_bytes(a, b)), want);
          ASSERT_EQ(sign(compare_bytes(b, a)), -want);
        }
      }
    }
  }
}

TEST(tree_rules, parses_order_as_it_names_it) {
  const struct {
    const char* text;
    bool taken;
    key_order order;
  } cases[] = {{"auto", true, key_order::automatic}, {"bytes", true, key_order::bytes},
               {"numeric", true, key_order::numeric}, {"none", true, key_order::none},
               {"", false, key_order::none},         {"Bytes", false, key_order::none},
               {"num", false, key_order::none},      {"bytes ", false, key_order::none}};
  for (const auto& c : cases) {
    key_order got = key_order::none;
    EXPECT_EQ(parse_order(c.text, got), c.taken) << c.text;
    if (c.taken) {
      EXPECT_EQ(got, c.order) << c.text;
      EXPECT_STREQ(order_name(got), c.text);
    }
  }
}

TEST(tree_rules, a_number_is_one_or_more_ascii_digits) {
  const struct {
    const char* text;
    bool decimal;
  } cases[] = {{"0", true}, {"0150", true}, {"1234567890", true}, {"", false}, {"-1", false}, {"+1", false},
               {"1 ", false}, {" 1", false}, {"1.5", false}, {"1e3", false}, {"\xd9\xa1", false}};
  for (const auto& c : cases) EXPECT_EQ(is_decimal(c.text), c.decimal) << testing::PrintToString(c.text);
}

TEST(tree_rules, auto_resolves_to_the_order_the_keys_follow) {
  const struct {
    key_order asked;
    order_tally tally;
    key_order order;
    bool both_fit;
  } cases[] = {
      {key_order::automatic, {true, 0, 0}, key_order::numeric, true},
      {key_order::automatic, {true, 3, 0}, key_order::numeric, false},
      {key_order::automatic, {true, 0, 3}, key_order::bytes, false},
      // Neither fits: the one fewer keys break, numbers on a tie.
      {key_order::automatic, {true, 2, 5}, key_order::bytes, false},
      {key_order::automatic, {true, 5, 2}, key_order::numeric, false},
      {key_order::automatic, {true, 4, 4}, key_order::numeric, false},
      // Keys that are not all numbers are bytes, whatever breaks.
      {key_order::automatic, {false, 0, 0}, key_order::bytes, false},
      {key_order::automatic, {false, 5, 0}, key_order::bytes, false},
      // A forced order stands.
      {key_order::bytes, {true, 9, 0}, key_order::bytes, false},
      {key_order::numeric, {false, 0, 9}, key_order::numeric, false},
      {key_order::none, {true, 1, 1}, key_order::none, false},
  };
  for (const auto& c : cases) {
    order_choice got = resolve_order(c.asked, c.tally);
    EXPECT_EQ(got.order, c.order) << order_name(c.asked) << " " << c.tally.all_decimal << " "
                                  << c.tally.bytes_breaks << " " << c.tally.numeric_breaks;
    EXPECT_EQ(got.both_fit, c.both_fit);
  }
}

// A node's keys against each other: which break the order, and how.
TEST(tree_rules, judges_the_order_of_a_nodes_keys) {
  const struct {
    std::vector<std::string> keys;
    key_order order;
    bool forced;
    bool ascending;
    std::vector<problem_kind> kinds;  // one a key broken, in key order
    std::vector<int> broken;
  } cases[] = {
      {{"9", "10", "100"}, key_order::numeric, false, true, {}, {}},
      {{"9", "10", "100"}, key_order::bytes, false, false, {ORDER}, {1}},
      {{"10", "100", "9"}, key_order::bytes, false, true, {}, {}},
      {{"10", "100", "9"}, key_order::numeric, false, false, {ORDER}, {2}},
      {{"150", "0150"}, key_order::numeric, true, false, {DUPLICATE}, {1}},
      {{"0150", "150"}, key_order::bytes, true, true, {}, {}},
      {{"a", "b", "b"}, key_order::bytes, false, false, {DUPLICATE}, {2}},
      {{"b", "a", "c"}, key_order::bytes, false, false, {ORDER}, {1}},
      // A word in numeric order: broken where forced, skipped under auto.
      {{"1", "x", "2"}, key_order::numeric, true, false, {ORDER}, {1}},
      {{"1", "x", "2"}, key_order::numeric, false, false, {}, {}},
      {{"a\xff", "a\x80"}, key_order::bytes, false, false, {ORDER}, {1}},
      // Digits of different lengths and leading zeros, each way round.
      {{"7", "08", "9"}, key_order::numeric, false, true, {}, {}},
      {{"7", "08", "9"}, key_order::bytes, false, false, {ORDER}, {1}},
      {{"123456789", "1234567890"}, key_order::numeric, false, true, {}, {}},
      {{"123456789", "1234567890"}, key_order::bytes, false, true, {}, {}},
      {{"1234567890", "123456789"}, key_order::numeric, false, false, {ORDER}, {1}},
      {{"1234567890", "123456789"}, key_order::bytes, false, false, {ORDER}, {1}},
      {{"0", "00"}, key_order::numeric, true, false, {DUPLICATE}, {1}},
      {{"0", "00"}, key_order::bytes, false, true, {}, {}},
      // Words, bytes that are not UTF-8, a lone word in numeric order.
      {{"ab", "abc", "b"}, key_order::bytes, false, true, {}, {}},
      {{"b\xc3", "b\xc3\xa9", "\xfe"}, key_order::bytes, false, true, {}, {}},
      {{"\xfe", "\x7f"}, key_order::bytes, false, false, {ORDER}, {1}},
      {{"x"}, key_order::numeric, false, false, {}, {}},
      {{}, key_order::numeric, false, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys) + " " + order_name(c.order));
    std::vector<key_view> views;
    for (const std::string& k : c.keys) views.push_back(view_of(k));
    bool broken[MAX_KEYS] = {};
    std::vector<node_finding> findings;
    EXPECT_EQ(judge_order_in_node(views.data(), static_cast<int>(views.size()), c.order, c.forced, broken, findings),
              c.ascending);
    // The scan's question without the findings: the same answer.
    EXPECT_EQ(keys_ascend(views.data(), static_cast<int>(views.size()), c.order), c.ascending);
    std::vector<problem_kind> kinds;
    std::vector<int> keys;
    for (const node_finding& f : findings) {
      kinds.push_back(f.kind);
      keys.push_back(f.key);
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(keys, c.broken);
    for (int i = 0; i < static_cast<int>(c.keys.size()); ++i) {
      EXPECT_EQ(broken[i], std::find(c.broken.begin(), c.broken.end(), i) != c.broken.end()) << i;
    }
  }
}

std::vector<std::string> numbers(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
  return out;
}

// The scan's one-pass verdict against judge_node and the walk's damage:
// the same answer, and the keys as key_of cuts them.
void expect_sound_as_judged(const btree_node& node, bool is_root, std::uint64_t min_keys) {
  std::vector<node_finding> findings;
  (void)judge_node(node, is_root, min_keys, findings);
  bool judged = findings.empty() && !faults_of(node).any();
  std::string_view keys[MAX_KEYS];
  ASSERT_EQ(sound_by_itself(node, is_root, min_keys, keys), judged);
  for (int i = 0; judged && i < node.key_count; ++i) {
    EXPECT_EQ(keys[i].data(), key_of(node, i).data()) << "key " << i;
    EXPECT_EQ(keys[i], key_of(node, i)) << "key " << i;
  }
}

// A roll number that fills its record to the next key's, without a NUL.
void unterminate(btree_node& node, int i) {
  std::memset(reinterpret_cast<char*>(&node) + roll_number_offset(i), 'x', ROLL_NUMBER_FIELD_SIZE);
}

// What one node says of itself: its count, its slots, its size.
TEST(tree_rules, judges_a_node_by_itself) {
  const struct {  // NOLINT(clang-analyzer-optin.performance.Padding): read as a table
    const char* name;
    node_desc node;
    bool is_root;
    std::uint64_t min_keys;
    std::vector<problem_kind> kinds;
    bool laid_out;
  } cases[] = {
      {"full_leaf", {numbers(10, 28), {}, {}}, false, DEFAULT_MIN_KEYS, {}, true},
      {"nine_keys_enough", {numbers(10, 18), {}, {}}, false, DEFAULT_MIN_KEYS, {}, true},
      {"eight_keys_too_few", {numbers(10, 17), {}, {}}, false, DEFAULT_MIN_KEYS, {UNDERFULL}, true},
      {"eight_keys_no_rule", {numbers(10, 17), {}, {}}, false, 0, {}, true},
      {"root_of_one_key", {{"5"}, {}, {}}, true, DEFAULT_MIN_KEYS, {}, true},
      {"root_no_keys_children", {{}, slots({1}), {}}, true, DEFAULT_MIN_KEYS, {UNDERFULL}, true},
      {"negative_key_count", {{}, {}, -3}, false, 0, {KEY_COUNT}, true},
      {"children_off_their_slots", {{"5"}, {{0, 1}, {2, 2}}, {}}, true, 0, {SHAPE}, false},
      {"one_child_too_few", {{"5", "6"}, slots({1, 2}), {}}, true, 0, {SHAPE}, false},
      {"empty_tail", {{"5", "6"}, {}, 4}, true, 0, {KEY_COUNT}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    btree_node node = make_node(c.node);
    std::vector<node_finding> findings;
    node_layout layout = judge_node(node, c.is_root, c.min_keys, findings);
    std::vector<problem_kind> kinds;
    for (const node_finding& f : findings) kinds.push_back(f.kind);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(layout.laid_out, c.laid_out);
    expect_sound_as_judged(node, c.is_root, c.min_keys);
    if (findings.empty()) {
      node_layout sound = sound_layout(node);
      EXPECT_EQ(sound.shown, layout.shown);
      EXPECT_EQ(sound.links, layout.links);
      EXPECT_EQ(sound.ordered, layout.ordered);
    }
  }
}

// The one-pass verdict on what judge_node's table above does not reach:
// roll numbers without a NUL, counts past MAX_KEYS, empty keys anywhere,
// a root's rules, keys that fill their record.
TEST(tree_rules, tells_a_sound_node_in_one_pass) {
  const struct {  // NOLINT(clang-analyzer-optin.performance.Padding): read as a table
    const char* name;
    node_desc node;
    bool is_root;
    std::uint64_t min_keys;
    int unterminated;  // key whose record has no NUL, or -1
    bool sound;
  } cases[] = {
      {"sound_leaf", {numbers(10, 20), {}, {}}, false, DEFAULT_MIN_KEYS, -1, true},
      {"sound_inner", {{"5", "9"}, slots({1, 2, 3}), {}}, true, 0, -1, true},
      {"first_key_unterminated", {numbers(10, 20), {}, {}}, false, 0, 0, false},
      {"last_key_unterminated", {numbers(10, 20), {}, {}}, false, 0, 10, false},
      {"record_past_the_count_unterminated", {numbers(10, 20), {}, {}}, false, 0, 11, true},
      {"count_past_the_keys_room", {numbers(10, 28), {}, 20}, false, 0, -1, false},
      {"count_of_the_full_node", {numbers(10, 28), {}, 19}, false, 0, -1, true},
      // A key counted but holding no roll number, wherever it stands.
      {"every_key_empty", {{"", "", ""}, {}, {}}, false, 0, -1, false},
      {"empty_key_inside", {{"5", "", "7"}, {}, {}}, false, 0, -1, false},
      {"empty_first_key", {{"", "5", "6"}, {}, {}}, false, 0, -1, false},
      {"empty_last_key", {{"5", "6", ""}, {}, {}}, false, 0, -1, false},
      {"one_empty_key_in_the_root", {{""}, {}, {}}, true, 0, -1, false},
      {"root_empty_leaf", {{}, {}, {}}, true, DEFAULT_MIN_KEYS, -1, true},
      {"root_no_keys_children", {{}, slots({1}), {}}, true, DEFAULT_MIN_KEYS, -1, false},
      {"not_root_empty_leaf", {{}, {}, {}}, false, 1, -1, false},
      {"leaf_link_past_the_count", {{"5"}, {{3, 7}}, {}}, false, 0, -1, false},
      {"longest_key", {{std::string(ROLL_NUMBER_FIELD_SIZE - 1, '7')}, {}, {}}, true, 0, -1, true},
      // NULs on each side of the words the search takes, after digits of
      // different lengths, words and bytes that are not UTF-8.
      {"keys_about_word_ends",
       {{"1234567", "12345678", "123456789", "000000000000000", "0123456789012345", "12345678901234567",
         std::string(55, '9'), std::string(56, 'a'), std::string(57, '\x80'), "\xff\x01\xfe\x7f", "x"},
        {},
        {}},
       true,
       0,
       -1,
       true},
      {"last_word_unterminated", {{"1", std::string(59, '\xff')}, {}, {}}, true, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    btree_node node = make_node(c.node);
    if (c.unterminated >= 0) unterminate(node, c.unterminated);
    std::string_view keys[MAX_KEYS];
    EXPECT_EQ(sound_by_itself(node, c.is_root, c.min_keys, keys), c.sound);
    expect_sound_as_judged(node, c.is_root, c.min_keys);
  }
}

// Sound nodes with a few bytes changed where the rules look (the count,
// links, roll numbers and their NULs): the one-pass verdict is always
// judge_node's and the walk's.
TEST(tree_rules, one_pass_verdict_holds_on_changed_nodes) {
  std::mt19937 random(7);
  const btree_node bases[] = {make_node({numbers(100, 111), {}, {}}),
                              make_node({numbers(7, 16), slots({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), {}}),
                              make_node({{"a", "b", "c"}, slots({4, 5, 6, 7}), {}})};
  const std::int32_t counts[] = {-1, 0, 1, 3, 9, 10, 12, 19, 20, 1000};
  for (int round = 0; round < 3000; ++round) {
    btree_node node = bases[round % 3];
    auto* bytes = reinterpret_cast<unsigned char*>(&node);
    for (int change = 0; change < 1 + round % 3; ++change) {
      switch (random() % 4) {
        case 0: node.key_count = counts[random() % std::size(counts)]; break;
        case 1: node.children[random() % MAX_CHILDREN] = random() % 2 ? NO_NODE : 5; break;
        case 2: bytes[roll_number_offset(static_cast<int>(random() % MAX_KEYS))] = random() % 2 ? 0 : '3'; break;
        default: unterminate(node, static_cast<int>(random() % MAX_KEYS)); break;
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    expect_sound_as_judged(node, round % 5 == 0, round % 2 ? DEFAULT_MIN_KEYS : 0);
  }
}

}  // namespace
