// mktree: writes btree.bin and stu.bin holding a generated tree, a chain,
// or the tree that inserting a user's own keys gives. It never replaces
// existing tree files unless told to (--force).
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "generator.h"
#include "progress.h"

namespace {

const char USAGE[] =
    "usage: mktree [-C DIR] [-n KEYS | --nodes N | --chain N | --keys FILE] [OPTIONS]\n"
    "  -n KEYS            insert KEYS random distinct roll numbers (default 100)\n"
    "  --nodes N          insert random keys until the tree has N nodes\n"
    "  --chain N          write a chain of N nodes, each the only child of the one before\n"
    "  --keys FILE        insert the roll numbers of FILE (- for standard input), one a\n"
    "                     line, in that order: the tree that order of insertion gives\n"
    "  --order=ORDER      --keys: compare keys as bytes (default) or numeric\n"
    "  --skip-duplicates  --keys: leave out a roll number seen before instead of failing\n"
    "  -s SEED            seed of the roll numbers and the shuffle (default 1)\n"
    "  --shuffle          number the nodes in random order\n"
    "  -C DIR             write the files into DIR (default .)\n"
    "  --force            replace btree.bin and stu.bin where they exist\n"
    "  --no-progress      no progress line on a terminal\n"
    "  -h, --help         this text;  --version  the version\n"
    "Prints the tree's counts: nodes, keys, depth and nodes per level. Exit status\n"
    "0 written, 2 nothing written (a wrong argument, an existing file, a failure).\n";

int usage_error(const std::string& why) {
  std::fprintf(stderr, "mktree: %s\ntry 'mktree --help'\n", why.c_str());
  return 2;
}

// Decimal digits only: no sign, no space, no wrap-around.
bool parse_count(const char* text, std::uint64_t& out) {
  if (!*text) return false;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  errno = 0;
  unsigned long long v = std::strtoull(text, nullptr, 10);
  if (errno != 0) return false;
  out = v;
  return true;
}

bool read_key_lines(const std::string& path, std::vector<std::string>& keys, std::string& error) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    in = &file;
  }
  for (std::string line; std::getline(*in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    keys.push_back(std::move(line));
  }
  if (in->bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

void print_counts(const tree_counts& counts) {
  std::printf("nodes: %llu\nkeys: %llu\ndepth: %u\n", static_cast<unsigned long long>(counts.nodes),
              static_cast<unsigned long long>(counts.keys), counts.depth);
  for (std::size_t i = 0; i < counts.nodes_per_level.size(); ++i) {
    std::printf("level %zu: %llu nodes, %llu keys\n", i, static_cast<unsigned long long>(counts.nodes_per_level[i]),
                static_cast<unsigned long long>(counts.keys_per_level[i]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  enum { OPT_NODES = 256, OPT_CHAIN, OPT_SHUFFLE, OPT_KEYS, OPT_ORDER, OPT_SKIP, OPT_FORCE, OPT_VERSION, OPT_NO_PROGRESS };
  static const option LONG_OPTIONS[] = {
      {"nodes", required_argument, nullptr, OPT_NODES},
      {"chain", required_argument, nullptr, OPT_CHAIN},
      {"shuffle", no_argument, nullptr, OPT_SHUFFLE},
      {"keys", required_argument, nullptr, OPT_KEYS},
      {"order", required_argument, nullptr, OPT_ORDER},
      {"skip-duplicates", no_argument, nullptr, OPT_SKIP},
      {"force", no_argument, nullptr, OPT_FORCE},
      {"no-progress", no_argument, nullptr, OPT_NO_PROGRESS},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, OPT_VERSION},
      {nullptr, 0, nullptr, 0},
  };
  tree_plan plan;
  plan.keys = 100;
  std::optional<std::uint64_t> chain;
  std::optional<std::string> key_file;
  insert_order order = insert_order::bytes;
  bool order_given = false, skip_duplicates = false, keys_given = false, seed_given = false;
  bool progress_enabled = true;
  write_target target;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":C:n:s:h", LONG_OPTIONS, nullptr)) != -1) {
    std::uint64_t v = 0;
    switch (c) {
      case 'C': target.dir = optarg; break;
      case 'n':
        if (!parse_count(optarg, plan.keys)) return usage_error("-n: bad count '" + std::string(optarg) + "'");
        keys_given = true;
        break;
      case 's':
        if (!parse_count(optarg, plan.seed)) return usage_error("-s: bad seed '" + std::string(optarg) + "'");
        seed_given = true;
        break;
      case OPT_NODES:
        if (!parse_count(optarg, v) || v == 0 || v > 0x7fffffffULL) {
          return usage_error("--nodes: bad count '" + std::string(optarg) + "' (1 to 2147483647)");
        }
        plan.nodes = v;
        break;
      case OPT_CHAIN:
        if (!parse_count(optarg, v) || v > 0x7fffffffULL) {
          return usage_error("--chain: bad length '" + std::string(optarg) + "' (0 to 2147483647)");
        }
        chain = v;
        break;
      case OPT_SHUFFLE: plan.shuffle = true; break;
      case OPT_KEYS: key_file = optarg; break;
      case OPT_ORDER:
        order_given = true;
        if (std::strcmp(optarg, "bytes") == 0) order = insert_order::bytes;
        else if (std::strcmp(optarg, "numeric") == 0) order = insert_order::numeric;
        else return usage_error("--order: bad order '" + std::string(optarg) + "' (bytes or numeric)");
        break;
      case OPT_SKIP: skip_duplicates = true; break;
      case OPT_FORCE: target.force = true; break;
      case OPT_NO_PROGRESS: progress_enabled = false; break;
      case 'h': std::fputs(USAGE, stdout); return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
      case OPT_VERSION:
        std::printf("mktree %s\n", BTREE_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
      case ':': return usage_error(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        return usage_error(optopt ? std::string("unknown option -") + static_cast<char>(optopt)
                                  : std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (optind != argc) return usage_error(std::string("unexpected argument ") + argv[optind]);
  // One source of keys at a time.
  int sources = keys_given + (plan.nodes > 0) + chain.has_value() + key_file.has_value();
  if (sources > 1) {
    std::string named;
    if (keys_given) named += " -n";
    if (plan.nodes > 0) named += " --nodes";
    if (chain) named += " --chain";
    if (key_file) named += " --keys";
    return usage_error("these options exclude one another:" + named);
  }
  if ((chain || key_file) && (plan.shuffle || seed_given)) {
    return usage_error(std::string(plan.shuffle ? "--shuffle" : "-s") + " does not go with " +
                       (chain ? "--chain" : "--keys"));
  }
  if (!key_file && (order_given || skip_duplicates)) {
    return usage_error(std::string(order_given ? "--order" : "--skip-duplicates") + " needs --keys");
  }

  std::string error;
  if (!target_free(target, error)) {
    std::fprintf(stderr, "mktree: %s\n", error.c_str());
    return 2;
  }
  // A line on the terminal while a large tree is built and written.
  build_progress progress;
  std::unique_ptr<progress_line> line;
  if (progress_wanted(progress_enabled)) {
    target.progress = &progress;
    std::uint64_t planned = plan.nodes;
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
  }
  tree_counts counts;
  bool ok;
  if (chain) {
    ok = write_chain(target, *chain, error);
    counts.nodes = counts.keys = *chain;
    counts.depth = static_cast<std::uint32_t>(*chain);
  } else if (key_file) {
    std::vector<std::string> keys;
    tree_image tree;
    ok = read_key_lines(*key_file, keys, error) && build_tree_from_keys(keys, order, skip_duplicates, tree, error);
    if (ok && key_file) error = (*key_file == "-" ? std::string("standard input") : *key_file) + ": " + error;
    if (!ok && error.rfind("line ", 0) == 0) error = (*key_file == "-" ? std::string("standard input") : *key_file) + ": " + error;
    if (ok) {
      counts = count_tree(tree);
      ok = write_tree(target, tree, error);
    }
  } else {
    ok = write_generated_tree(target, plan, counts, error);
  }
  if (line) line->stop();
  if (!ok) {
    std::fprintf(stderr, "mktree: %s\n", error.c_str());
    return 2;
  }
  if (chain) {
    std::printf("nodes: %llu\nkeys: %llu\ndepth: %llu\n", static_cast<unsigned long long>(*chain),
                static_cast<unsigned long long>(*chain), static_cast<unsigned long long>(*chain));
  } else {
    print_counts(counts);
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
}
