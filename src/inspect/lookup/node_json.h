// The nodes of the page as JSON: each node's index, key count, keys and
// links. A page holds up to hundreds of thousands of nodes: each is
// written by itself, so that the threads that read them write them too.
#ifndef INSPECT_NODE_JSON_H_
#define INSPECT_NODE_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "btree_file.h"

// [index,key_count,[keys],[links]], the links left out of a node with none.
void append_node(std::string& json, const btree_node& node, std::int32_t index);

// JSON inside a script element: no "<" at all, so that neither "</script"
// nor "<!--" in a roll number can end or change the element. JSON puts a
// "<" only in strings, where \u003c is the same character.
void append_script_safe(std::string& out, std::string_view json);

// The node's JSON made script-safe, as the page holds it.
std::string page_node_json(const btree_node& node, std::int32_t index);

#endif  // INSPECT_NODE_JSON_H_
