/*
 * Turns argv into a parsed_command_line and writes the help, both from two static tables: COMMANDS
 * holds a mask of the option bits a command takes, and OPTIONS holds how each option is spelled
 * and whether it takes a value. Parsing makes one pass over the arguments, applying options as
 * they come and collecting the other words. The command is looked up after that pass, which is why
 * an option may stand before it and why a wrong value is reported ahead of an unknown command. The
 * mask and the argument counts are checked last. Errors travel as text: an empty string from the
 * inner steps means success, and a message ends in a usage_error.
 */
#include "command_line.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string_view>

#include "commands.h"
#include "suggest.h"

#ifndef BTREE_VERSION
#error "BTREE_VERSION comes from the build (project VERSION)"
#endif

namespace {

// find reads a path alone, but the whole tree with --all.
bool finds_all(const command_options& o) { return o.all; }

// The columns follow command_entry: name, function, option mask, synopsis, least and most
// arguments, help, then progress, progress_when and phased, which are false, null and false where
// a row stops short. An option left out of a row's mask is refused for that command and missing
// from its help. The null function of the last row is how the parser, the hint and the help text
// recognise help, so a real command must not have one.
const command_entry COMMANDS[] = {
    {"dump", run_dump_command, OPT_ROOT | OPT_MAX_PROBLEMS | OPT_JSON, "", 0, 0,
     "the text of trav, byte for byte (--json: JSON Lines, one object per node)"},
    {"check", run_check, OPT_ROOT | OPT_JSON | OPT_ORDER | OPT_MAX_PROBLEMS | OPT_MIN_KEYS | OPT_QUIET | OPT_MEMORY,
     "", 0, 0,
     "whether the tree is a sound B-tree: every problem, one line each, then a summary", true},
    {"stats", run_stats, OPT_ROOT | OPT_MAX_PROBLEMS | OPT_JSON | OPT_ORDER | OPT_MIN_KEYS | OPT_MEMORY, "", 0, 0,
     "the tree's shape as 'Label: value' lines (--json: one object)", true},
    {"find", run_find, OPT_ROOT | OPT_MAX_PROBLEMS | OPT_JSON | OPT_ORDER | OPT_ALL | OPT_QUIET | OPT_MEMORY, "ROLL", 1,
     1,
     "search the tree for roll number ROLL, showing the path (exit 0 found, 1 not found)", true, finds_all, true},
    {"node", run_node, OPT_JSON | OPT_HEX, "N", 1, 1, "node N decoded, reached or not (--hex: its bytes too)"},
    {"keys", run_keys, OPT_ROOT | OPT_MAX_PROBLEMS | OPT_JSON | OPT_ORDER | OPT_MIN_KEYS | OPT_MEMORY, "", 0, 0,
     "every key reached, in key order, one a line", true},
    {"tree", run_tree, OPT_ROOT | OPT_MAX_PROBLEMS | OPT_DEPTH | OPT_ORDER | OPT_MIN_KEYS | OPT_MEMORY, "", 0, 0,
     "the tree's outline, one line a node, indented by depth", true, nullptr, true},
    {"diff", run_diff,
     OPT_ROOT | OPT_MAX_PROBLEMS | OPT_JSON | OPT_ORDER | OPT_MIN_KEYS | OPT_KEYS_ONLY | OPT_QUIET | OPT_MEMORY, "DIR",
     1, 1, "this tree against DIR's: the keys only in one, then the shape", true, nullptr, true},
    {"dot", run_dot,
     OPT_ROOT | OPT_MAX_PROBLEMS | OPT_ORDER | OPT_MAX_NODES | OPT_DEPTH | OPT_AROUND | OPT_FIND | OPT_MIN_KEYS | OPT_DIFF | OPT_MEMORY, "",
     0, 0,
     "the tree as a Graphviz graph (btree-inspect dot | dot -Tsvg)", true, nullptr, true},
    {"html", run_html,
     OPT_ROOT | OPT_MAX_PROBLEMS | OPT_ORDER | OPT_MAX_NODES | OPT_MIN_KEYS | OPT_OUTPUT | OPT_FORCE | OPT_DIFF | OPT_MEMORY, "", 0, 0,
     "a page to explore the tree in a browser (html -o tree.html)", true, nullptr, true},
    {"recover", run_recover, OPT_ROOT | OPT_MAX_PROBLEMS | OPT_JSON | OPT_ORDER | OPT_UNREACHED | OPT_FORCE | OPT_MEMORY, "DIR", 1, 1,
     "a new, sound tree in DIR of every key that can be read here", true, nullptr, true},
    {"bisect", run_bisect, OPT_JSON | OPT_ORDER | OPT_OPS | OPT_LINEAR | OPT_KEEP | OPT_TIMEOUT,
     "--ops FILE -- COMMAND [ARG...]", 1, INT_MAX, "the first operation after which COMMAND's tree is not mktree's",
     true, nullptr, true},
    {"grade", run_grade, OPT_JSON | OPT_ORDER | OPT_MIN_KEYS | OPT_REF | OPT_OPS | OPT_KEY_FILE | OPT_CSV,
     "SUBMISSION...", 1, 1 << 30,
     "each submission's tree checked and compared with --ref DIR, --ops FILE or --keys FILE, a line each", true,
     nullptr, true},
    {"help", nullptr, 0, "[COMMAND]", 0, 1, "this text, or one command's"},
};

// One option as typed and as listed. A null long_name or a zero short_name means that the option
// has no such form, and value doubles as the switch between a flag and an option that needs a
// value. The bit must be exactly one set bit, because its position becomes an array index in the
// parser.
struct option_entry {  // NOLINT(clang-analyzer-optin.performance.Padding): read as a table
  unsigned bit;
  const char* long_name;
  char short_name;
  const char* value;  // nullptr for a flag
  const char* help;
};

// The row order is the order of the options in the help. A new row also needs a case in apply(),
// or the option is accepted and changes nothing; help and version have none because the parser
// reads their bits directly.
const option_entry OPTIONS[] = {
    {OPT_DIR, nullptr, 'C', "DIR", "read the tree in DIR instead of the working directory"},
    {OPT_ROOT, "root", 0, "N", "start at node N instead of the header's root (-1: the empty tree)"},
    {OPT_JSON, "json", 0, nullptr, "JSON output"},
    {OPT_ORDER, "order", 0, "ORDER",
     "key order: auto (default: bytes or numbers, whichever the keys follow), bytes, numeric, none"},
    {OPT_MAX_PROBLEMS, "max-problems", 0, "N", "list at most N problems (check) or damage messages (default 100); counts stay exact"},
    {OPT_MIN_KEYS, "min-keys", 0, "N", "keys a node other than the root must hold (default 9; 0: not checked)"},
    {OPT_MEMORY, "memory", 0, "SIZE",
     "memory the scan of stu.bin may hold (512M, 4G; default 1/4 of what is free; 0: walk); recover, diff: also "
     "what their sort of keys may hold (default 64M)"},
    {OPT_ALL, "all", 0, nullptr, "find: also scan the whole tree for every place the key stands"},
    {OPT_HEX, "hex", 0, nullptr, "node: the 1424 bytes in hex and ASCII, fields marked"},
    {OPT_DEPTH, "depth", 0, "N", "tree, dot: show nodes down to depth N (the root's is 0)"},
    {OPT_MAX_NODES, "max-nodes", 0, "N", "dot, html: at most N nodes, the top levels first (500; html 200000)"},
    {OPT_AROUND, "around", 0, "NODE", "dot: draw the path from the root to NODE and NODE's subtree"},
    {OPT_FIND, "find", 0, "ROLL", "dot: highlight the search path to ROLL"},
    {OPT_KEYS_ONLY, "keys-only", 0, nullptr, "diff: compare the key sets alone"},
    {OPT_DIFF, "diff", 0, "DIR", "dot, html: mark the nodes that differ from the tree in DIR"},
    {OPT_OUTPUT, "output", 'o', "FILE", "html: write the page to FILE (not over one without --force)"},
    {OPT_UNREACHED, "unreached", 0, nullptr, "recover: also take the keys of nodes no link reaches"},
    {OPT_FORCE, "force", 0, nullptr, "recover, html -o: replace the files they write where they exist"},
    {OPT_OPS, "ops", 0, "FILE",
     "bisect: the operations file (+ROLL or ROLL inserts, -ROLL deletes), as mktree --ops; grade: the reference "
     "is the tree it writes"},
    {OPT_LINEAR, "linear", 0, nullptr, "bisect: run every prefix from the first instead of a binary search"},
    {OPT_KEEP, "keep", 0, nullptr, "bisect: keep every run's directory under $TMPDIR"},
    {OPT_TIMEOUT, "timeout", 0, "SECONDS", "bisect: a run's time before its process group is killed (default 60)"},
    {OPT_REF, "ref", 0, "DIR", "grade: the reference is the tree in DIR"},
    {OPT_KEY_FILE, "keys", 0, "FILE", "grade: the reference is the tree mktree --keys FILE writes"},
    {OPT_CSV, "csv", 0, nullptr, "grade: CSV rows for a spreadsheet, a header first"},
    {OPT_JOBS, "jobs", 'j', "N", "threads walking the tree (default: the CPUs this process may use, at most 16)"},
    {OPT_NO_PROGRESS, "no-progress", 0, nullptr, "no progress line on a terminal"},
    {OPT_QUIET, "quiet", 'q', nullptr, "check, find, diff: nothing on standard output, the exit status alone"},
    {OPT_COLOR, "color", 0, "WHEN",
     "colour: auto (default: on a terminal, unless NO_COLOR is set), always, never"},
    {OPT_HELP, "help", 'h', nullptr, "this text (btree-inspect help COMMAND: one command's)"},
    {OPT_VERSION, "version", 0, nullptr, "the version"},
};

// Help fits a terminal of 80 columns: a longer line wraps, its words
// going on under the column its text began in.
constexpr std::size_t HELP_WIDTH = 80;

// Lays out one help line: left padded to column, then text wrapped word by word. A left part too
// long for its column keeps one space before the text, while the lines that follow still start at
// column. For example "  grade SUBMISSION..." is 21 characters against column 18, so its text
// starts after 22 characters and continues under 18. An empty left gives plain wrapped text with
// no indent.
std::string help_entry(std::string left, std::string_view text, std::size_t column) {
  if (!left.empty()) left.resize(std::max(left.size() + 1, column), ' ');
  std::size_t indent = std::min(left.size(), column);
  std::string out = left;
  std::size_t used = left.size();
  bool first = true;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find(' ', at), text.size());
    std::string_view word = text.substr(at, end - at);
    // The 1 is the space before the word, so a line may fill exactly HELP_WIDTH columns. The first
    // word is exempt, since wrapping there would leave the left part alone on its line.
    if (!first && used + 1 + word.size() > HELP_WIDTH) {
      out += "\n" + std::string(indent, ' ');
      used = indent;
    } else if (!first) {
      out += ' ';
      ++used;
    }
    out += word;
    used += word.size();
    first = false;
    // Steps over the space. After the last word this lands one past the end of the text, which
    // ends the loop.
    at = end + 1;
  }
  return out + "\n";
}

