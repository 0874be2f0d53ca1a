// mktree: writes btree.bin and stu.bin holding a generated tree.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "generator.h"

namespace {

const char USAGE[] =
    "usage: mktree [-C DIR] [-n KEYS | --nodes N | --chain N] [-s SEED] [--shuffle]\n"
    "  -n KEYS     insert KEYS random distinct roll numbers (default 100)\n"
    "  --nodes N   insert keys until the tree has N nodes\n"
    "  --chain N   write a chain of N nodes, each the only child of the one before\n"
    "  -s SEED     seed of the roll numbers and the shuffle (default 1)\n"
    "  --shuffle   number the nodes in random order\n"
    "  -C DIR      write the files into DIR (default .)\n"
    "Prints the tree's counts: nodes, keys, depth and nodes per level.\n";

// Takes the whole text as a decimal number or returns false, leaving out as it was.
bool parse_count(const char* text, std::uint64_t& out) {
  char* end = nullptr;
  // strtoull reports overflow through errno but does not clear it on success, so an old error
  // would look like a new one.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  // end == text means no digits were found; a character left at end refuses "12x". The minus is
  // checked because strtoull would turn "-1" into the largest unsigned value.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Starting at 256 keeps these codes apart from the characters getopt_long returns for short
  // options.
  enum { OPT_NODES = 256, OPT_CHAIN, OPT_SHUFFLE };
  static const option LONG_OPTIONS[] = {
      {"nodes", required_argument, nullptr, OPT_NODES},
      {"chain", required_argument, nullptr, OPT_CHAIN},
      {"shuffle", no_argument, nullptr, OPT_SHUFFLE},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  tree_plan plan;
  plan.keys = 100;
  std::uint64_t chain = 0;
  bool is_chain = false;
  std::string dir = ".";
  int c;
  while ((c = getopt_long(argc, argv, "C:n:s:h", LONG_OPTIONS, nullptr)) != -1) {
    bool ok = true;
    switch (c) {
      case 'C': dir = optarg; break;
      case 'n': ok = parse_count(optarg, plan.keys); break;
      case 's': ok = parse_count(optarg, plan.seed); break;
      case OPT_NODES: ok = parse_count(optarg, plan.nodes); break;
      case OPT_CHAIN: ok = parse_count(optarg, chain); is_chain = true; break;
      case OPT_SHUFFLE: plan.shuffle = true; break;
      case 'h': std::fputs(USAGE, stdout); return 0;
      // An unknown option or a missing argument comes back as '?' and ends here, with exit status
      // 2.
      default: ok = false;
    }
    if (!ok) {
      std::fputs(USAGE, stderr);
      return 2;
    }
  }
  // optind short of argc means an operand was left over. Both node counts are held to 2147483647,
  // the largest signed 32-bit number, before anything is built or written.
  if (optind != argc || (is_chain && chain > 0x7fffffffULL) || plan.nodes > 0x7fffffffULL) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  std::string error;
  // The chain is written without a tree_plan, so -n, --nodes, -s and --shuffle are accepted but
  // change nothing here; -C still applies.
  if (is_chain) {
    if (!write_chain(dir, chain, error)) {
      std::fprintf(stderr, "mktree: %s\n", error.c_str());
      return 1;
    }
    // One node a level and one key a node make all three counts equal: --chain 5 prints 5 three
    // times.
    std::printf("nodes: %llu\nkeys: %llu\ndepth: %llu\n", static_cast<unsigned long long>(chain),
                static_cast<unsigned long long>(chain), static_cast<unsigned long long>(chain));
    return 0;
  }
  tree_image tree = build_tree(plan);
  if (!write_tree(dir, tree, error)) {
    std::fprintf(stderr, "mktree: %s\n", error.c_str());
    return 1;
  }
  // Counted from the tree in memory once the write has succeeded, so a failed write prints no
  // counts and exits with 1.
  tree_counts counts = count_tree(tree);
  std::printf("nodes: %llu\nkeys: %llu\ndepth: %u\n", static_cast<unsigned long long>(counts.nodes),
              static_cast<unsigned long long>(counts.keys), counts.depth);
  for (std::size_t i = 0; i < counts.nodes_per_level.size(); ++i) {
    // Levels are numbered from 0. keys_per_level is read with the same index, so it must be at
    // least as long as nodes_per_level.
    std::printf("level %zu: %llu nodes, %llu keys\n", i,
                static_cast<unsigned long long>(counts.nodes_per_level[i]),
                static_cast<unsigned long long>(counts.keys_per_level[i]));
  }
  return 0;
}
