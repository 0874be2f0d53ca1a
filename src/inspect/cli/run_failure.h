// What btree-inspect says where a run cannot start or read the tree: the
// checks of the node indices a command line names, and, under --json, the
// one object a script reads in place of the output it asked for.
#ifndef INSPECT_RUN_FAILURE_H_
#define INSPECT_RUN_FAILURE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "status.h"
#include "tree_source.h"

// Why a node read by index is not there: "lies past the end of stu.bin,
// which holds 3 nodes" or "is cut short by the end of stu.bin (700 of 1424
// bytes)", for a read that gave past_end or truncated; `file_nodes` is the
// whole nodes in the file, `node_file` its name as messages give it.
std::string outside_node_file(const read_result& r, std::int64_t file_nodes, const std::string& node_file);

// --root=N names a node in the file: the message where it does not ("option
// --root: node 9 lies past the end of stu.bin, which holds 3 nodes"), the
// file named with `dir`, the tree's directory ("" for the working one).
// Ok where it is there, or where the file cannot be read at all: the
// command reports that as it reports it without --root.
run_status check_root_option(tree_source& source, std::int32_t root, const std::string& dir);

// {"version":1,"error":{"kind":"cannot_open","message":"cannot open
// btree.bin: No such file or directory"}} and a line feed.
std::string json_error(const char* kind, std::string_view message);

#endif  // INSPECT_RUN_FAILURE_H_