// The long form wins where both exist, so an error about -j names --jobs.
std::string spelled(const option_entry& o) {
  return o.long_name ? std::string("--") + o.long_name : std::string("-") + o.short_name;
}

// Accepts a whole decimal number within min and max, both included, and writes out only on
// success. strtoll skips leading blanks by itself, so they are refused first. The check on *end
// refuses trailing text such as "5x" as well as text with no digits.
bool parse_integer(const std::string& text, long long min, long long max, long long& out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would
  // otherwise make a good number fail.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

// A size: bytes, or a count of K, M, G or T (powers of 1024).
bool parse_size(const std::string& text, std::uint64_t& out) {
  // Counting digits by hand keeps a sign out: "+5" and "-5" have no leading digit and fail. At
  // most one character may follow the digits.
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || text.size() > digits + 1) return false;
  unsigned shift = 0;
  if (text.size() == digits + 1) {
    const char* units = "KMGT";
    // The position in the string gives the power: M is at index 1, so the shift is 20 and "512M"
    // becomes 536870912. strchr also matches the terminating zero, hence the test of *unit.
    const char* unit = std::strchr(units, std::toupper(static_cast<unsigned char>(text[digits])));
    if (!unit || !*unit) return false;
    shift = 10 * static_cast<unsigned>(unit - units + 1);
  }
  long long v = 0;
  // Lowering the limit by the shift keeps the result within INT64_MAX. With G the count may be at
  // most 8589934591, so the shift below cannot lose bits.
  if (!parse_integer(text.substr(0, digits), 0, INT64_MAX >> shift, v)) return false;
  out = static_cast<std::uint64_t>(v) << shift;
  return true;
}

