// btree-inspect: dump, check, statistics, search, pictures and comparison
// of the tree in btree.bin and stu.bin.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "cleanup_on_signal.h"
#include "command_line.h"
#include "counting_source.h"
#include "error_stream.h"
#include "fatal_error.h"
#include "progress.h"
#include "run_failure.h"
#include "terminal_style.h"
#include "count_text.h"
#include "command_start.h"
#include "command_context.h"

#include <unistd.h>

namespace {

const char PROGRAM[] = "btree-inspect";

// Under --json, where a thread of the walk runs out: standard output, and
// the error object for the usual case made while memory was there.
const output_sink* fatal_out = nullptr;
std::string out_of_memory_json;

// What a thread that ran out leaves: nothing made, and under --json the
// error object a script reads, where standard output has had nothing
// yet (left out where even it cannot be made).
void on_fatal(const char* what) {
  remove_made_before_exit();
  if (!fatal_out || !fatal_out->good() || fatal_out->taken() != 0 || fatal_out->fd() < 0) return;
  try {
    std::string made;
    const std::string* line = &out_of_memory_json;
    if (std::strcmp(what, "out of memory") != 0) {
      made = json_error(status_kind_name(status_kind::out_of_memory), what);
      line = &made;
    }
    (void)!::write(fatal_out->fd(), line->data(), line->size());
  } catch (...) {
  }
}

// The tree in `path` ("" for the working directory), read through held
// descriptors. Nothing reads ahead: the commands that read much walk in
// parts on their threads, and reading ahead of a one-thread walk cost
// more CPU than it saved where the file is in memory.
// Messages about another tree (`other`) name its directory first.
opened_tree open_files(const std::string& path, bool other) {
  tree_dir dir = CURRENT_DIR;
  if (!path.empty() && !open_tree_dir(path.c_str(), dir)) {
    return {nullptr, failed(status_kind::cannot_open, "cannot open directory " + path + ": " + std::strerror(errno), path)};
  }
  auto held = std::make_unique<held_source>(dir);
  // The descriptors of the files are what the run keeps.
  if (dir.fd != CURRENT_DIR.fd) ::close(dir.fd);
  // A device or FIFO never ends (or never begins): refused before any read.
  const char* name = nullptr;
  read_result refused = held->refused(name);
  if (refused.kind != read_result::ok) {
    run_status why = read_failure(name, refused);
    if (other) why.message = path + ": " + why.message;
    return {nullptr, why};
  }
  return {std::move(held), {}};
}

// The tree in `path` with --root, where the command takes one (`root`),
// a node of it: one outside is a wrong argument, as `node 99` is, not damage.
opened_tree open_tree(const std::string& path, bool other, std::optional<std::int32_t> root) {
  opened_tree opened = open_files(path, other);
  if (opened.source && root) {
    if (run_status why = check_root_option(*opened.source, *root, path); !why.ok()) return {nullptr, why};
  }
  return opened;
}

std::uint64_t nodes_in(tree_source& source) {
  std::int64_t size = 0;
  if (source.node_file_size(size).kind != read_result::ok) size = 0;
  return static_cast<std::uint64_t>(size) / NODE_SIZE;
}

// Under --json, a run that fails before it writes anything still gives a
// script one object to read, its kind the failure's.
int answer(reporter& report, output_sink& out, bool json, int status) {
  if (json && status == EXIT_FAILED && out.good() && out.taken() == 0) {
    const run_status& why = report.failure();
    // A run that failed without saying why is refused as a command line is.
    out.append(json_error(status_kind_name(why.ok() ? status_kind::usage : why.kind), why.message));
    out.flush();
  }
  // A run a signal stopped, its files removed, ends by that signal: the
  // status its caller looks for.
  if (const run_status& why = report.failure(); status == EXIT_FAILED && why.signal > 0) {
    out.flush();
    report.err().flush();
    std::signal(why.signal, SIG_DFL);
    std::raise(why.signal);
  }
  return end_tool_process(out, status);
}

// Another tree's directory, taken from -C's as git takes paths, opened as
// this one is: --root checked in it, its reads counted where the progress
// line counts (`count`).
struct other_opener {
  const command_options& options;
  bool root_checked;
  run_progress* count;
  opened_tree operator()(const std::string& given) const {
    opened_tree other = open_tree(path_from_dir(options, given), true, root_checked ? options.root : std::nullopt);
    if (!other.source) return other;
    if (count) {
      // The line counts both trees' nodes, as a share of both files.
      count->add_other_file_nodes(nodes_in(*other.source));
      other.source = std::make_unique<counting_source>(std::move(other.source), &count->counter());
    }
    return other;
  }
};

// Colour and layout for a person where standard output is a terminal.
terminal_style style_of(const command_options& options, bool json) {
  terminal_style style;
  style.colour = !json && !options.quiet &&
                 colour_wanted(options.colour, ::isatty(1) == 1, std::getenv("NO_COLOR"), std::getenv("TERM"));
  style.terminal = !json && ::isatty(1) == 1;
  return style;
}

// The damage messages the budget left out, counted on one line.
void note_unlisted(reporter& report, const command_options& options) {
  if (std::uint64_t unlisted = report.damage_unlisted(); unlisted > 0) {
    report.note("... " + count_of(unlisted, "more damage message", "more damage messages") +
                " not listed (--max-problems=" + std::to_string(options.max_problems) + ")");
  }
}

// Whether the command of `line`, with its options, has a progress line.
bool shows_progress(const parsed_command_line& line) {
  return line.command->progress && (!line.command->progress_when || line.command->progress_when(line.options));
}

// The command of `line`, its tree opened, with the progress line where
// wanted.
int run_command(parsed_command_line& line, reporter& report, output_sink& out, error_stream& errors, bool json) {
  command_options& options = line.options;
  bool quiet = options.quiet;
  report.set_damage_budget(options.max_problems);
  bool root_checked = options.root && (line.command->options & OPT_ROOT);
  opened_tree opened = open_tree(line.dir, false, root_checked ? options.root : std::nullopt);
  if (!opened.source) {
    report.fail(opened.why);
    return answer(report, out, json, EXIT_FAILED);
  }
  std::unique_ptr<tree_source> source = std::move(opened.source);
  report.set_tree_dir(line.dir);
  run_progress count;
  std::unique_ptr<progress_line> progress;
  if (shows_progress(line) && progress_wanted(options.progress)) {
    // Reads are counted only for the line: a counter every thread bumps
    // costs where nobody looks at it.
    count.set_file_nodes(nodes_in(*source));
    // Nothing is drawn of a run whose phases are yet to be planned.
    if (line.command->phased) count.await_plan();
    source = std::make_unique<counting_source>(std::move(source), &count.counter());
    try {
      signals_held held;  // its thread leaves the signals to this one, as mktree's does
      progress = std::make_unique<progress_line>(2, [&count] { return count.state(); }, progress_delay_ms());
    } catch (const std::system_error&) {
      // No thread for the line: the run goes on without it.
    }
  }
  if (progress) {
    count.set_draw([&progress] { progress->draw_now(); });
    errors.share_with(progress.get());
    // Output on the same terminal ends the line for good (-q has none).
    if (!quiet && ::isatty(1) == 1) out.set_before_first_write([&progress] { progress->stop(); });
  }
  other_opener open_other{options, root_checked, progress ? &count : nullptr};
  command_context context{report, *source, options, open_other, style_of(options, json)};
  context.error_terminal = ::isatty(2) == 1;
  if (progress) context.progress = &count;
  int status = line.command->run(context);
  if (progress) {
    // A run that went to its end stands at 100%; one that failed where it was.
    if (status != EXIT_FAILED) count.finish();
    progress->stop();
    errors.share_with(nullptr);
    out.set_before_first_write(nullptr);  // the line outlives nothing that writes
  }
  note_unlisted(report, options);
  return answer(report, out, json, status);
}

}  // namespace

