// mktree: writes btree.bin and stu.bin holding a generated tree, a chain,
// or the tree that inserting (and deleting) a user's own keys gives. It
// never replaces existing tree files unless told to (--force), and where it
// does not finish it leaves the old files or none.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "ascending_generator.h"
#include "cleanup_on_signal.h"
#include "count_text.h"
#include "escape.h"
#include "fatal_error.h"
#include "generator.h"
#include "key_lines.h"
#include "mktree_options.h"
#include "progress.h"
#include "tree_destination.h"
#include "trace.h"

namespace {

int usage_error(const std::string& why) {
  std::fprintf(stderr, "mktree: %s\ntry 'mktree --help'\n", terminal_safe(why).c_str());
  return 2;
}

// The bad lines of --keys and --ops named at most, then counted: enough
// to fix a file in one go, few enough to read.
constexpr std::size_t MAX_BAD_LINES = 20;

// A failure of any kind ends the run with status 2 and its message, a
// line each.
int exit_status(const run_status& s) {
  if (s.ok()) return 0;
  // Paths and keys from the key file may hold any byte.
  for (std::size_t at = 0; at <= s.message.size();) {
    std::size_t end = std::min(s.message.find('\n', at), s.message.size());
    std::fprintf(stderr, "mktree: %s\n", terminal_safe(s.message.substr(at, end - at)).c_str());
    at = end + 1;
  }
  return 2;
}

std::string summary(const tree_counts& counts) {
  std::string out = "nodes: " + std::to_string(counts.nodes) + "\nkeys: " + std::to_string(counts.keys) +
                    "\nlevels: " + std::to_string(counts.depth) + "\n";
  for (std::size_t i = 0; i < counts.nodes_per_level.size(); ++i) {
    out += "level " + std::to_string(i) + ": " + count_of(counts.nodes_per_level[i], "node", "nodes") + ", " +
           count_of(counts.keys_per_level[i], "key", "keys") + "\n";
  }
  return out;
}

// Standard output written out: the summary (and the trace) is part of the
// run, so where it cannot be written nothing is put in place.
bool flushed(std::string& error) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  error = std::string("cannot write standard output: ") + std::strerror(errno);
  return false;
}

