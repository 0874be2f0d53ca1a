// node N: one node decoded from its bytes, reached or not; --hex shows the
// bytes themselves with the fields marked.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_context.h"
#include "commands.h"
#include "dump_json.h"
#include "escape.h"
#include "run_failure.h"
#include "tree_links.h"

namespace {

// The fields that begin in bytes [from, from + 16) of a node.
std::string fields_starting(std::size_t from) {
  std::string marks;
  // A field is named only on the line that holds its first byte: one at offset 16 is marked on the
  // second line, not the first, and one that spans several lines is marked once.
  auto mark = [&](std::size_t at, const std::string& name) {
    if (at >= from && at < from + 16) marks += (marks.empty() ? "" : ", ") + name;
  };
  mark(0, "key_count");
  for (int i = 0; i < MAX_KEYS; ++i) {
    mark(key_record_offset(i), "key " + std::to_string(i) + " record");
    mark(roll_number_offset(i), "key " + std::to_string(i) + " roll number");
  }
  for (int s = 0; s < MAX_CHILDREN; ++s) {
    mark(CHILDREN_OFFSET + 4 * static_cast<std::size_t>(s), "slot " + std::to_string(s));
  }
  return marks;
}

// Appends the node sixteen bytes a line: file offset, hex in pairs, the same bytes as ASCII, then
// the fields that begin there. The offset counts from the start of the file, while fields_starting
// takes one within the node.
void append_hex(std::string& out, const btree_node& node, std::int64_t file_offset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&node);
  char buf[16];
  for (std::size_t line = 0; line < NODE_SIZE; line += 16) {
    // Eight digits are a minimum, and offsets past 4 GiB take more; `buf` has room for thirteen
    // beside the colon, the space and the NUL.
    std::snprintf(buf, sizeof buf, "%08llx: ", static_cast<unsigned long long>(file_offset) + line);
    out += buf;
    std::string ascii;
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i < NODE_SIZE) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
        ascii += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
      } else {
        // Past the end of the node, two blanks stand for a byte's digits, so that the ASCII column
        // stays in line.
        out += "  ";
      }
      if (i % 2 == 1) out += ' ';
    }
    out += ' ' + ascii;
    std::string marks = fields_starting(line);
    if (!marks.empty()) {
      // Brings the marks to one column: after 16 characters of ASCII 2 spaces follow, after 8
      // there are 10.
      out.append(16 - ascii.size() + 2, ' ');
      out += "<- " + marks;
    }
    out += '\n';
  }
}

// The index N names, or empty with the message written.
std::optional<std::int32_t> node_index(command_context& c, const std::string& arg) {
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an earlier error would otherwise be
  // taken for this one.
  errno = 0;
  long long index = std::strtoll(arg.c_str(), &end, 10);
  // strtoll skips leading blanks and stops at the first character that is no digit; both " 5" and
  // "5x" are refused here. The empty check comes first.
  bool number = !arg.empty() && *end == '\0' && !std::isspace(static_cast<unsigned char>(arg[0]));
  // Tested before the range, so that a negative number too long for strtoll, which comes back as
  // the lowest value with errno set, is still called negative.
  if (number && index < 0) {
    c.report.message("node: index " + arg + " is negative");
    return std::nullopt;
  }
  if (!number || errno != 0 || index > INT32_MAX) {
    c.report.message("node: bad node index '" + arg + "' (0 to 2147483647)");
    return std::nullopt;
  }
  return static_cast<std::int32_t>(index);
}

// Node `n` read, or false with the message written: past the end, cut
// short or unreadable.
bool read_named_node(command_context& c, std::int32_t n, const std::string& arg, btree_node& node) {
  read_result r = c.source.read_node(n, node);
  if (refuse_by_read(r)) {
    // The file's size is asked for only here, to tell the message how many nodes there are; if
    // that fails too, its own failure is reported instead.
    std::int64_t size = 0;
    if (read_result sized = c.source.node_file_size(size); sized.kind != read_result::ok) {
      c.report.fail(read_failure(c.report.tree_file(NODE_FILE).c_str(), sized));
      return false;
    }
    // Whole nodes only: the division drops a partial one at the end.
    std::int64_t nodes = size / static_cast<std::int64_t>(NODE_SIZE);
    c.report.message("node " + arg + " " + outside_node_file(r, nodes, c.report.node_file()));
    return false;
  }
  if (r.kind != read_result::ok) {
    c.report.fail(read_failure(c.report.tree_file(NODE_FILE).c_str(), r));
    return false;
  }
  return true;
}

// The node field by field, with the offsets of its keys and links; what
// check would call a problem stands out in colour.
void print_node_text(const btree_node& node, std::int32_t n, const std::string& arg, const terminal_style& style,
                     bool hex, std::string& out) {
  std::int64_t offset = node_offset(n);
  out = "node " + arg + " at offset " + std::to_string(offset) + " of " + NODE_FILE + " (" +
        std::to_string(NODE_SIZE) + " bytes)\n";
  out += "key_count: " + std::to_string(node.key_count);
  auto flag = [&](const std::string& text) {
    out += ' ';
    style.paint(out, paint_kind::problem, text);
  };
  node_faults faults = faults_of(node);
  if (faults.too_many_keys()) flag("(above " + std::to_string(MAX_KEYS) + ": the first 19 keys shown)");
  if (node.key_count < 0) flag("(negative: no keys)");
  out += '\n';
  for (int i = 0; i < faults.shown; ++i) {
    std::size_t at = roll_number_offset(i);
    std::string_view roll = roll_number(node, i);
    out += "key " + std::to_string(i) + " at node offset " + std::to_string(at) + ", file offset " +
           std::to_string(offset + static_cast<std::int64_t>(at)) + ": " + quoted(roll, NODE_SIZE);
    // Tested before the length, so that a key without a NUL gets this message alone.
    if (i >= faults.terminated) {
      flag("(no NUL before the end of the node)");
    } else if (roll.size() >= ROLL_NUMBER_FIELD_SIZE) {
      // The NUL needs a byte of the field too, so a roll number exactly as long as the field
      // already runs past it.
      flag("(runs past its " + std::to_string(KEY_STRIDE) + "-byte key record)");
    }
    out += '\n';
  }
  bool any = false;
  // Goes through every slot whatever key_count says, so a link beyond the node's keys is shown
  // too, and "a leaf" means that no slot holds a link.
  for (int s = 0; s < MAX_CHILDREN; ++s) {
    if (node.children[s] == NO_NODE) continue;
    any = true;
    out += "child slot " + std::to_string(s) + " at node offset " +
           std::to_string(CHILDREN_OFFSET + 4 * static_cast<std::size_t>(s)) + ": node " +
           std::to_string(node.children[s]) + "\n";
  }
  if (!any) out += "no children: a leaf\n";
  if (hex) {
    out += '\n';
    append_hex(out, node, offset);
  }
}

}  // namespace

// Needs at least one argument. The exit status handed on is EXIT_SOUND even where the text flags
// faults in the node: only a bad index, a failed read or the output can change it. With JSON,
// --hex has no effect.
int run_node(command_context& c) {
  const std::string& arg = c.options.args[0];
  std::optional<std::int32_t> n = node_index(c, arg);
  if (!n) return EXIT_FAILED;
  btree_node node;
  if (!read_named_node(c, *n, arg, node)) return EXIT_FAILED;
  std::string out;
  if (c.options.json) {
    append_node_json(out, node, *n, nullptr);
    out += '\n';
  } else {
    print_node_text(node, *n, arg, c.style, c.options.hex, out);
  }
  c.report.out().append(out);
  return finish_output(c.report, EXIT_SOUND);
}
