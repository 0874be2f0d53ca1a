/*
 * Turns a failed node read into message text, and a failure of any kind into a JSON object.
 * check_root_option finds out by trying the read itself.
 */
#include "run_failure.h"

#include "count_text.h"
#include "json_version.h"
#include "json_writer.h"
#include "tree_links.h"

std::string outside_node_file(const read_result& r, std::int64_t file_nodes, const std::string& node_file) {
  // Any kind but truncated gets the past-the-end wording, so the caller must have sorted out other
  // results first.
  if (r.kind == read_result::truncated) {
    return "is cut short by the end of " + node_file + " (" + std::to_string(r.bytes) + " of " +
           std::to_string(NODE_SIZE) + " bytes)";
  }
  return "lies past the end of " + node_file + ", which holds " +
         count_of(static_cast<std::uint64_t>(file_nodes), "node", "nodes");
}

run_status check_root_option(tree_source& source, std::int32_t root, const std::string& dir) {
  if (root < 0) return {};  // -1, the empty tree; below, refused by the parser
  btree_node node;
  read_result r = source.read_node(root, node);
  if (!refuse_by_read(r)) return {};
  std::int64_t size = 0;
  if (source.node_file_size(size).kind != read_result::ok) size = 0;
  // The division drops a partial last node: with 1424-byte nodes, 4972 bytes count as 3. A size
  // that cannot be read counts as 0 nodes.
  std::string why = outside_node_file(r, size / static_cast<std::int64_t>(NODE_SIZE), tree_file_path(dir, NODE_FILE));
  return failed(status_kind::usage, "option --root: node " + std::to_string(root) + " " + why);
}

std::string json_error(const char* kind, std::string_view message) {
  std::string out;
  // The writer appends straight to out, so the line feed must wait until both objects are closed.
  json_writer j(out);
  j.begin_object().field("version", JSON_FORMAT_VERSION).key("error").begin_object().field("kind", kind);
  // A message can hold a roll number's bytes; every one is kept.
  j.key("message").bytes(message).end_object().end_object();
  out += '\n';
  return out;
}