run_status run(const mktree_options& o) {
  tree_destination destination(o.dir, o.force,
                               [](const std::string& what) { std::fprintf(stderr, "mktree: %s\n", what.c_str()); });
  write_target& target = destination.target();
  std::string error;
  if (!destination.free(error)) return failed(status_kind::usage, error, o.dir);

  // A line on the terminal while a large tree is built and written.
  build_progress progress;
  std::unique_ptr<progress_line> line;
  if (!o.quiet && progress_wanted(o.progress)) {
    target.progress = &progress;
    std::uint64_t planned = o.plan.nodes;
    try {
      signals_held held;  // its thread leaves the signals to this one
      line = std::make_unique<progress_line>(
          2,
          [&progress, planned] {
            if (progress.writing.load(std::memory_order_acquire)) {
              return progress_state{progress.written.load(std::memory_order_relaxed),
                                    progress.to_write.load(std::memory_order_relaxed), "written", "the node file"};
            }
            return progress_state{progress.built.load(std::memory_order_relaxed), planned, "built", "the tree"};
          },
          progress_delay_ms());
      progress.phase_ends = [&line] { line->draw_now(); };
    } catch (const std::system_error&) {
      // No thread for the line: the run goes on without it.
      target.progress = nullptr;
    }
  }
  auto stop_line = [&line] {
    if (line) line->stop();
  };

  tree_counts counts;
  std::string heading;  // --ops: the operations run, before the counts
  // --trace --json keeps standard output to JSON Lines: the counts go to
  // standard error there.
  std::FILE* counts_to = o.trace && o.json ? stderr : stdout;
  target.before_commit = [&](std::string& why) {
    stop_line();
    if (!o.quiet) {
      std::fputs(heading.c_str(), counts_to);
      std::fputs(summary(counts).c_str(), counts_to);
    }
    return flushed(why);
  };
  bool ok;
  if (o.chain) {
    counts.nodes = counts.keys = *o.chain;
    target.before_commit = [&](std::string& why) {
      stop_line();
      if (o.quiet) return flushed(why);
      std::printf("nodes: %llu\nkeys: %llu\nlevels: %llu\n", static_cast<unsigned long long>(*o.chain),
                  static_cast<unsigned long long>(*o.chain), static_cast<unsigned long long>(*o.chain));
      return flushed(why);
    };
    ok = destination.write([&](const write_target& t, std::string& e) { return write_chain(t, *o.chain, e); }, error);
  } else if (o.key_file) {
    std::string source = *o.key_file == "-" ? std::string("standard input") : *o.key_file;
    std::vector<std::string> lines;
    if (run_status read = read_key_lines(*o.key_file, lines); !read.ok()) return read;
    std::unique_ptr<trace_printer> trace;
    if (o.trace) trace = std::make_unique<trace_printer>(stdout, o.json);
    key_run run;
    run.order = o.order;
    run.operations = o.operations;
    run.skip_duplicates = o.skip_duplicates;
    run.skip_missing = o.skip_missing;
    run.trace = trace.get();
    run.progress = target.progress;
    run.max_bad_lines = MAX_BAD_LINES;
    tree_image tree;
    std::vector<std::int32_t> numbers;
    key_run_counts done;
    std::vector<std::string> bad;
    if (!run_key_lines(lines, run, tree, numbers, done, bad)) {
      stop_line();
      std::fflush(stdout);  // the trace up to the first bad line
      run_status refused = failed(status_kind::usage, "", *o.key_file);
      for (const std::string& why : bad) {
        if (!refused.message.empty()) refused.message += '\n';
        refused.message.append(source).append(": ").append(why);
      }
      return refused;
    }
    lines = {};
    if (trace) trace->written(numbers, tree.root == NO_NODE ? NO_NODE : numbers[static_cast<std::size_t>(tree.root)]);
    if (o.operations) {
      heading = "operations: " + std::to_string(done.inserts + done.deletes + done.skipped) + " (" +
                count_of(done.inserts, "insert", "inserts") + ", " + count_of(done.deletes, "delete", "deletes") +
                ", " + std::to_string(done.skipped) + " skipped)\n";
    }
    counts = count_tree(tree);
    ok = destination.write([&](const write_target& t, std::string& e) { return write_tree(t, tree, e); }, error);
  } else if (o.plan.ascending) {
    ok = destination.write(
        [&](const write_target& t, std::string& e) { return write_ascending_tree(t, o.plan, counts, e); }, error);
  } else {
    ok = destination.write(
        [&](const write_target& t, std::string& e) { return write_generated_tree(t, o.plan, counts, e); }, error);
  }
  stop_line();
  if (!ok) return failed(status_kind::cannot_write, error, o.dir);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  mktree_options o = parse_mktree_options(argc, argv);
  switch (o.kind) {
    case mktree_options::usage_error: return usage_error(o.error);
    case mktree_options::help: std::fputs(MKTREE_USAGE, stdout); return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
    case mktree_options::version:
      std::printf("mktree %s\n", BTREE_VERSION);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
    case mktree_options::run: break;
  }
  install_cleanup_on_signal();
  install_fatal_handler("mktree");
  set_fatal_reply([](const char*) { remove_made_before_exit(); });
  run_status done;
  try {
    done = run(o);
  } catch (const too_many_nodes& e) {
    done = failed(status_kind::usage, e.what());
  } catch (const std::bad_alloc&) {
    done = failed(status_kind::out_of_memory,
                  "out of memory: the tree does not fit in the memory this process may use; nothing written");
  } catch (const std::system_error&) {
    done = failed(status_kind::out_of_memory, fatal_message(std::current_exception()) + "; nothing written");
  }
  return exit_status(done);
}
