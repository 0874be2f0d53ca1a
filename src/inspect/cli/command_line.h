// btree-inspect's command line: the command table, the options each
// command takes, their parsing and the help generated from the table.
#ifndef INSPECT_COMMAND_LINE_H_
#define INSPECT_COMMAND_LINE_H_

#include <string>

#include "command_options.h"

struct command_context;

// The options, one bit each, so that a command lists the ones it takes.
enum option_bit : unsigned {
  OPT_ROOT = 1u << 0,
  OPT_JSON = 1u << 1,
  OPT_ORDER = 1u << 2,
  OPT_MAX_PROBLEMS = 1u << 3,
  OPT_MAX_NODES = 1u << 4,
  OPT_MIN_KEYS = 1u << 5,
  OPT_DEPTH = 1u << 6,
  OPT_AROUND = 1u << 7,
  OPT_FIND = 1u << 8,
  OPT_ALL = 1u << 9,
  OPT_HEX = 1u << 10,
  OPT_KEYS_ONLY = 1u << 11,
  OPT_JOBS = 1u << 12,
  OPT_NO_PROGRESS = 1u << 13,
  OPT_DIR = 1u << 14,
  OPT_HELP = 1u << 15,
  OPT_VERSION = 1u << 16,
  OPT_QUIET = 1u << 17,
  OPT_COLOR = 1u << 18,
  OPT_UNREACHED = 1u << 19,
  OPT_FORCE = 1u << 20,
  OPT_OUTPUT = 1u << 21,
  OPT_DIFF = 1u << 22,
  OPT_MEMORY = 1u << 23,
  // bisect's
  OPT_OPS = 1u << 24,
  OPT_LINEAR = 1u << 25,
  OPT_KEEP = 1u << 26,
  OPT_TIMEOUT = 1u << 27,
  // grade's, from the top down (--ops is bisect's too).
  OPT_REF = 1u << 31,
  OPT_KEY_FILE = 1u << 29,
  OPT_CSV = 1u << 28,
};

// Every command takes these.
inline constexpr unsigned COMMON_OPTIONS = OPT_DIR | OPT_JOBS | OPT_NO_PROGRESS | OPT_COLOR | OPT_HELP;

struct command_entry {  // NOLINT(clang-analyzer-optin.performance.Padding): read as a table
  const char* name;
  int (*run)(command_context&);
  unsigned options;   // the option bits it takes besides COMMON_OPTIONS
  const char* args;   // its arguments as the synopsis shows them ("" for none)
  int min_args, max_args;
  const char* help;   // one line
  bool progress = false;  // a long run shows a progress line on a terminal
  // Where set, the line shows only for the runs it holds long (find --all).
  bool (*progress_when)(const command_options&) = nullptr;
  // It plans the phases of its line (plan_progress) before it reads a node.
  bool phased = false;
};

// The table, in the order --help lists it.
const command_entry* command_table(std::size_t& count);

// What the command line asks for.
struct parsed_command_line {
  enum kind_t { run, help, version, usage_error } kind = run;
  // For run, help about one command, and a usage_error where the command
  // was recognised (its help is where the hint points).
  const command_entry* command = nullptr;
  command_options options;
  std::string dir;            // -C, empty for the working directory
  std::string error;  // for usage_error: one line, what is wrong
  bool jobs_given = false;
};

// A usage_error also sets options.json where --json is on the line, so
// that the caller still answers in JSON.
parsed_command_line parse_command_line(int argc, char** argv);

// The line after a usage error: "try 'btree-inspect help find'" where the
// command was recognised, "try 'btree-inspect --help'" where not.
std::string usage_hint(const parsed_command_line& line);

// The synopsis of every command, or of one.
std::string help_text(const command_entry* command);

// "btree-inspect 1.0.0\n", the version from the build.
std::string version_text();

// The CPUs this process may run on, at most 16: the default for -j.
unsigned default_jobs();

#endif  // INSPECT_COMMAND_LINE_H_
