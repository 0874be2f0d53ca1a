// How a run reports: exit statuses, messages on the error stream placed
// after the output they follow, and the status a finished walk gives.
#ifndef REPORT_H_
#define REPORT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "damage.h"
#include "output_sink.h"
#include "status.h"
#include "tree_source.h"
#include "walk.h"

// Exit statuses shared by the tools.
inline constexpr int EXIT_SOUND = 0;
inline constexpr int EXIT_DAMAGED = 1;
inline constexpr int EXIT_FAILED = 2;

// Writes messages to the error stream as "PROGRAM: TEXT", after flushing
// the output so that a terminal shows each one where it belongs. Each
// message reaches `err` in one write: a stream shared with a progress line
// keeps it whole.
class reporter {
 public:
  reporter(const char* program, output_sink& out, output_sink& err)
      : program_(program), out_(out), err_(err) {}
  // A reporter whose output feeds a later stage (diff's keys into its
  // merge): `shown`, the output that stage writes, is flushed too before
  // each message.
  reporter(const char* program, output_sink& out, output_sink& err, output_sink& shown)
      : program_(program), out_(out), err_(err), shown_(&shown) {}
  // A reporter for a part of a walk: output and messages both go, call by
  // call, into `record` (see replay()).
  reporter(const char* program, output_sink& recording, recorded_output& record)
      : program_(program), out_(recording), err_(recording), record_(&record) {}
  // The run's reason to fail, written: fail() with its kind, message()
  // for a wrong command line or what it names (usage).
  void fail(const run_status& why);
  void message(const std::string& text) { fail(failed(status_kind::usage, text)); }
  // A message about damage met: written while the run's budget of them
  // lasts (btree-inspect: --max-problems, as check lists its problems),
  // then only counted, so that a file damaged everywhere cannot fill the
  // error stream. The damage counts and the status stay exact.
  void damage_message(const std::string& text);
  void set_damage_budget(std::uint64_t n) { damage_budget_ = n; }
  std::uint64_t damage_budget() const { return damage_budget_; }
  // Damage messages counted but not written.
  std::uint64_t damage_unlisted() const { return unlisted_; }
  void add_unlisted(std::uint64_t n) { unlisted_ += n; }
  // A message that is not the run's reason to fail (last_message()).
  void note(const std::string& text);
  // The message for output that could not be written, when it failed.
  void output_failure();
  output_sink& out() { return out_; }
  output_sink& err() { return err_; }
  const char* program() const { return program_; }
  // The directory of the tree the run reads ("" for the working
  // directory): messages name its files with it.
  void set_tree_dir(const std::string& dir) {
    tree_dir_ = dir;
    node_file_ = tree_file_path(dir, NODE_FILE);
  }
  const std::string& tree_dir() const { return tree_dir_; }
  std::string tree_file(const char* name) const { return tree_file_path(tree_dir_, name); }
  const std::string& node_file() const { return node_file_; }
  // False once the output has failed or either stream is past its budget:
  // the walk should end.
  bool good() const {
    return out_.good() && err_.status() != output_sink::over_budget && !(record_ && record_->full());
  }
  // go_on while good(), else output_failed.
  walk_step step() const { return good() ? walk_step::go_on : walk_step::output_failed; }
  // The run's latest failure (ok before any): a run that fails ends with
  // the one that says why, which a JSON caller then gets on standard
  // output too.
  const run_status& failure() const { return failure_; }

 private:
  void write(const std::string& text);

  run_status failure_;
  std::uint64_t damage_budget_ = UINT64_MAX;  // unlimited unless set
  std::uint64_t unlisted_ = 0;
  std::string tree_dir_, node_file_ = NODE_FILE;
  const char* program_;
  output_sink& out_;
  output_sink& err_;
  output_sink* shown_ = nullptr;
  recorded_output* record_ = nullptr;
};

// Gives `to` what a part's reporter recorded, call by call; false where the
// output failed on the way (the walk then ends there, as it would have).
bool replay(const recorded_output& record, reporter& to);

// Counts damage and reports each one.
struct damage_log {
  explicit damage_log(reporter& r) : report(r) {}
  walk_step on_damage(const damage& d) {
    ++count;
    report.damage_message(describe(d, report.node_file()));
    return report.step();
  }
  reporter& report;
  std::uint64_t count = 0;
};

// The header's root into `root`, or why it cannot be read (the header
// named as `header_file`).
run_status read_root(tree_source& source, const std::string& header_file, std::int32_t& root);

// False, with the message written, where a tree file in `dir` is there but
// is not a regular file: a device or FIFO is refused before any read.
bool tree_files_readable(reporter& report, const tree_dir& dir);

// The exit status for a walk's outcome and damage count; reports a failed
// read or output.
int finish_run(reporter& report, const walk_outcome& outcome, std::uint64_t damage_count);

// Output failed or not: the status and message for a run that wrote
// everything it had (EXIT_FAILED with the message where the output failed).
int finish_output(reporter& report, int status);

// For a tool's main: a reader that goes away ends the run at once, as for
// any filter, even where the caller blocked or ignored SIGPIPE; a pipe on
// standard output is enlarged to the output buffer.
void start_tool_process();
// Ends as a filter does where the reader went away, else returns `status`.
int end_tool_process(const output_sink& out, int status);

#endif  // REPORT_H_
