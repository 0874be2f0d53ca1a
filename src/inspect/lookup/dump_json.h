// dump --json: a node a line.
#ifndef INSPECT_DUMP_JSON_H_
#define INSPECT_DUMP_JSON_H_

#include <cstdint>
#include <string>

#include "btree_file.h"
#include "walk.h"

// One node as dump --json writes it (no line feed); `place` null for a node
// read by index, outside a walk.
void append_node_json(std::string& line, const btree_node& node, std::int32_t index, const node_place* place);

#endif  // INSPECT_DUMP_JSON_H_
