// check's two printers: one line a problem and a summary, or one JSON
// object with the same verdict.
#include <algorithm>
#include <string>

#include "check_problems.h"
#include "escape.h"
#include "json_version.h"
#include "json_writer.h"
#include "path_text.h"
#include "count_text.h"

namespace {

// Builds the last clause of the summary line. A broken order gets a parenthesis that opens with
// the count of breaking keys, may take two more parts after semicolons, and is closed only by the
// final return, so an early return added in between would leave it open.
std::string order_summary(const check_result& r) {
  if (r.order.order == key_order::none) return "key order not checked (--order=none)";
  const char* name = order_phrase(r.order.order);
  if (r.order_breaks == 0) {
    // Both branches must give a std::string: the literal converts because the other side already
    // is one.
    return r.order.both_fit ? "keys ascend as decimal numbers and as byte strings" : std::string("keys ascend ") + name;
  }
  std::string text = std::string("keys checked ") + name + " (" +
                     count_of(r.order_breaks, "key breaks", "keys break") + " that order";
  if (r.other_order_breaks) {
    // Only the two real orders can stand here, since none returned at the top: the one not checked
    // is the other.
    key_order other = r.order.order == key_order::numeric ? key_order::bytes : key_order::numeric;
    text += "; " + count_of(*r.other_order_breaks, "key breaks", "keys break") + " the order " + order_phrase(other);
  }
  if (r.not_a_number) {
    text += "; key " + std::to_string(r.not_a_number->key) + " " + quoted(r.not_a_number->roll) + " of node " +
            std::to_string(r.not_a_number->node) + " is not a number, so numeric order was not weighed";
  }
  return text + ")";
}

// Columns a text takes: a UTF-8 sequence is one.
std::size_t columns(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that do not start with the bits 10, which mark a UTF-8 continuation. The
  // arrow in a path is e2 86 92: only e2 counts, so three bytes give one column.
  for (char ch : text) n += (static_cast<unsigned char>(ch) & 0xc0) != 0x80;
  return n;
}

// `text` broken at spaces into lines of at most `width` columns, the lines
// after the first indented by `indent` spaces; a word longer than a line
// stands alone.
std::string wrapped(std::string_view text, std::size_t width, std::size_t indent) {
  // The text's own leading spaces stand.
  std::size_t at = std::min(text.find_first_not_of(' '), text.size());
  std::string out(at, ' ');
  std::size_t used = at;
  bool first = true;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    std::size_t w = columns(word);
    // The 1 is the space before the word. At width 100 with 95 columns used, a word of 4 makes 100
    // and stays, while one of 5 makes 101 and moves down. The first word never breaks, or the
    // output would start with an empty line.
    if (!first && used + 1 + w > width) {
      out += '\n';
      out.append(indent, ' ');
      used = indent;
    } else if (!first) {
      out += ' ';
      ++used;
    }
    first = false;
    out += word;
    used += w;
    // Steps over the space. After the last word this is size() + 1, which ends the loop; two
    // spaces in a row give an empty word, so both are kept.
    at = end + 1;
  }
  return out;
}

}  // namespace

