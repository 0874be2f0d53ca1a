// tree: the outline of the tree for a terminal, one line a node, indented
// by depth, damage and the problems one node shows marked on its line.
#include <clocale>
#include <cstring>
#include <string>

#include <langinfo.h>

#include "commands.h"
#include "escape.h"

namespace {

struct glyphs {
  const char* more;      // a later sibling follows
  const char* last;      // the last child
  const char* through;   // an ancestor's later sibling passes by
  const char* ellipsis;
};
const glyphs UTF8_GLYPHS{"\u251c\u2500\u2500 ", "\u2514\u2500\u2500 ", "\u2502   ", "\u2026"};
const glyphs ASCII_GLYPHS{"|-- ", "`-- ", "|   ", "..."};

bool locale_is_utf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

struct outline_printer {
  output_sink& out;
  damage_log log;
  const glyphs& g;
  std::optional<std::uint32_t> max_depth;
  key_order order;
  std::uint64_t min_keys;
  std::string line;  // the last node's line, open for its marks

  void flush_line() {
    if (line.empty()) return;
    line += '\n';
    out.append(line);
    line.clear();
  }

  // Below MAX_INDENT levels a line says its depth and draws the last
  // levels only, so that a deep path does not make each line longer.
  static constexpr std::uint32_t MAX_INDENT = 32;
  void indent(const node_place& place) {
    std::uint32_t from = 1;
    if (place.depth > MAX_INDENT) {
      from = place.depth - MAX_INDENT / 4;
      line += "[depth " + std::to_string(place.depth) + "] " + g.ellipsis + " ";
    }
    for (std::uint32_t j = from; j < place.depth; ++j) line += place.ancestors[j - 1].pending > 0 ? g.through : "    ";
    if (place.depth > 0) line += place.ancestors[place.depth - 1].pending > 0 ? g.more : g.last;
  }

  walk_step on_node(const btree_node& node, const node_place& place) {
    flush_line();
    indent(place);
    int shown = shown_key_count(node);
    line += "node " + std::to_string(place.index) + " (" +
            count_of(static_cast<std::uint64_t>(std::max(node.key_count, 0)), "key", "keys") + ")";
    if (shown > 0) line += " " + quoted_if_needed(roll_number(node, 0));
    if (shown > 2) line += std::string(" ") + g.ellipsis;
    if (shown > 1) line += " " + quoted_if_needed(roll_number(node, shown - 1));
    int links = 0;
    for (std::int32_t child : node.children) links += child != NO_NODE;
    for (int i = 1; i < shown; ++i) {
      if (compare_keys(order, stored_key(node, i), stored_key(node, i - 1)) <= 0) {
        line += "  ! key " + std::to_string(i) + " is not above key " + std::to_string(i - 1);
        break;
      }
    }
    if (place.depth > 0 && node.key_count >= 0 && static_cast<std::uint64_t>(node.key_count) < min_keys) {
      line += "  ! under-full";
    }
    if (links > 0 && links != shown + 1) line += "  ! children in the wrong slots";
    if (max_depth && place.depth >= *max_depth && links > 0) {
      line += "  (" + count_of(static_cast<std::uint64_t>(links), "child", "children") + " not shown)";
      return walk_step::skip_children;
    }
    return out.good() ? walk_step::go_on : walk_step::output_failed;
  }

  walk_step on_damage(const damage& d) {
    if (is_link_damage(d.kind)) {
      flush_line();
      indent(d.place);
      line += "! " + describe(d);
      flush_line();
    } else {
      line += "  ! " + describe(d);
    }
    return log.on_damage(d);
  }

  // Printable roll numbers as they stand; others escaped and quoted.
  static std::string quoted_if_needed(std::string_view roll) {
    bool plain = !roll.empty() && roll.size() <= 40;
    for (char ch : roll) plain = plain && ch > 0x20 && ch < 0x7f;
    return plain ? std::string(roll) : quoted(roll);
  }
};

}  // namespace

int run_tree(command_context& c) {
  std::optional<std::int32_t> root = start_node(c);
  if (!root) return EXIT_FAILED;
  key_order order = c.options.order == key_order::none || c.options.order == key_order::automatic
                        ? key_order::numeric  // numbers as numbers, anything else as bytes
                        : c.options.order;
  outline_printer p{c.report.out(), damage_log(c.report), locale_is_utf8() ? UTF8_GLYPHS : ASCII_GLYPHS,
                    c.options.depth, order, c.options.min_keys.value_or(9), {}};
  walk_outcome outcome = traverse(c.source, *root, p, ONCE);
  p.flush_line();
  return finish_run(c.report, outcome, p.log.count);
}
