// The dump text: a banner per node reached and a line per key, in walk
// order, with damage reported on the error stream where it is met.
#ifndef DUMP_TEXT_H_
#define DUMP_TEXT_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "btree_file.h"
#include "output_sink.h"
#include "report.h"
#include "tree_source.h"

inline constexpr std::string_view BANNER = "newnode\n\n\n";
inline constexpr std::string_view KEY_LINE_START = "roll number : ";
inline constexpr std::string_view KEY_LINE_END = " \n";

// Appends one node's banner and key lines.
void print_node_text(output_sink& out, const btree_node& node);

// Reads the header (unless `root` is given), walks from the root (on `jobs`
// threads) and prints the dump text. Returns the exit status: EXIT_SOUND, EXIT_DAMAGED, or
// EXIT_FAILED when the run could not start or its output failed.
int run_dump(reporter& report, tree_source& source, std::optional<std::int32_t> root = std::nullopt,
             unsigned jobs = 1);

#endif  // DUMP_TEXT_H_
