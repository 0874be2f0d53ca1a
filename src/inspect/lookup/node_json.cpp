#include "node_json.h"

#include <algorithm>

#include "json_writer.h"

void append_node(std::string& json, const btree_node& node, std::int32_t index) {
  json_writer j(json);
  j.begin_array().number(index).number(node.key_count).begin_array();
  int shown = shown_key_count(node);
  for (int i = 0; i < shown; ++i) j.bytes(roll_number(node, i));
  j.end_array();
  bool any = std::any_of(std::begin(node.children), std::end(node.children), [](std::int32_t c) { return c != NO_NODE; });
  if (any) j.numbers(node.children);
  j.end_array();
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
