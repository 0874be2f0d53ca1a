// check's two printers: one line a problem and a summary, or one JSON
// object with the same verdict.
#include <algorithm>
#include <string>

#include "check_problems.h"
#include "escape.h"
#include "json_version.h"
#include "path_text.h"
#include "count_text.h"

namespace {

std::string order_summary(const check_result& r) {
  if (r.order.order == key_order::none) return "key order not checked (--order=none)";
  const char* name = order_phrase(r.order.order);
  if (r.order_breaks == 0) {
    return r.order.both_fit ? "keys ascend as decimal numbers and as byte strings" : std::string("keys ascend ") + name;
  }
  std::string text = std::string("keys checked ") + name + " (" +
                     count_of(r.order_breaks, "key breaks", "keys break") + " that order";
  if (r.other_order_breaks) {
    key_order other = r.order.order == key_order::numeric ? key_order::bytes : key_order::numeric;
    text += "; " + count_of(*r.other_order_breaks, "key breaks", "keys break") + " the order " + order_phrase(other);
  }
  return text + ")";
}

// Columns a text takes: a UTF-8 sequence is one.
std::size_t columns(std::string_view text) {
  std::size_t n = 0;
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
      style.paint(line, paint_kind::problem, wrapped(p.message, TERMINAL_WIDTH, 4));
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
  if (r.listing.size() < r.total) {
    out.append("... " + count_of(r.total - r.listing.size(), "more problem", "more problems") + " not listed\n");
  }
  for (const unreached_nodes::range& g : r.unreached.ranges) {
    out.append(g.first == g.last ? "info: node " + std::to_string(g.first)
                                 : "info: nodes " + std::to_string(g.first) + " to " + std::to_string(g.last));
    out.append(std::string(" in ") + NODE_FILE + " not reached from the root\n");
  }
  if (r.unreached.more_ranges) out.append("info: ... further unreached nodes not listed\n");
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
  out.append(style.terminal ? wrapped(summary, TERMINAL_WIDTH, 4) : summary);
}

void append_problem_json(std::string& text, const problem& p) {
  auto number = [](std::int64_t v) { return v < 0 ? std::string("null") : std::to_string(v); };
  text += "{\"kind\":\"" + std::string(kind_name(p.kind)) + "\"";
  text += ",\"node\":" + std::to_string(p.node);
  text += ",\"parent\":" + number(p.parent);
  text += ",\"slot\":" + number(p.slot);
  text += ",\"key\":" + number(p.key);
  text += ",\"path\":[";
  for (std::size_t j = 0; j < p.path.size(); ++j) text += (j ? "," : "") + std::to_string(p.path[j]);
  text += "]";
  if (p.path_cut) text += ",\"path_cut\":true";
  text += ",\"message\":";
  append_json_bytes(text, p.message);
  text += "}";
}

void append_counts_json(std::string& text, const check_result& r) {
  text += "{";
  for (int k = 0; k < KIND_COUNT; ++k) {
    text += (k ? ",\"" : "\"") + std::string(kind_name(static_cast<problem_kind>(k))) + "\":" +
            std::to_string(r.counts[k]);
  }
  text += "}";
}

void print_check_json(const check_result& r, output_sink& out) {
  std::string text = "{\"version\":" + std::to_string(JSON_FORMAT_VERSION);
  text += std::string(",\"sound\":") + (r.total == 0 ? "true" : "false");
  text += std::string(",\"order\":\"") + order_name(r.order.order) + "\"";
  text += ",\"nodes_reached\":" + std::to_string(r.nodes_reached);
  text += ",\"keys_reached\":" + std::to_string(r.keys_reached);
  text += ",\"nodes_unreached\":" + std::to_string(r.unreached.count);
  text += ",\"counts\":";
  append_counts_json(text, r);
  text += ",\"problems\":[";
  for (std::size_t i = 0; i < r.listing.size(); ++i) {
    if (i) text += ",";
    append_problem_json(text, r.listing[i]);
  }
  text += std::string("],\"truncated\":") + (r.listing.size() < r.total ? "true" : "false") + "}\n";
  out.append(text);
}