// Applies one option; an error message where its value is wrong.
std::string apply(const option_entry& o, const std::string& value, parsed_command_line& p) {
  command_options& opt = p.options;
  long long v = 0;
  // Leaves the number in v, so a case may read v only after number() has returned true. The ranges
  // below fit the types that v is then cast to.
  auto number = [&](long long min, long long max) {
    return parse_integer(value, min, max, v);
  };
  // Built before the switch so that each case adds just the form it accepts.
  std::string bad = "option " + spelled(o) + ": bad value '" + value + "'";
  switch (o.bit) {
    case OPT_DIR:
      // Kept twice: p.dir is what the parser joins relative paths to, and opt.dir goes along with
      // the options to the command. A repeated -C replaces the earlier one.
      p.dir = value;
      opt.dir = value;
      break;
    case OPT_ROOT:
      if (!number(-1, INT32_MAX)) return bad + " (a node index, or -1)";
      opt.root = static_cast<std::int32_t>(v);
      break;
    case OPT_JSON: opt.json = true; break;
    case OPT_ORDER:
      if (!parse_order(value, opt.order)) return bad + " (auto, bytes, numeric or none)";
      break;
    case OPT_MAX_PROBLEMS:
      if (!number(0, INT64_MAX)) return bad + " (a count)";
      opt.max_problems = static_cast<std::uint64_t>(v);
      break;
    case OPT_MIN_KEYS:
      // The message spells the range out, so it has to change along with MAX_KEYS.
      if (!number(0, MAX_KEYS)) return bad + " (0 to 19)";
      opt.min_keys = static_cast<std::uint64_t>(v);
      break;
    case OPT_MAX_NODES:
      if (!number(1, INT64_MAX)) return bad + " (a count of at least 1)";
      opt.max_nodes = static_cast<std::uint64_t>(v);
      break;
    case OPT_DEPTH:
      if (!number(0, UINT32_MAX)) return bad + " (a depth)";
      opt.depth = static_cast<std::uint32_t>(v);
      break;
    case OPT_AROUND:
      if (!number(0, INT32_MAX)) return bad + " (a node index)";
      opt.around = static_cast<std::int32_t>(v);
      break;
    case OPT_FIND: opt.find = value; break;
    case OPT_MEMORY: {
      std::uint64_t size = 0;
      if (!parse_size(value, size)) return bad + " (a size: bytes, or with K, M, G or T)";
      opt.memory = size;
      break;
    }
    case OPT_ALL: opt.all = true; break;
    case OPT_HEX: opt.hex = true; break;
    case OPT_KEYS_ONLY: opt.keys_only = true; break;
    case OPT_UNREACHED: opt.unreached = true; break;
    case OPT_OUTPUT:
      if (value.empty()) return bad + " (a file name)";
      opt.output = value;
      break;
    case OPT_FORCE: opt.force = true; break;
    case OPT_OPS:
      if (value.empty()) return bad + " (a file name)";
      opt.ops = value;
      break;
    case OPT_LINEAR: opt.linear = true; break;
    case OPT_KEEP: opt.keep = true; break;
    case OPT_TIMEOUT: {
      char* end = nullptr;
      errno = 0;
      // An empty value or a leading blank never reaches strtod and leaves end null, which the next
      // line refuses.
      double seconds = value.empty() || std::isspace(static_cast<unsigned char>(value[0])) ? 0 : std::strtod(value.c_str(), &end);
      // Written as !(seconds > 0) so that "nan" is refused too, as every comparison with it is
      // false. The upper limit turns away "inf".
      if (errno != 0 || !end || *end != '\0' || !(seconds > 0) || seconds > 1e6) return bad + " (seconds, more than 0)";
      opt.timeout = seconds;
      break;
    }
    case OPT_DIFF:
      if (value.empty()) return bad + " (a directory)";
      opt.diff = value;
      break;
    case OPT_JOBS:
      if (!number(1, 256)) return bad + " (1 to 256 threads)";
      opt.jobs = static_cast<unsigned>(v);
      // Stops the end of parsing from replacing this number with default_jobs().
      p.jobs_given = true;
      break;
    case OPT_REF:
    case OPT_KEY_FILE:
      if (value.empty()) return bad + (o.bit == OPT_REF ? " (a directory)" : " (a file name)");
      (o.bit == OPT_REF ? opt.ref : opt.key_file) = value;
      break;
    case OPT_CSV: opt.csv = true; break;
    case OPT_NO_PROGRESS: opt.progress = false; break;
    case OPT_QUIET: opt.quiet = true; break;
    case OPT_COLOR:
      if (value == "auto") opt.colour = colour_mode::automatic;
      else if (value == "always") opt.colour = colour_mode::always;
      else if (value == "never") opt.colour = colour_mode::never;
      else return bad + " (auto, always or never)";
      break;
    default: break;
  }
  return "";
}