int main(int argc, char** argv) {
  install_fatal_handler(PROGRAM);
  start_tool_process();
  // recover and html -o remove what they made where a signal ends them.
  install_cleanup_on_signal();
  set_fatal_reply(on_fatal);
  parsed_command_line line = parse_command_line(argc, argv);
  command_options& options = line.options;
  // -q: standard output goes nowhere, for every command alike; messages stay.
  bool quiet = line.kind == parsed_command_line::run && options.quiet;
  output_sink out(quiet ? output_sink::DISCARD : 1);
  // Standard error, shared with the progress line where one shows.
  error_stream errors(2);
  output_sink& err = errors.sink();
  reporter report(PROGRAM, out, err);
  switch (line.kind) {
    case parsed_command_line::usage_error:
      report.message(line.error);
      err.append(usage_hint(line) + "\n");
      err.flush();
      return answer(report, out, options.json && !options.quiet, EXIT_FAILED);
    case parsed_command_line::help:
      out.append(help_text(line.command));
      return end_tool_process(out, finish_output(report, EXIT_SOUND));
    case parsed_command_line::version:
      out.append(version_text());
      return end_tool_process(out, finish_output(report, EXIT_SOUND));
    case parsed_command_line::run: break;
  }
  bool json = options.json && !quiet;
  if (json) {
    out_of_memory_json = json_error(status_kind_name(status_kind::out_of_memory), "out of memory");
    fatal_out = &out;
  }
  try {
    return run_command(line, report, out, errors, json);
  } catch (...) {
    // Out of memory or of threads: one line, status 2, as any failure.
    std::string why = fatal_message(std::current_exception());
    if (why.empty()) throw;
    if (!claim_fatal()) {
      for (;;) ::pause();
    }
    errors.share_with(nullptr);
    out.set_before_first_write(nullptr);
    report.fail(failed(status_kind::out_of_memory, why));
    return answer(report, out, json, EXIT_FAILED);
  }
}
