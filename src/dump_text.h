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

// The visitor that prints the dump text, as any walk drives it (one thread
// here, in parts for btree-inspect).
struct text_printer {
  explicit text_printer(reporter& r) : log(r), out(r.out()) {}
  text_printer fork(reporter& r) const { return text_printer(r); }
  void absorb(text_printer&& later) { log.count += later.log.count; }
  walk_step on_node(const btree_node& node, const node_place&) {
    print_node_text(out, node);
    return out.good() ? walk_step::go_on : walk_step::output_failed;
  }
  walk_step on_damage(const damage& d) { return log.on_damage(d); }
  damage_log log;
  output_sink& out;
};

// Reads the header (unless `root` is given), walks from the root on this
// one thread and prints the dump text. Returns the exit status:
// EXIT_SOUND, EXIT_DAMAGED, or EXIT_FAILED when the run could not start or
// its output failed.
int run_dump(reporter& report, tree_source& source, std::optional<std::int32_t> root = std::nullopt);

#endif  // DUMP_TEXT_H_