// Matches the full name only. The result points into the static table and stays valid for the
// whole run; null means no such command.
const command_entry* find_command(std::string_view name) {
  for (const command_entry& c : COMMANDS) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// The candidates for a suggestion after a mistyped command, help among them.
std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const command_entry& c : COMMANDS) names.push_back(c.name);
  return names;
}

// "-3": no option is a digit, so a lone negative number is an argument
// (node -3 is a negative index, not an unknown option).
bool negative_number(const std::string& a) {
  return a.size() >= 2 && a[0] == '-' &&
         std::all_of(a.begin() + 1, a.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace

// The count includes help's row, so a caller that walks the table meets an entry whose run is
// null.
const command_entry* command_table(std::size_t& count) {
  count = std::size(COMMANDS);
  return COMMANDS;
}

// Where the affinity mask cannot be read, for instance because the kernel's is larger than
// cpu_set_t, the answer is 1. A mask of 64 CPUs gives 16, while an explicit -j may go up to 256.
unsigned default_jobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<unsigned>(std::clamp(n, 1, 16));
}

// Order decides what wins. A bad option fails during the pass, even with --version on the line;
// then come --version, a missing command, the command lookup, --help, and last the option mask and
// argument counts.
parsed_command_line parse_command_line(int argc, char** argv) {
  parsed_command_line p;
  // One bit for each option seen, with given_names holding its spelling at the same bit position.
  // The command may come after its options, so whether it takes them can be judged only when the
  // pass is over.
  unsigned given = 0;
  std::string given_names[32];
  std::vector<std::string> words;
  bool options_done = false;
  // Declared outside the loop because fail() reads it, and take() moves it on when a value is the
  // next argument.
  int i = 1;
  bool command_known = false;  // from the command word on, p.command is the command (or null for help)
  // Every usage error leaves through here, so the hint and the JSON setting are worked out in one
  // place.
  auto fail = [&](std::string why) {
    p.kind = parsed_command_line::usage_error;
    p.error = std::move(why);
    // The command the line names, for the hint: the first word, or the
    // first word further on that names one.
    if (!command_known) {
      if (!words.empty()) p.command = find_command(words[0]);
      // Starts after the argument that failed, since the ones before it gave no word. In "--bogus
      // find 7" the scan finds find, and the hint can name it.
      for (int k = i + 1; !p.command && words.empty() && k < argc; ++k) p.command = find_command(argv[k]);
    }
    if (p.command && !p.command->run) p.command = nullptr;  // help's own errors: the whole help
    // Goes over the whole line again because the pass may have stopped before --json was applied.
    // What follows "--" belongs to the arguments and does not count.
    for (int k = 1; k < argc && std::strcmp(argv[k], "--") != 0; ++k) {
      if (std::strcmp(argv[k], "--json") == 0) p.options.json = true;
    }
    return p;
  };
  for (; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" is a word as well. After "--" nothing is read as an option, so in "bisect --ops f
    // -- ./prog -x" the -x stays with the program's arguments, as would a second "--".
    if (options_done || a.size() < 2 || a[0] != '-' || negative_number(a)) {
      words.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    // The options this argument names, each with its value where it takes one.
    auto take = [&](const option_entry& o, std::optional<std::string> inline_value) -> std::string {
      std::string value;
      if (o.value) {
        if (inline_value) {
          value = *inline_value;
        } else if (i + 1 < argc) {
          // The next argument is taken whatever it looks like, so "--root -1" works. Moving i
          // keeps the loop from reading the value again as a word or an option.
          value = argv[++i];
        } else {
          return "option " + spelled(o) + " needs a value";
        }
      } else if (inline_value) {
        return "option " + spelled(o) + " takes no value";
      }
      // The bit's position, for example 1 for OPT_JSON. __builtin_ctz is undefined for zero, so a
      // table row must not have an empty bit.
      unsigned slot = static_cast<unsigned>(__builtin_ctz(o.bit));
      given |= o.bit;
      given_names[slot] = spelled(o);
      return apply(o, value, p);
    };
    if (a[1] == '-') {
      // For "--root=5" the name is "root" and the value "5". "--order=" yields an empty value,
      // which is not the same as none: it does not draw on the next argument.
      std::size_t eq = a.find('=');
      std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::optional<std::string> value;
      if (eq != std::string::npos) value = a.substr(eq + 1);
      const option_entry* found = nullptr;
      std::vector<std::string> names;
      for (const option_entry& o : OPTIONS) {
        if (o.long_name) names.push_back(o.long_name);
        if (o.long_name && name == o.long_name) found = &o;
      }
      // Names must match in full; an abbreviation or a near miss is never applied, at most
      // suggested.
      if (!found) return fail("unknown option --" + name + did_you_mean(meant(name, names), "--"));
      std::string why = take(*found, value);
      if (!why.empty()) return fail(why);
      continue;
    }
    // A cluster of short options: -hj4, -CDIR.
    for (std::size_t k = 1; k < a.size(); ++k) {
      const option_entry* found = nullptr;
      for (const option_entry& o : OPTIONS) {
        if (o.short_name && o.short_name == a[k]) found = &o;
      }
      if (!found) return fail(std::string("unknown option -") + a[k]);
      std::optional<std::string> value;
      // The rest of the cluster is the value: in "-hj4" h is a flag and j gets "4". With nothing
      // left, as in "-qj 4", take() uses the next argument.
      if (found->value && k + 1 < a.size()) value = a.substr(k + 1);
      std::string why = take(*found, value);
      if (!why.empty()) return fail(why);
      // The remaining letters were this option's value and must not be read as options too.
      if (found->value) break;
    }
  }

  // Tested before the words, so --version answers without a command and even beside an unknown
  // one.
  if (given & OPT_VERSION) {
    p.kind = parsed_command_line::version;
    return p;
  }
  if (words.empty()) {
    if (given & OPT_HELP) {
      p.kind = parsed_command_line::help;
      return p;
    }
    return fail("no command");
  }
  const command_entry* command = find_command(words[0]);
  // Set before the first fail() that follows, so that it keeps p.command as set here instead of
  // searching the line for one.
  command_known = true;
  if (!command) return fail("unknown command " + words[0] + did_you_mean(meant(words[0], command_names()), ""));
  // From here on words holds the command's own arguments.
  words.erase(words.begin());
  if (command->run == nullptr) {  // help [COMMAND]
    p.kind = parsed_command_line::help;
    p.command = command;  // help's, so that its own errors point at the whole help
    if (words.size() > 1) return fail("help takes at most one command");
    // Cleared again because a null command stands for the whole help, which is what a bare "help"
    // asks for.
    p.command = nullptr;
    if (!words.empty()) {
      p.command = find_command(words[0]);  // help help: help's own text
      if (!p.command) {
        return fail("no command " + words[0] + " to help with" + did_you_mean(meant(words[0], command_names()), ""));
      }
    }
    return p;
  }
  p.command = command;
  // Comes before the checks below, so "find --help" works without its ROLL and beside options that
  // find does not take.
  if (given & OPT_HELP) {
    p.kind = parsed_command_line::help;
    return p;
  }
  // OPT_VERSION needs no place in any mask, as that option has already returned above.
  unsigned allowed = command->options | COMMON_OPTIONS;
  // Goes by bit position, so of several misplaced options the one with the lowest bit is named,
  // not the first one typed.
  for (unsigned slot = 0; slot < 32; ++slot) {
    unsigned bit = 1u << slot;
    if ((given & bit) && !(allowed & bit)) {
      return fail("option " + given_names[slot] + " is not for " + command->name);
    }
  }
  auto count = static_cast<int>(words.size());
  if (count < command->min_args) {
    return fail(std::string(command->name) + " needs " + command->args);
  }
  if (count > command->max_args) {
    // The index max_args is the first word too many: "find 5 6" allows one argument and names "6".
    return fail("unexpected argument " + words[static_cast<std::size_t>(command->max_args)]);
  }
  p.options.args = std::move(words);
  // Paths given to a command are taken from -C's directory, as git takes them.
  if (p.options.output && !p.dir.empty() && (*p.options.output)[0] != '/') {
    // An absolute path stays as typed. Looking at the first character relies on apply() having
    // refused an empty name.
    p.options.output = p.dir + "/" + *p.options.output;
  }
  if (p.options.ops && !p.dir.empty() && (*p.options.ops)[0] != '/') p.options.ops = p.dir + "/" + *p.options.ops;
  // Reached just by a line that will run a command; the earlier returns leave jobs at its initial
  // value or at what -j set.
  if (!p.jobs_given) p.options.jobs = default_jobs();
  return p;
}

// Help's own row has no run and gets the general hint, as does a line where no command was
// recognised.
std::string usage_hint(const parsed_command_line& line) {
  if (line.command && line.command->run) return std::string("try 'btree-inspect help ") + line.command->name + "'";
  return "try 'btree-inspect --help'";
}

// A null command gives the whole help, help's row a fixed text, and any other row its synopsis and
// the options it takes.
std::string help_text(const command_entry* command) {
  // Lists the options whose bit is in the mask, in table order, so a command's help and the
  // parser's check follow the same masks.
  auto option_lines = [](unsigned mask) {
    std::string out;
    for (const option_entry& o : OPTIONS) {
      if (!(o.bit & mask)) continue;
      std::string left = "  ";
      // Gives "-o, --output=FILE" where both forms exist and "-C DIR" where there is just the
      // short one.
      if (o.short_name) left += std::string("-") + o.short_name + (o.long_name ? ", " : "");
      if (o.long_name) left += std::string("--") + o.long_name;
      if (o.value) left += std::string(o.long_name ? "=" : " ") + o.value;
      out += help_entry(left, o.help, 24);
    }
    return out;
  };
  std::string out;
  if (command && !command->run) {
    return "usage: btree-inspect help [COMMAND]\n"
           "\n"
           "Without COMMAND, every command and option, as btree-inspect --help gives them;\n"
           "with one, that command's usage and options, as btree-inspect COMMAND --help.\n";
  }
  if (command) {
    // The empty left part and column 0 make help_entry wrap the sentence from the left edge; the
    // table's help texts carry no full stop, so it is added here.
    out += std::string("usage: btree-inspect [-C DIR] ") + command->name + " [OPTIONS]" +
           (*command->args ? std::string(" ") + command->args : "") + "\n\n" +
           help_entry("", std::string(command->help) + ".", 0) + "\n" +
           "Options:\n" + option_lines(command->options | COMMON_OPTIONS);
    return out;
  }
  out +=
      "usage: btree-inspect [-C DIR] COMMAND [OPTIONS] [ARGUMENTS]\n"
      "\n"
      "Reads the tree in btree.bin (header) and stu.bin (nodes) in the working\n"
      "directory, or in DIR with -C. Options may stand before or after the command.\n"
      "\n"
      "Commands:\n";
  for (const command_entry& c : COMMANDS) {
    std::string left = std::string("  ") + c.name + (*c.args ? std::string(" ") + c.args : "");
    out += help_entry(left, c.help, 18);
  }
  // All bits set, so this list also shows --version, which no single command's help does.
  out += "\nOptions:\n" + option_lines(~0u);
  out +=
      "\n"
      "Exit status: 0 the tree is sound (find: found; diff: the same; recover: every\n"
      "key reached kept; grade: every submission ok), 1 it is damaged (check: any\n"
      "problem, and so for stats, keys, tree, dot, html and diff; find: not found;\n"
      "diff: different; recover: some key reached not kept; grade: some submission\n"
      "not ok), 2 the run could not start, a file could not be read, a file could not\n"
      "be written or the output could not be written. bisect: 0 no operation went\n"
      "wrong, 1 one did, 2 trouble.\n";
  return out;
}

// BTREE_VERSION has to expand to a string literal for this to compile.
std::string version_text() { return std::string("btree-inspect ") + BTREE_VERSION + "\n"; }
