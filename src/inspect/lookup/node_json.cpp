#include "node_json.h"

#include <algorithm>
#include <charconv>

#include "escape.h"

namespace {
void append_number(std::string& out, std::int64_t n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  out.append(digits, end);
}
}  // namespace

void append_node(std::string& json, const btree_node& node, std::int32_t index) {
  int shown = shown_key_count(node);
  json += '[';
  append_number(json, index);
  json += ',';
  append_number(json, node.key_count);
  json += ",[";
  for (int i = 0; i < shown; ++i) {
    if (i) json += ',';
    append_json_bytes(json, roll_number(node, i));
  }
  json += ']';
  bool any = std::any_of(std::begin(node.children), std::end(node.children), [](std::int32_t c) { return c != NO_NODE; });
  if (any) {
    json += ",[";
    for (int s = 0; s < MAX_CHILDREN; ++s) {
      if (s) json += ',';
      append_number(json, node.children[s]);
    }
    json += ']';
  }
  json += ']';
}

void append_script_safe(std::string& out, std::string_view json) {
  for (std::size_t at = 0; at < json.size();) {
    std::size_t lt = json.find('<', at);
    if (lt == std::string_view::npos) lt = json.size();
    out.append(json, at, lt - at);
    if (lt < json.size()) out += "\\u003c";
    at = lt + 1;
  }
}

std::string page_node_json(const btree_node& node, std::int32_t index) {
  // Written into the thread's own scratch text, which keeps its room from
  // node to node, then copied once at its size: grown a step at a time,
  // each node's text would be copied four or five times.
  thread_local std::string json;
  json.clear();
  append_node(json, node, index);
  if (json.find('<') == std::string::npos) return json;
  std::string safe;
  append_script_safe(safe, json);
  return safe;
}
