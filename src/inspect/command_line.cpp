/*
 * Turns the argument vector into a parsed_command_line and builds the help and version texts. Two
 * tables drive both: one row per command, with its function, its mask of option bits and its
 * argument limits, and one row per option. parse_command_line first reads the arguments from left
 * to right, storing option values through apply and collecting the other words, and only then
 * decides what the run is. So an option may stand before the command that permits it. Errors come
 * back as text in the result; nothing here writes output or exits.
 */
#include "command_line.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "suggest.h"

#ifndef BTREE_VERSION
#error "BTREE_VERSION comes from the build (project VERSION)"
#endif

namespace {

// Row order is the order of the help text. The two numbers bound how many words may follow the
// command's name, and the text before them is how usage messages show those words. A null function
// marks the help command, which parse_command_line handles itself.
const command_spec COMMANDS[] = {
    {"dump", run_dump_command, OPT_ROOT | OPT_JSON, "", 0, 0,
     "the text of trav, byte for byte (--json: JSON Lines, one object per node)"},
    {"check", run_check, OPT_ROOT | OPT_JSON | OPT_ORDER | OPT_MAX_PROBLEMS | OPT_MIN_KEYS, "", 0, 0,
     "whether the tree is a sound B-tree: every problem, one line each, then a summary", true},
    {"stats", run_stats, OPT_ROOT | OPT_JSON, "", 0, 0,
     "the tree's shape as 'Label: value' lines (--json: one object)", true},
    {"find", run_find, OPT_ROOT | OPT_JSON | OPT_ORDER | OPT_ALL, "ROLL", 1, 1,
     "search the tree for roll number ROLL, showing the path (exit 0 found, 1 not found)"},
    {"node", run_node, OPT_JSON | OPT_HEX, "N", 1, 1, "node N decoded, reached or not (--hex: its bytes too)"},
    {"keys", run_keys, OPT_ROOT | OPT_JSON, "", 0, 0, "every key reached, in key order, one a line", true},
    {"tree", run_tree, OPT_ROOT | OPT_DEPTH | OPT_ORDER | OPT_MIN_KEYS, "", 0, 0,
     "the tree's outline, one line a node, indented by depth"},
    {"diff", run_diff, OPT_ROOT | OPT_ORDER | OPT_KEYS_ONLY, "DIR", 1, 1,
     "this tree against the tree in DIR: keys only in one, then the shape", true},
    {"dot", run_dot, OPT_ROOT | OPT_ORDER | OPT_MAX_NODES | OPT_DEPTH | OPT_AROUND | OPT_FIND | OPT_MIN_KEYS, "",
     0, 0, "the tree as a Graphviz graph (btree-inspect dot | dot -Tsvg > tree.svg)"},
    {"html", run_html, OPT_ROOT | OPT_ORDER | OPT_MAX_NODES | OPT_MIN_KEYS, "", 0, 0,
     "one page to explore the tree in a browser (btree-inspect html > tree.html)"},
    {"help", nullptr, 0, "[COMMAND]", 0, 1, "this text, or one command's"},
};

struct option_spec {  // NOLINT(clang-analyzer-optin.performance.Padding): read as a table
  // Exactly one bit set: its position is also the option's slot in given_names, and masks of these
  // bits say which options a command takes.
  unsigned bit;
  // nullptr where only the short form exists; short_name must then be set, because spelled falls
  // back to it.
  const char* long_name;
  // 0 where there is no short form.
  char short_name;
  const char* value;  // nullptr for a flag
  const char* help;
};

// A row makes an option known to the parser and the help; its effect is a case in apply. Help and
// version have no case there, since parse_command_line acts on their bits.
const option_spec OPTIONS[] = {
    {OPT_DIR, nullptr, 'C', "DIR", "read the tree in DIR instead of the working directory"},
    {OPT_ROOT, "root", 0, "N", "start at node N instead of the header's root"},
    {OPT_JSON, "json", 0, nullptr, "JSON output"},
    {OPT_ORDER, "order", 0, "ORDER",
     "key order: auto (default: bytes or numbers, whichever the keys follow), bytes, numeric, none"},
    {OPT_MAX_PROBLEMS, "max-problems", 0, "N", "check: list at most N problems (default 100); counts stay exact"},
    {OPT_MIN_KEYS, "min-keys", 0, "N", "keys a node other than the root must hold (default 9; 0: not checked)"},
    {OPT_ALL, "all", 0, nullptr, "find: also scan the whole tree for every place the key stands"},
    {OPT_HEX, "hex", 0, nullptr, "node: the 1424 bytes in hex and ASCII, fields marked"},
    {OPT_DEPTH, "depth", 0, "N", "tree, dot: show nodes down to depth N (the root is depth 0)"},
    {OPT_MAX_NODES, "max-nodes", 0, "N", "dot, html: at most N nodes, the top levels first (500; html 200000)"},
    {OPT_AROUND, "around", 0, "NODE", "dot: draw the path from the root to NODE and NODE's subtree"},
    {OPT_FIND, "find", 0, "ROLL", "dot: highlight the search path to ROLL"},
    {OPT_KEYS_ONLY, "keys-only", 0, nullptr, "diff: compare the key sets alone"},
    {OPT_JOBS, "jobs", 'j', "N", "threads walking the tree (default: the CPUs this process may use, at most 16)"},
    {OPT_NO_PROGRESS, "no-progress", 0, nullptr, "no progress line on a terminal"},
    {OPT_HELP, "help", 'h', nullptr, "this text (btree-inspect help COMMAND: one command's)"},
    {OPT_VERSION, "version", 0, nullptr, "the version"},
};

// Prefers the long name whatever was typed, so -j0 is reported as "option --jobs: bad value '0'".
std::string spelled(const option_spec& o) {
  return o.long_name ? std::string("--") + o.long_name : std::string("-") + o.short_name;
}

// " (did you mean X?)" for the closest of `names` within two edits.
std::string suggestion(std::string_view word, const std::vector<std::string>& names) {
  std::string best = nearest_name(word, names);
  return best.empty() ? "" : " (did you mean " + best + "?)";
}

// Accepts the text only if all of it is one decimal number from min to max; on failure out keeps
// its old value.
bool parse_integer(const std::string& text, long long min, long long max, long long& out) {
  // strtoll would skip leading blanks, and for an empty text return 0 with end at the terminator,
  // which would pass as a valid zero.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would make
  // a good number fail. The check matters where max is INT64_MAX: an overflowing text yields just
  // that value and would pass the range test.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

// Applies one option; an error message where its value is wrong.
std::string apply(const option_spec& o, const std::string& value, parsed_command_line& p) {
  command_options& opt = p.options;
  long long v = 0;
  // Leaves the number in v, already within the given limits, so the narrowing casts in the cases
  // below lose nothing.
  auto number = [&](long long min, long long max) {
    return parse_integer(value, min, max, v);
  };
  std::string bad = "option " + spelled(o) + ": bad value '" + value + "'";
  switch (o.bit) {
    case OPT_DIR: p.dir = value; break;
    case OPT_ROOT:
      // Negative indices are accepted here, unlike for --around, so --root -1 gets past the
      // parser.
      if (!number(INT32_MIN, INT32_MAX)) return bad + " (a node index)";
      opt.root = static_cast<std::int32_t>(v);
      break;
    case OPT_JSON: opt.json = true; break;
    case OPT_ORDER:
      if (value == "auto") opt.order = key_order::automatic;
      else if (value == "bytes") opt.order = key_order::bytes;
      else if (value == "numeric") opt.order = key_order::numeric;
      else if (value == "none") opt.order = key_order::none;
      else return bad + " (auto, bytes, numeric or none)";
      break;
    case OPT_MAX_PROBLEMS:
      if (!number(0, INT64_MAX)) return bad + " (a count)";
      opt.max_problems = static_cast<std::uint64_t>(v);
      break;
    case OPT_MIN_KEYS:
      // The limit follows MAX_KEYS, but the message spells it as a number; the two have to change
      // together.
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
    case OPT_ALL: opt.all = true; break;
    case OPT_HEX: opt.hex = true; break;
    case OPT_KEYS_ONLY: opt.keys_only = true; break;
    case OPT_JOBS:
      if (!number(1, 256)) return bad + " (1 to 256 threads)";
      opt.jobs = static_cast<unsigned>(v);
      // Keeps parse_command_line from replacing this value with default_jobs().
      p.jobs_given = true;
      break;
    case OPT_NO_PROGRESS: opt.progress = false; break;
    default: break;
  }
  return "";
}

// Matches the whole name, case included. The result points into the static table, so it stays
// valid for the whole run; nullptr means no such command.
const command_spec* find_command(std::string_view name) {
  for (const command_spec& c : COMMANDS) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

}  // namespace

// The rows include help, whose run is null, so a caller has to test run before calling through it.
const command_spec* command_table(std::size_t& count) {
  count = std::size(COMMANDS);
  return COMMANDS;
}

// Counts the CPUs in the affinity mask, not those of the machine: a process pinned to 2 of 64 CPUs
// gets 2 threads, one allowed 40 gets 16.
unsigned default_jobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails where the kernel's mask does not fit in cpu_set_t; the walk then gets a single
  // thread.
  int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<unsigned>(std::clamp(n, 1, 16));
}

// Bad options end the parse at once, so --jobs=0 --version is a usage error. After the loop the
// order of the checks decides: version, then help, then the command, its permitted options and its
// argument count.
parsed_command_line parse_command_line(int argc, char** argv) {
  parsed_command_line p;
  unsigned given = 0;
  // Indexed by bit position, for the message about an option the command does not take. A repeated
  // option overwrites its entry, as its later value overwrites the earlier one.
  std::string given_names[32];
  std::vector<std::string> words;
  // Sets the kind last, so it also overrides a kind chosen earlier, as in the help branch below.
  auto fail = [&p](std::string why) {
    p.kind = parsed_command_line::usage_error;
    p.error = std::move(why);
    return p;
  };
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" counts as a word, and so does everything after "--". A negative argument needs
    // that: "node -5" is read as the unknown option -5, while "node -- -5" passes -5 on.
    if (options_done || a.size() < 2 || a[0] != '-') {
      words.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    // The options this argument names, each with its value where it takes one.
    auto take = [&](const option_spec& o, std::optional<std::string> inline_value) -> std::string {
      std::string value;
      if (o.value) {
        if (inline_value) {
          value = *inline_value;
        } else if (i + 1 < argc) {
          // Moves the outer loop's index, so the value is not read again as an argument. It is
          // taken even if it starts with a dash: "--root -1" gives -1.
          value = argv[++i];
        } else {
          return "option " + spelled(o) + " needs a value";
        }
      } else if (inline_value) {
        return "option " + spelled(o) + " takes no value";
      }
      // The number of zero bits below the set one: bit 8 gives slot 3. The result is undefined for
      // 0, so every option row needs its bit.
      unsigned slot = static_cast<unsigned>(__builtin_ctz(o.bit));
      given |= o.bit;
      given_names[slot] = spelled(o);
      return apply(o, value, p);
    };
    if (a[1] == '-') {
      std::size_t eq = a.find('=');
      // For "--root=5" eq is 6, so the name is the 4 characters from position 2, "root", and the
      // value is "5". Only the first '=' splits, so a value may contain more of them.
      std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::optional<std::string> value;
      if (eq != std::string::npos) value = a.substr(eq + 1);
      const option_spec* found = nullptr;
      std::vector<std::string> names;
      for (const option_spec& o : OPTIONS) {
        if (o.long_name) names.push_back(o.long_name);
        if (o.long_name && name == o.long_name) found = &o;
      }
      if (!found) {
        std::string hint = suggestion(name, names);
        // The names are compared without dashes, so the opening of the hint is swapped for one
        // that has them: " (did you mean root?)" becomes " (did you mean --root?)".
        if (!hint.empty()) hint = " (did you mean --" + hint.substr(std::strlen(" (did you mean "));
        std::string why = "unknown option --";
        why += name;
        why += hint;
        return fail(why);
      }
      std::string why = take(*found, value);
      if (!why.empty()) return fail(why);
      continue;
    }
    // A cluster of short options: -hj4, -CDIR.
    for (std::size_t k = 1; k < a.size(); ++k) {
      const option_spec* found = nullptr;
      for (const option_spec& o : OPTIONS) {
        if (o.short_name && o.short_name == a[k]) found = &o;
      }
      if (!found) return fail(std::string("unknown option -") + a[k]);
      std::optional<std::string> value;
      // The rest of the cluster is the value: in -hj4, h is a flag and j gets "4". With nothing
      // left, as in "-j 4", take uses the next argument.
      if (found->value && k + 1 < a.size()) value = a.substr(k + 1);
      std::string why = take(*found, value);
      if (!why.empty()) return fail(why);
      // The remaining characters were the value, not more options.
      if (found->value) break;
    }
  }

  // Comes before any look at the words, so --version works without a command and even with an
  // unknown one.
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
  const command_spec* command = find_command(words[0]);
  if (!command) {
    std::vector<std::string> names;
    for (const command_spec& c : COMMANDS) names.push_back(c.name);
    return fail("unknown command " + words[0] + suggestion(words[0], names));
  }
  // From here on words holds only the command's own arguments, which is what the limits in the
  // table count.
  words.erase(words.begin());
  if (command->run == nullptr) {  // help [COMMAND]
    p.kind = parsed_command_line::help;
    if (words.size() > 1) return fail("help takes at most one command");
    if (!words.empty()) {
      p.command = find_command(words[0]);
      // The test of run also refuses "help help", as help has no page of its own.
      if (!p.command || !p.command->run) return fail("no command " + words[0] + " to help with");
    }
    return p;
  }
  p.command = command;
  // Stands before the checks of options and arguments, so "stats --all --help" shows the help
  // although stats does not take --all.
  if (given & OPT_HELP) {
    p.kind = parsed_command_line::help;
    return p;
  }
  unsigned allowed = command->options | COMMON_OPTIONS;
  // Goes by bit position, so of several unsuitable options the one with the lowest bit is named,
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
    // Names the first word too many; the index is valid because count is above max_args.
    return fail("unexpected argument " + words[static_cast<std::size_t>(command->max_args)]);
  }
  // Reached only with a permitted number of words, which is why run_find can read args[0]
  // unchecked.
  p.options.args = std::move(words);
  if (!p.jobs_given) p.options.jobs = default_jobs();
  return p;
}

