// The text of tree's outline: a node's line, its indent drawn from the
// path above it, and the marks check names it for. Shared by the walk of
// any tree and the outline of a sound one written in parts.
#ifndef INSPECT_OUTLINE_TEXT_H_
#define INSPECT_OUTLINE_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "btree_file.h"
#include "check_problems.h"
#include "terminal_style.h"

// Views, not C strings: a line takes a glyph a level, and each would be
// measured again as it is put in.
struct glyphs {
  std::string_view more;      // a later sibling follows
  std::string_view last;      // the last child
  std::string_view through;   // an ancestor's later sibling passes by
  std::string_view ellipsis;
};
extern const glyphs UTF8_GLYPHS;
extern const glyphs ASCII_GLYPHS;
bool locale_is_utf8();

// What every line of one outline is drawn with.
struct outline_look {
  const glyphs& g;
  std::optional<std::uint32_t> max_depth;
  const node_marks& marks;      // what check names each node for
  const terminal_style& style;  // the marks in the colour of a problem
};

// Below MAX_INDENT levels a line says its depth and draws the last
// levels only, so that a deep path does not make each line longer.
inline constexpr std::uint32_t MAX_INDENT = 32;

// The indent of a line at `depth`; `later(j)` (1 <= j <= depth): whether
// the node on the path at depth j has a later sibling.
template <class Later>
void append_indent(std::string& line, const glyphs& g, std::uint32_t depth, Later later) {
  std::uint32_t from = 1;
  if (depth > MAX_INDENT) {
    from = depth - MAX_INDENT / 4;
    line += "[depth ";
    line += std::to_string(depth);
    line += "] ";
    line += g.ellipsis;
    line += ' ';
  }
  constexpr std::string_view PAST = "    ";
  for (std::uint32_t j = from; j < depth; ++j) line += later(j) ? g.through : PAST;
  if (depth > 0) line += later(depth) ? g.more : g.last;
}

// "node 12 (3 keys) 100 … 300": the node, its key count and its first and
// last key.
void append_node_text(std::string& line, const glyphs& g, const btree_node& node, std::int32_t index);

// The kinds check names the node for, on its line, but those of a link
// (which have a line of their own).
void append_marks(std::string& line, const outline_look& look, std::int32_t index);

// The slots of `node` with a later link, bit by slot; `links`: how many
// links it has.
std::uint32_t later_links(const btree_node& node, int& links);

// "  (3 children not shown)": a node at --depth that has children.
void append_not_shown(std::string& line, int links);

#endif  // INSPECT_OUTLINE_TEXT_H_