void print_check_text(const check_result& r, const terminal_style& style, output_sink& out) {
  std::string line;
  for (const problem& p : r.listing) {
    line.clear();
    if (style.terminal) {
      // Wrapped before it is painted, so that what the style adds is not counted as columns.
      style.paint(line, paint_kind::problem, wrapped(p.message, TERMINAL_WIDTH, 4));
      // The four leading spaces survive wrapped(), and later lines go in by six to stand under the
      // path.
      if (!p.path_text.empty()) line += "\n" + wrapped("    at " + p.path_text, TERMINAL_WIDTH, 6);
    } else {
      style.paint(line, paint_kind::problem, p.message);
      if (!p.path_text.empty()) {
        line += " [";
        line += p.path_text;
        line += "]";
      }
    }
    line += '\n';
    out.append(line);
  }
  // The check also guards the unsigned subtraction. With 20 listed of 25 this says 5 more.
  if (r.listing.size() < r.total) {
    out.append("... " + count_of(r.total - r.listing.size(), "more problem", "more problems") + " not listed\n");
  }
  for (const unreached_nodes::range& g : r.unreached.ranges) {
    // Both ends belong to the range, so a single node has first equal to last.
    out.append(g.first == g.last ? "info: node " + std::to_string(g.first)
                                 : "info: nodes " + std::to_string(g.first) + " to " + std::to_string(g.last));
    out.append(std::string(" in ") + NODE_FILE + " not reached from the root\n");
  }
  if (r.unreached.more_ranges) out.append("info: ... further unreached nodes not listed\n");
  // The info lines leave the verdict alone: a file with bytes over can still report no problems.
  std::int64_t rest = r.node_file_size % static_cast<std::int64_t>(NODE_SIZE);
  if (rest != 0) {
    out.append(std::string("info: ") + NODE_FILE + " is " + std::to_string(r.node_file_size) +
               " bytes, not a whole number of " + std::to_string(NODE_SIZE) + "-byte nodes (" +
               std::to_string(rest) + " bytes over)\n");
  }
  std::string verdict;
  if (r.total == 0) {
    verdict = "no problems";
  } else {
    verdict = count_of(r.total, "problem", "problems") + " (";
    bool first = true;
    for (int k = 0; k < KIND_COUNT; ++k) {
      // Kinds without a problem are left out here, whereas the JSON counts give each kind, zeros
      // included.
      if (r.counts[k] == 0) continue;
      verdict += (first ? "" : ", ") + std::to_string(r.counts[k]) + " " + kind_name(static_cast<problem_kind>(k));
      first = false;
    }
    verdict += ")";
  }
  std::string summary = "check: " + style.verdict(r.total == 0, verdict);
  summary += " in " + count_of(r.nodes_reached, "node", "nodes") + " and " + count_of(r.keys_reached, "key", "keys") +
             " reached; " + count_of(static_cast<std::uint64_t>(r.unreached.count), "node", "nodes") +
             " not reached; " + order_summary(r) + "\n";
  // The closing newline is part of the last word, because wrapped() breaks only at spaces, and it
  // counts as one column.
  out.append(style.terminal ? wrapped(summary, TERMINAL_WIDTH, 4) : summary);
}

// Writes one whole object as the writer's next value, so it serves both as an array element and
// alone. The path goes out as node numbers; path_cut appears only when true, so a reader must take
// its absence as false.
void append_problem_json(json_writer& j, const problem& p) {
  j.begin_object().field("kind", kind_name(p.kind)).field("node", p.node);
  j.key("parent").number_or_null(p.parent).key("slot").number_or_null(p.slot).key("key").number_or_null(p.key);
  j.key("path").numbers(p.path);
  if (p.path_cut) j.field("path_cut", true);
  j.key("message").bytes(p.message).end_object();
}

void append_problem_json(std::string& text, const problem& p) {
  json_writer j(text);
  append_problem_json(j, p);
}

void append_counts_json(json_writer& j, const check_result& r) {
  j.begin_object();
  for (int k = 0; k < KIND_COUNT; ++k) j.field(kind_name(static_cast<problem_kind>(k)), r.counts[k]);
  j.end_object();
}

void append_counts_json(std::string& text, const check_result& r) {
  json_writer j(text);
  append_counts_json(j, r);
}

void print_check_json(const check_result& r, output_sink& out) {
  std::string text;
  json_writer j(text);
  // Soundness comes from the total, not the listing: with a cap of 0 the listing is empty though
  // problems were counted, giving sound false and truncated true.
  j.begin_object().field("version", JSON_FORMAT_VERSION).field("sound", r.total == 0);
  j.field("order", order_name(r.order.order)).field("nodes_reached", r.nodes_reached);
  j.field("keys_reached", r.keys_reached).field("nodes_unreached", r.unreached.count);
  // The key must come right before the call, which writes the object that is its value.
  j.key("counts");
  append_counts_json(j, r);
  j.key("problems").begin_array();
  for (const problem& p : r.listing) append_problem_json(j, p);
  j.end_array().field("truncated", r.listing.size() < r.total).end_object();
  text += '\n';
  out.append(text);
}
