// The dump text: a banner per node reached and a line per key, in walk
// order, with damage reported on the error stream where it is met.
#ifndef DUMP_TEXT_H_
#define DUMP_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "btree_file.h"
#include "damage.h"
#include "output_sink.h"

inline constexpr std::string_view BANNER = "newnode\n\n\n";
inline constexpr std::string_view KEY_LINE_START = "roll number : ";
inline constexpr std::string_view KEY_LINE_END = " \n";

struct walk_outcome;

// Exit statuses shared by the tools.
inline constexpr int EXIT_SOUND = 0;
inline constexpr int EXIT_DAMAGED = 1;
inline constexpr int EXIT_FAILED = 2;

// Writes messages to the error stream as "PROGRAM: TEXT", after flushing
// the output so that a terminal shows each one where it belongs.
class reporter {
 public:
  reporter(const char* program, output_sink& out, output_sink& err)
      : program_(program), out_(out), err_(err) {}
  void message(const std::string& text);
  // The message for output that could not be written, when it failed.
  void output_failure();
  output_sink& out() { return out_; }
  // False once the output has failed or either stream is past its budget:
  // the walk should end.
  bool good() const { return out_.good() && err_.status() != output_sink::over_budget; }

 private:
  const char* program_;
  output_sink& out_;
  output_sink& err_;
};

// Counts damage and reports each one.
struct damage_log {
  explicit damage_log(reporter& r) : report(r) {}
  bool on_damage(const damage& d) {
    ++count;
    report.message(describe(d));
    return report.good();
  }
  reporter& report;
  std::uint64_t count = 0;
};

// Appends one node's banner and key lines.
void print_node_text(output_sink& out, const btree_node& node);

// Reads the header (unless `root` is given), walks from the root and prints
// the dump text. Returns the exit status: EXIT_SOUND, EXIT_DAMAGED, or
// EXIT_FAILED when the run could not start or its output failed.
int run_dump(reporter& report, std::optional<std::int32_t> root = std::nullopt);

// The header's root, or an error message written through `report`.
std::optional<std::int32_t> read_root(reporter& report);

// The exit status for a walk's outcome and damage count; reports a failed
// read or output.
int finish_run(reporter& report, const walk_outcome& outcome,
               std::uint64_t damage_count);

#endif  // DUMP_TEXT_H_