// nullptr gives the general text with all commands and options; otherwise the text covers one
// command and the options it takes.
std::string help_text(const command_spec* command) {
  auto option_lines = [](unsigned mask) {
    std::string out;
    for (const option_spec& o : OPTIONS) {
      if (!(o.bit & mask)) continue;
      std::string left = "  ";
      if (o.short_name) left += std::string("-") + o.short_name + (o.long_name ? ", " : "");
      if (o.long_name) left += std::string("--") + o.long_name;
      if (o.value) left += std::string(o.long_name ? "=" : " ") + o.value;
      // Pads to column 24, or by one blank if the left part is already that long, so the help text
      // never runs into it.
      left.resize(std::max<std::size_t>(left.size() + 1, 24), ' ');
      out += left + o.help + "\n";
    }
    return out;
  };
  std::string out;
  if (command) {
    out += std::string("usage: btree-inspect [-C DIR] ") + command->name + " [OPTIONS]" +
           (*command->args ? std::string(" ") + command->args : "") + "\n\n" + command->help + ".\n\n" +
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
  for (const command_spec& c : COMMANDS) {
    std::string left = std::string("  ") + c.name + (*c.args ? std::string(" ") + c.args : "");
    left.resize(std::max<std::size_t>(left.size() + 1, 18), ' ');
    out += left + c.help + "\n";
  }
  // All bits set, so each row of the table is listed.
  out += "\nOptions:\n" + option_lines(~0u);
  out +=
      "\n"
      "Exit status: 0 the tree is sound (find: found; diff: the same), 1 it is\n"
      "damaged (check: any problem; find: not found; diff: different), 2 the run\n"
      "could not start, a file could not be read or the output could not be written.\n";
  return out;
}

std::string version_text() { return std::string("btree-inspect ") + BTREE_VERSION + "\n"; }
