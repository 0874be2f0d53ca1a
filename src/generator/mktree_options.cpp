/*
 * Turns the command line into an mktree_options value. getopt_long splits the words, each value is
 * checked as it is met, and the rules on which options go together are checked once all of them
 * are read. The first problem ends the parse with kind usage_error and a message, while help and
 * version return from inside the loop, ahead of those later checks. The scan runs on getopt's
 * global state (optind, optarg, optopt), so two parses must not run at the same time.
 */
#include "mktree_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "suggest.h"

// The limits are typed out here and again in the messages of parse_mktree_options, and the 20 bad
// lines repeat MAX_BAD_LINES of mktree_main.cpp: a limit that changes has to change in each place.
const char MKTREE_USAGE[] =
    "usage: mktree [-C DIR] [-n KEYS | --nodes N | --chain N | --keys FILE |\n"
    "              --ops FILE] [OPTIONS]\n"
    "  -n KEYS            insert KEYS random distinct roll numbers (default 100; at\n"
    "                     most 8589934592, the distinct roll numbers the generator\n"
    "                     draws)\n"
    "  --nodes N          insert random keys until the tree has N nodes (the splits\n"
    "                     of the last insertion may add a few more; at most\n"
    "                     2147483647, the nodes stu.bin can index)\n"
    "  --chain N          write a chain of N nodes, each the only child of the one\n"
    "                     before\n"
    "  --keys FILE        insert the roll numbers of FILE (- for standard input), one\n"
    "                     a line, in that order: the tree that order of insertion\n"
    "                     gives\n"
    "  --ops FILE         run the lines of FILE in order: +ROLL or ROLL inserts,\n"
    "                     -ROLL deletes (only the first byte is a sign: +-5 inserts\n"
    "                     -5)\n"
    "  --order=ORDER      --keys, --ops: compare keys as bytes (default, strcmp) or\n"
    "                     numeric (digits only, by value: 1 and 01 are one key)\n"
    "  --skip-duplicates  --keys, --ops: leave out an insert of a key in the tree\n"
    "  --skip-missing     --ops: leave out a delete of a key not in the tree\n"
    "  --trace            --keys, --ops: print each step of the insertions and\n"
    "                     deletions, the nodes named by their allocation numbers\n"
    "  --json             --trace: as JSON Lines on standard output, the counts on\n"
    "                     standard error\n"
    "  -s SEED            seed of the roll numbers and the shuffle (default 1)\n"
    "  --shuffle          number the nodes in random order\n"
    "  --ascending        -n, --nodes: insert random keys (not those drawn without\n"
    "                     it) in ascending order: a tree of 9 keys a node, written\n"
    "                     as it grows, in about 10 MiB at any size and at about the\n"
    "                     rate the disk writes\n"
    "  -C DIR             write the files into DIR (default .), made if it does not\n"
    "                     exist (one level: its parent must exist)\n"
    "  --force            replace btree.bin and stu.bin where they exist\n"
    "  -j, --jobs=N       threads that build and write a random tree (default: the\n"
    "                     CPUs this process may use, at most 16); the tree is the\n"
    "                     same\n"
    "  --no-progress      no progress line on a terminal\n"
    "  -q, --quiet        no counts and no progress line: the exit status alone (and\n"
    "                     the trace where asked)\n"
    "  -h, --help         this text;  --version  the version\n"
    "Prints the tree's counts (nodes, keys, levels, and nodes and keys per level)\n"
    "before the files are put in place. Exit status 0 written, 2 nothing written (a\n"
    "wrong argument or line, an existing file, a failure, the counts not printed);\n"
    "the bad lines of --keys and --ops are named, up to 20, the rest counted.\n";

