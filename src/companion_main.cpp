// btree-inspect: check, statistics, a Graphviz picture and JSON of the tree
// in btree.bin and stu.bin.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"

namespace {

const char PROGRAM[] = "btree-inspect";

const char USAGE[] =
    "usage: btree-inspect [-C DIR] COMMAND [OPTIONS]\n"
    "\n"
    "Reads the tree in btree.bin (header) and stu.bin (nodes) in the current\n"
    "directory, or in DIR with -C.\n"
    "\n"
    "Commands:\n"
    "  dump            the text of trav, byte for byte\n"
    "  dump --json     JSON Lines: one object per node reached, in the same order\n"
    "  check           every problem of the tree, one line each, then a summary\n"
    "  stats           the tree's shape as 'Label: value' lines (--json: one object)\n"
    "  dot             the tree as a Graphviz graph (btree-inspect dot | dot -Tsvg)\n"
    "\n"
    "Options:\n"
    "  -C DIR               work in DIR\n"
    "  --root N             start at node N instead of the header's root (every command)\n"
    "  --json               JSON output (dump, stats)\n"
    "  --order=bytes        check: keys ascend byte-wise, as strcmp\n"
    "  --order=numeric      check: keys ascend as unsigned decimal numbers\n"
    "  --max-problems N     check: list at most N problems (default 100); the count stays exact\n"
    "  --max-nodes N        dot: draw at most N nodes (default 500)\n"
    "  -h, --help           this text\n"
    "  --version            the version\n"
    "\n"
    "Exit status: 0 the tree is sound, 1 it is damaged (check: any problem found),\n"
    "2 the run could not start or its output could not be written.\n";

// Returns the exit status, so that main can report and leave in one statement.
int usage_error(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n%s", PROGRAM, why.c_str(), USAGE);
  return EXIT_FAILED;
}

// Accepts a whole decimal number within min to max and writes out only on success. Leading spaces
// and a sign pass, as strtoll takes them; "12x" and an empty text do not.
bool parse_int(const char* text, long long min, long long max, long long& out) {
  char* end = nullptr;
  // strtoll reports overflow through errno and never clears it, so an old error would make a good
  // number fail.
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

enum command_t { DUMP, CHECK, STATS, DOT };

}  // namespace

int main(int argc, char** argv) {
  // Values from 256 up cannot collide with the character codes that getopt_long returns for short
  // options and errors.
  enum { OPT_VERSION = 256, OPT_ROOT, OPT_JSON, OPT_ORDER, OPT_MAX_PROBLEMS, OPT_MAX_NODES };
  static const option GLOBAL_OPTIONS[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, OPT_VERSION},
      {nullptr, 0, nullptr, 0},
  };
  static const option COMMAND_OPTIONS[] = {
      {"root", required_argument, nullptr, OPT_ROOT},
      {"json", no_argument, nullptr, OPT_JSON},
      {"order", required_argument, nullptr, OPT_ORDER},
      {"max-problems", required_argument, nullptr, OPT_MAX_PROBLEMS},
      {"max-nodes", required_argument, nullptr, OPT_MAX_NODES},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  // Keeps getopt_long from printing its own messages; usage_error writes them instead.
  opterr = 0;
  const char* dir = nullptr;
  int c;
  // '+': stop at the command; its options are parsed next.
  while ((c = getopt_long(argc, argv, "+C:h", GLOBAL_OPTIONS, nullptr)) != -1) {
    switch (c) {
      // Only remembered here: the change of directory waits until the whole command line has
      // proved valid.
      case 'C': dir = optarg; break;
      case 'h': std::fputs(USAGE, stdout); return 0;
      case OPT_VERSION: std::printf("%s 1.0.0\n", PROGRAM); return 0;
      default: return usage_error(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (optind == argc) return usage_error("no command");
  std::string name = argv[optind];
  command_t command;
  if (name == "dump") command = DUMP;
  else if (name == "check") command = CHECK;
  else if (name == "stats") command = STATS;
  else if (name == "dot") command = DOT;
  else return usage_error("unknown command " + name);

  command_options options;
  // The command's name takes the place of the program name, which getopt_long skips. For
  // "btree-inspect -C d check --order=bytes", argc is 5 and optind 3, so two arguments remain.
  int sub_argc = argc - optind;
  char** sub_argv = argv + optind;
  // The index still counts from the full argv; the second scan has to begin just after the
  // command's name.
  optind = 1;
  while ((c = getopt_long(sub_argc, sub_argv, "h", COMMAND_OPTIONS, nullptr)) != -1) {
    long long v;
    switch (c) {
      case OPT_ROOT:
        // The range test comes before the narrowing cast, so no value is cut to a different node.
        // Negative numbers pass here.
        if (!parse_int(optarg, INT32_MIN, INT32_MAX, v)) return usage_error("bad --root " + std::string(optarg));
        options.root = static_cast<std::int32_t>(v);
        break;
      case OPT_JSON:
        // An option the command would not use is refused, not ignored, here and in the cases
        // below.
        if (command != DUMP && command != STATS) return usage_error("--json is for dump and stats");
        options.json = true;
        break;
      case OPT_ORDER:
        if (command != CHECK) return usage_error("--order is for check");
        if (std::strcmp(optarg, "bytes") == 0) options.order = key_order::bytes;
        else if (std::strcmp(optarg, "numeric") == 0) options.order = key_order::numeric;
        else return usage_error("bad --order " + std::string(optarg));
        break;
      case OPT_MAX_PROBLEMS:
        if (command != CHECK) return usage_error("--max-problems is for check");
        // 0 is allowed and leaves just the count of problems; --max-nodes below needs at least 1.
        if (!parse_int(optarg, 0, INT64_MAX, v)) return usage_error("bad --max-problems " + std::string(optarg));
        options.max_problems = static_cast<std::uint64_t>(v);
        break;
      case OPT_MAX_NODES:
        if (command != DOT) return usage_error("--max-nodes is for dot");
        if (!parse_int(optarg, 1, INT64_MAX, v)) return usage_error("bad --max-nodes " + std::string(optarg));
        options.max_nodes = static_cast<std::uint64_t>(v);
        break;
      case 'h': std::fputs(USAGE, stdout); return 0;
      default: return usage_error(std::string("unknown option ") + sub_argv[optind - 1]);
    }
  }
  // Whatever the scan left over is neither an option nor an option's value, and no command takes
  // such arguments.
  if (optind != sub_argc) return usage_error(std::string("unexpected argument ") + sub_argv[optind]);

  // Must come before any command runs, since the tree files are named relative to the working
  // directory.
  if (dir && ::chdir(dir) != 0) {
    std::fprintf(stderr, "%s: cannot change to %s: %s\n", PROGRAM, dir, std::strerror(errno));
    return EXIT_FAILED;
  }
  // An ignored SIGPIPE is inherited from the parent process; the default action is put back so
  // that the raise at the end really ends the run.
  std::signal(SIGPIPE, SIG_DFL);
  enlarge_pipe(1);
  output_sink out(1);
  output_sink err(2, SIZE_MAX, output_sink::SMALL_BUFFER_SIZE);
  reporter report(PROGRAM, out, err);
  int status = EXIT_FAILED;
  switch (command) {
    // The text dump takes nothing from the options but the root.
    case DUMP: status = options.json ? run_dump_json(report, options) : run_dump(report, options.root); break;
    case CHECK: status = run_check(report, options); break;
    case STATS: status = run_stats(report, options); break;
    case DOT: status = run_dot(report, options); break;
  }
  // With the default action set above, this ends the process by the signal, so the caller sees
  // what it would after a plain write to a closed pipe, and the status below is not returned.
  if (out.status() == output_sink::reader_gone) std::raise(SIGPIPE);
  return status;
}
