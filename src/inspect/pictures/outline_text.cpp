/*
 * Builds the pieces of an outline line, each appended to a string the caller owns and can reuse
 * from node to node. The node's text, its problem marks and the note on hidden children are
 * separate calls, so the order of the calls is the order on the line. Glyphs and colours come in
 * from the caller, and nothing here ends the line.
 */
#include "outline_text.h"

#include <charconv>
#include <clocale>
#include <cstring>

#include <langinfo.h>

#include "count_text.h"
#include "escape.h"

// In both sets the first three pieces are four columns wide, so the indentation is the same; only
// the ellipsis differs in width.
const glyphs UTF8_GLYPHS{"\u251c\u2500\u2500 ", "\u2514\u2500\u2500 ", "\u2502   ", "\u2026"};
const glyphs ASCII_GLYPHS{"|-- ", "`-- ", "|   ", "..."};

bool locale_is_utf8() {
  // Without this call the program stays in the "C" locale and nl_langinfo would not report the
  // user's codeset.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

namespace {

// A line is built a million times for a large tree: numbers go straight
// into it, without a string of their own.
void append_number(std::string& line, std::int64_t n) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
  // room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  line.append(digits, static_cast<std::size_t>(end - digits));
}

// Printable roll numbers as they stand; others escaped and quoted.
void append_roll(std::string& line, std::string_view roll) {
  bool plain = !roll.empty() && roll.size() <= 40;
  // Bytes from 0x80 up fail one of the two tests whether char is signed or not.
  for (char ch : roll) plain = plain && ch > 0x20 && ch < 0x7f;
  if (plain) {
    line += roll;
  } else {
    line += quoted(roll);
  }
}

}  // namespace

void append_node_text(std::string& line, const glyphs& g, const btree_node& node, std::int32_t index) {
  line += "node ";
  append_number(line, index);
  line += " (";
  if (node.key_count < 0) {
    line += "key_count ";
    append_number(line, node.key_count);
  } else {
    append_number(line, node.key_count);
    line += node.key_count == 1 ? " key" : " keys";
  }
  line += ')';
  // One key shown gives just that key, two give both, and three or more give the first, the
  // ellipsis and the last.
  int shown = shown_key_count(node);
  if (shown > 0) {
    line += ' ';
    append_roll(line, roll_number(node, 0));
  }
  if (shown > 2) {
    line += ' ';
    line += g.ellipsis;
  }
  if (shown > 1) {
    line += ' ';
    append_roll(line, roll_number(node, shown - 1));
  }
}

void append_marks(std::string& line, const outline_look& look, std::int32_t index) {
  std::uint32_t named = look.marks.find(index);
  if (named == 0) return;
  // Kinds about links are masked out, so a node with no other kind gets no mark, not even the
  // spaces.
  constexpr std::uint32_t LINK_KINDS = 1u << LINK_OUTSIDE | 1u << CYCLE | 1u << REACHED_AGAIN | 1u << LOST_ROOT;
  std::uint32_t kinds = named & ~LINK_KINDS;
  std::string text;
  for (int k = 0; k < KIND_COUNT; ++k) {
    if (!(kinds >> k & 1)) continue;
    text += text.empty() ? "! " : ", ";
    text += kind_name(static_cast<problem_kind>(k));
  }
  if (text.empty()) return;
  line += "  ";
  look.style.paint(line, paint_kind::problem, text);
}

// Bit s of the result is set when some slot after s has a child, whether or not s has one. Going
// from the last slot down needs one pass: children in slots 0, 2 and 3 give mask 0b111 and links
// 3.
std::uint32_t later_links(const btree_node& node, int& links) {
  links = 0;
  std::uint32_t mask = 0;
  for (int s = MAX_CHILDREN - 1; s >= 0; --s) {
    if (links > 0) mask |= 1u << s;
    links += node.children[s] != NO_NODE;
  }
  return mask;
}

void append_not_shown(std::string& line, int links) {
  line += "  (";
  line += count_of(static_cast<std::uint64_t>(links), "child", "children");
  line += " not shown)";
}