namespace {

// Starts past the values of a char, so that in the switch no long-only option collides with a
// short letter, and optopt < 256 can tell the two apart.
enum {
  OPT_NODES = 256,
  OPT_CHAIN,
  OPT_SHUFFLE,
  OPT_KEYS,
  OPT_OPS,
  OPT_ORDER,
  OPT_SKIP,
  OPT_SKIP_MISSING,
  OPT_TRACE,
  OPT_JSON,
  OPT_FORCE,
  OPT_VERSION,
  OPT_NO_PROGRESS,
  OPT_JOBS,
  OPT_ASCENDING
};

// quiet, jobs and help return their short letters, so both spellings share one case. The null
// entry ends the table for getopt_long and for the loops below that walk it.
const option LONG_OPTIONS[] = {
    {"nodes", required_argument, nullptr, OPT_NODES},
    {"chain", required_argument, nullptr, OPT_CHAIN},
    {"shuffle", no_argument, nullptr, OPT_SHUFFLE},
    {"ascending", no_argument, nullptr, OPT_ASCENDING},
    {"keys", required_argument, nullptr, OPT_KEYS},
    {"ops", required_argument, nullptr, OPT_OPS},
    {"order", required_argument, nullptr, OPT_ORDER},
    {"skip-duplicates", no_argument, nullptr, OPT_SKIP},
    {"skip-missing", no_argument, nullptr, OPT_SKIP_MISSING},
    {"trace", no_argument, nullptr, OPT_TRACE},
    {"json", no_argument, nullptr, OPT_JSON},
    {"force", no_argument, nullptr, OPT_FORCE},
    {"no-progress", no_argument, nullptr, OPT_NO_PROGRESS},
    {"quiet", no_argument, nullptr, 'q'},
    {"jobs", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// Decimal digits only: no sign, no space, no wrap-around.
bool parse_count(const char* text, std::uint64_t& out) {
  // Without this an empty value, as in --nodes=, would pass the loop below and count as 0.
  if (!*text) return false;
  // Checked before strtoull because that takes leading spaces and a sign, and would turn "-1" into
  // the largest value.
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  // strtoull sets errno on overflow but does not clear it on success, so an old error would refuse
  // a good number. 18446744073709551615 passes; one more gives ERANGE.
  errno = 0;
  unsigned long long v = std::strtoull(text, nullptr, 10);
  if (errno != 0) return false;
  out = v;
  return true;
}

// The name a "--name" or "--name=value" argument spells.
std::string long_name(const char* token) {
  // The first two characters are skipped unread, so the token must have at least two. "--jobs=4"
  // gives "jobs"; without '=' find returns npos and the whole rest is kept.
  std::string name = token + 2;
  return name.substr(0, name.find('='));
}

// Whole names only, unlike getopt_long: this is how the error cases tell a known option used
// wrongly from a misspelt or shortened one.
const option* exact_option(const std::string& name) {
  for (const option* o = LONG_OPTIONS; o->name; ++o) {
    if (name == o->name) return o;
  }
  return nullptr;
}

// "unknown option --shufle (did you mean --shuffle?)", as btree-inspect
// says it.
std::string unknown_long(const std::string& name) {
  std::vector<std::string> names;
  for (const option* o = LONG_OPTIONS; o->name; ++o) names.emplace_back(o->name);
  return "unknown option --" + name + did_you_mean(meant(name, names), "--");
}

// Works on a copy that still holds the fields parsed so far; they mean nothing once kind is
// usage_error.
mktree_options failed(mktree_options o, std::string why) {
  o.kind = mktree_options::usage_error;
  o.error = std::move(why);
  return o;
}

}  // namespace

mktree_options parse_mktree_options(int argc, char** argv) {
  mktree_options o;
  o.plan.keys = 100;
  // The fields cannot tell an option given with its default value from one left out: -n 100 leaves
  // plan.keys as it was, yet must still clash with --chain.
  bool order_given = false, keys_given = false, seed_given = false;
  // Kept apart until the loop ends, so that --keys and --ops given together are noticed instead of
  // one replacing the other.
  std::optional<std::string> keys_file, ops_file;
  // getopt prints nothing itself; the messages are built here and returned in error.
  opterr = 0;
  optind = 1;
  for (;;) {
    // getopt_long sets this for a long option alone, so -1 after the call means a short one, or an
    // error.
    int index = -1;
    // The leading ':' makes a missing value come back as ':' and not as '?', which is kept for
    // unknown options.
    int c = getopt_long(argc, argv, ":C:n:s:j:hq", LONG_OPTIONS, &index);
    if (c == -1) break;
    // getopt_long takes any unambiguous prefix of a long option; the tools
    // take whole names only, so that a new option never changes what an old
    // command line means.
    if (index >= 0) {
      // Finds the word that spelt the option, by comparing pointers and not text. For "--nodes 5"
      // optarg is the word argv[optind - 1] itself, so the name is one word earlier; for
      // "--nodes=5" optarg points inside that word, which holds the name too.
      bool separate = LONG_OPTIONS[index].has_arg == required_argument && optind >= 2 && optarg == argv[optind - 1];
      const char* token = separate ? argv[optind - 2] : argv[optind - 1];
      std::string name = long_name(token);
      if (name != LONG_OPTIONS[index].name) return failed(o, unknown_long(name));
    }
    std::uint64_t v = 0;
    switch (c) {
      case 'C': o.dir = optarg; break;
      case 'n':
        if (!parse_count(optarg, o.plan.keys) || o.plan.keys > MAX_GENERATED_KEYS) {
          return failed(o, "-n: bad count '" + std::string(optarg) + "' (0 to 8589934592)");
        }
        keys_given = true;
        break;
      case 's':
        if (!parse_count(optarg, o.plan.seed)) return failed(o, "-s: bad seed '" + std::string(optarg) + "'");
        seed_given = true;
        break;
      case OPT_NODES:
        // 0 is refused because plan.nodes == 0 stands for "not given" in the checks after the
        // loop. --chain may be 0, as its optional tells the two apart.
        if (!parse_count(optarg, v) || v == 0 || v > MAX_NODE_COUNT) {
          return failed(o, "--nodes: bad count '" + std::string(optarg) + "' (1 to 2147483647)");
        }
        o.plan.nodes = v;
        break;
      case OPT_CHAIN:
        if (!parse_count(optarg, v) || v > MAX_NODE_COUNT) {
          return failed(o, "--chain: bad length '" + std::string(optarg) + "' (0 to 2147483647)");
        }
        o.chain = v;
        break;
      case OPT_SHUFFLE: o.plan.shuffle = true; break;
      case OPT_ASCENDING: o.plan.ascending = true; break;
      case OPT_KEYS: keys_file = optarg; break;
      case OPT_OPS: ops_file = optarg; break;
      case OPT_ORDER:
        order_given = true;
        // Keys are inserted in an order the user names: no auto, no none.
        if (!parse_order(optarg, o.order) || (o.order != key_order::bytes && o.order != key_order::numeric)) {
          return failed(o, "--order: bad order '" + std::string(optarg) + "' (bytes or numeric)");
        }
        break;
      case OPT_SKIP: o.skip_duplicates = true; break;
      case OPT_SKIP_MISSING: o.skip_missing = true; break;
      case OPT_TRACE: o.trace = true; break;
      case OPT_JSON: o.json = true; break;
      case OPT_FORCE: o.force = true; break;
      case OPT_NO_PROGRESS: o.progress = false; break;
      case 'q': o.quiet = true; break;
      case 'j':
        // The bound is checked on the 64-bit value, before the cast to unsigned could cut it.
        if (!parse_count(optarg, v) || v == 0 || v > 256) {
          return failed(o, "--jobs: bad count '" + std::string(optarg) + "' (1 to 256 threads)");
        }
        o.plan.threads = static_cast<unsigned>(v);
        break;
      // What follows is not read, but an earlier mistake has already returned: "-h --nodes 0"
      // gives the help, "--nodes 0 -h" the bad count.
      case 'h': o.kind = mktree_options::help; return o;
      case OPT_VERSION: o.kind = mktree_options::version; return o;
      case ':': {
        // A value is missing only where the option is the last word read. A shortened name such as
        // "--node" gets here without passing the whole-name check above, so it is checked again
        // and reported as unknown.
        const char* token = argv[optind - 1];
        if (token[0] == '-' && token[1] == '-' && !exact_option(long_name(token))) {
          return failed(o, unknown_long(long_name(token)));
        }
        return failed(o, std::string("option ") + token + " needs a value");
      }
      default:
        // optopt holds the letter of an unknown short option and 0 for an unknown long name. For
        // "--force=1" it holds OPT_FORCE, 256 or more, so that goes on to the long branch and is
        // told it takes no value.
        if (optopt > 0 && optopt < 256) return failed(o, std::string("unknown option -") + static_cast<char>(optopt));
        {
          const char* token = argv[optind - 1];
          std::string name = long_name(token);
          if (exact_option(name)) return failed(o, "option --" + name + " takes no value");
          return failed(o, unknown_long(name));
        }
    }
  }
  // optind now stands at the first word that is not an option, and mktree takes none.
  if (optind != argc) return failed(o, std::string("unexpected argument ") + argv[optind]);
  // One source of keys at a time.
  int sources = keys_given + (o.plan.nodes > 0) + o.chain.has_value() + keys_file.has_value() + ops_file.has_value();
  // "-n 5 --chain 3" counts 1 + 1 and both are named. One option repeated counts once, and its
  // last value stands.
  if (sources > 1) {
    std::string named;
    if (keys_given) named += " -n";
    if (o.plan.nodes > 0) named += " --nodes";
    if (o.chain) named += " --chain";
    if (keys_file) named += " --keys";
    if (ops_file) named += " --ops";
    return failed(o, "these options exclude one another:" + named);
  }
  // At most one of the two files is set by now, so key_file gets that one or stays empty, and
  // operations tells how its lines are read.
  o.operations = ops_file.has_value();
  o.key_file = o.operations ? ops_file : keys_file;
  // Falls back to "--keys" even with no file; it is used only where a chain or a file was given.
  const char* source = o.chain ? "--chain" : o.operations ? "--ops" : "--keys";
  if ((o.chain || o.key_file) && (o.plan.shuffle || seed_given)) {
    return failed(o, std::string(o.plan.shuffle ? "--shuffle" : "-s") + " does not go with " + source);
  }
  if ((o.chain || o.key_file) && o.plan.ascending) return failed(o, std::string("--ascending does not go with ") + source);
  // Renumbering would hold the whole tree, which the ascending build never does.
  if (o.plan.ascending && o.plan.shuffle) return failed(o, "--shuffle does not go with --ascending");
  // With several of these given, the first in this order is named.
  if (!o.key_file && (order_given || o.skip_duplicates || o.trace)) {
    const char* option = order_given ? "--order" : o.skip_duplicates ? "--skip-duplicates" : "--trace";
    return failed(o, std::string(option) + " needs --keys or --ops");
  }
  if (!o.operations && o.skip_missing) return failed(o, "--skip-missing needs --ops");
  // --trace has just been shown to have a key file, so this check ties --json to one as well.
  if (o.json && !o.trace) return failed(o, "--json needs --trace");
  return o;
}
