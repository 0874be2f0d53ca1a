// A student's B-tree for the tests of bisect: minimum degree 10, split on
// the way down on insert, deletion in one pass down, written on its own
// (it shares nothing with the tools). It reads an operations file (the
// path given, else standard input: "+ROLL" or "ROLL" inserts, "-ROLL"
// deletes) and writes btree.bin and stu.bin in its working directory.
//
// A fault, from --fault=NAME or BISECT_FAULT, is a mistake students make:
//   stale_separator_left, stale_separator_right  a borrow leaves the parent's
//       old key as the separator
//   no_fixup            a delete goes down into a child of t-1 keys as it is
//   root_not_shrunk     a root emptied by a merge stays the root
//   key_count_kept      a delete from a leaf does not lower its key count
//   median_in_both      a split keeps the median in the left half as well
//   header_not_updated  the header keeps the old root after a root split
//   child_not_moved     a borrow between inner nodes leaves the child link
//   keep_freed          freed nodes stay in the file (not a fault of the tree)
//   crash_at=N, exit_at=N, hang_at=N, nothing_at=N   from N operations on:
//       abort, exit with status 4, hang (with a child of its own in its
//       process group), or write nothing
// --order=numeric compares roll numbers as numbers, else as bytes;
// --pause-ms=N sleeps that long first, a slower program for the benchmark.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int T = 10;
constexpr int MAXK = 2 * T - 1;

struct node {
  int n = 0;
  std::string key[MAXK + 1];  // one spare for median_in_both
  int child[2 * T + 1] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  bool leaf = true;
  bool freed = false;
};

std::string fault;
bool numeric = false;
std::size_t operation = 0;  // the line being run, from 1
bool fired = false;

// The fault changes what this operation does: told once, on standard
// error, so that a test knows the first operation whose tree is wrong.
bool take(const char* name) {
  if (fault != name) return false;
  if (!fired) std::fprintf(stderr, "fault %s first taken at operation %zu\n", name, operation);
  fired = true;
  return true;
}

// A link followed: a faulty tree may lead nowhere, which ends the run as
// a crash would.
int follow(int c) {
  if (c < 0) {
    std::fprintf(stderr, "no child to go down to at operation %zu\n", operation);
    std::abort();
  }
  return c;
}
std::vector<node> nodes;
int root = -1;
int header_root = -1;  // what the header says: the root, unless header_not_updated

// The header follows the root; with header_not_updated, once a root split
// has left it behind it stays where it was.
void new_root(int r) {
  root = r;
  if (!fired || fault != "header_not_updated") header_root = r;
}

int less_than(const std::string& a, const std::string& b) {
  if (numeric) {
    std::size_t i = a.find_first_not_of('0'), j = b.find_first_not_of('0');
    std::string x = i == std::string::npos ? "" : a.substr(i), y = j == std::string::npos ? "" : b.substr(j);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x < y ? -1 : x == y ? 0 : 1;
  }
  int c = std::strcmp(a.c_str(), b.c_str());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int fresh(bool leaf) {
  nodes.emplace_back();
  nodes.back().leaf = leaf;
  return static_cast<int>(nodes.size()) - 1;
}

// Splits the full child i of x.
void split(int x, int i) {
  int y = nodes[x].child[i];
  int z = fresh(nodes[y].leaf);
  node& ny = nodes[y];
  node& nz = nodes[z];
  node& nx = nodes[x];
  for (int j = 0; j < T - 1; ++j) nz.key[j] = ny.key[j + T];
  if (!ny.leaf) {
    for (int j = 0; j < T; ++j) {
      nz.child[j] = ny.child[j + T];
      ny.child[j + T] = -1;
    }
  }
  nz.n = T - 1;
  for (int j = nx.n; j >= i + 1; --j) nx.child[j + 1] = nx.child[j];
  nx.child[i + 1] = z;
  for (int j = nx.n - 1; j >= i; --j) nx.key[j + 1] = nx.key[j];
  nx.key[i] = ny.key[T - 1];
  ++nx.n;
  ny.n = take("median_in_both") ? T : T - 1;
  for (int j = ny.n; j < MAXK; ++j) ny.key[j].clear();
}

void insert(const std::string& k) {
  if (root < 0) {
    new_root(fresh(true));
  }
  if (nodes[root].n == MAXK) {
    int s = fresh(false);
    nodes[s].child[0] = root;
    take("header_not_updated");
    new_root(s);
    split(s, 0);
  }
  int x = root;
  for (int depth = 0;; ++depth) {
    if (depth > 64) std::abort();  // a faulty tree that goes round
    node& nx = nodes[x];
    int i = 0;
    while (i < nx.n && less_than(nx.key[i], k) < 0) ++i;
    if (nx.leaf) {
      for (int j = nx.n; j > i; --j) nx.key[j] = nx.key[j - 1];
      nx.key[i] = k;
      ++nx.n;
      return;
    }
    if (nodes[follow(nx.child[i])].n >= MAXK) {
      split(x, i);
      if (less_than(k, nodes[x].key[i]) > 0) ++i;
    }
    x = nodes[x].child[i];
  }
}

// Child i+1 of x merged into child i around key i.
void merge(int x, int i) {
  node& nx = nodes[x];
  node& a = nodes[follow(nx.child[i])];
  node& b = nodes[follow(nx.child[i + 1])];
  a.key[a.n] = nx.key[i];
  for (int j = 0; j < b.n; ++j) a.key[a.n + 1 + j] = b.key[j];
  for (int j = 0; j <= b.n; ++j) a.child[a.n + 1 + j] = b.child[j];
  a.n += 1 + b.n;
  b.freed = true;
  for (int j = i; j + 1 < nx.n; ++j) nx.key[j] = nx.key[j + 1];
  for (int j = i + 1; j < nx.n; ++j) nx.child[j] = nx.child[j + 1];
  nx.child[nx.n] = -1;
  --nx.n;
  nx.key[nx.n].clear();
  if (x == root && nx.n == 0 && !take("root_not_shrunk")) {
    nx.freed = true;
    new_root(nx.child[0]);
  }
}

// A borrow between inner nodes moves a child link along with the key
// (child_not_moved: it is left out, and the link lost).
void take_from_left(int x, int i) {
  node& nx = nodes[x];
  node& c = nodes[nx.child[i]];
  node& l = nodes[nx.child[i - 1]];
  bool move = c.leaf || !take("child_not_moved");
  for (int j = c.n; j > 0; --j) c.key[j] = c.key[j - 1];
  if (move) {
    for (int j = c.n + 1; j > 0; --j) c.child[j] = c.child[j - 1];
    c.child[0] = l.child[l.n];
  }
  c.key[0] = nx.key[i - 1];
  ++c.n;
  if (!take("stale_separator_left")) nx.key[i - 1] = l.key[l.n - 1];
  l.key[l.n - 1].clear();
  l.child[l.n] = -1;
  --l.n;
}

void take_from_right(int x, int i) {
  node& nx = nodes[x];
  node& c = nodes[nx.child[i]];
  node& r = nodes[nx.child[i + 1]];
  bool move = c.leaf || !take("child_not_moved");
  c.key[c.n] = nx.key[i];
  if (move) c.child[c.n + 1] = r.child[0];
  ++c.n;
  if (!take("stale_separator_right")) nx.key[i] = r.key[0];
  for (int j = 0; j + 1 < r.n; ++j) r.key[j] = r.key[j + 1];
  r.key[r.n - 1].clear();
  for (int j = 0; j < r.n; ++j) r.child[j] = r.child[j + 1];
  r.child[r.n] = -1;
  --r.n;
}

void remove_key(std::string k) {
  int x = root;
  for (int depth = 0; x >= 0; ++depth) {
    if (depth > 64) std::abort();
    node& nx = nodes[x];
    int i = 0;
    while (i < nx.n && less_than(nx.key[i], k) < 0) ++i;
    bool here = i < nx.n && less_than(nx.key[i], k) == 0;
    if (nx.leaf) {
      if (!here) return;
      for (int j = i; j + 1 < nx.n; ++j) nx.key[j] = nx.key[j + 1];
      nx.key[nx.n - 1].clear();
      if (!take("key_count_kept")) --nx.n;
      if (x == root && nx.n == 0) {
        nx.freed = true;
        new_root(-1);
      }
      return;
    }
    if (here) {
      int y = follow(nx.child[i]), z = follow(nx.child[i + 1]);
      if (nodes[y].n >= T || nodes[z].n >= T) {
        bool before = nodes[y].n >= T;
        int w = before ? y : z;
        while (!nodes[w].leaf) w = follow(nodes[w].child[before ? nodes[w].n : 0]);
        std::string r = before ? nodes[w].key[nodes[w].n - 1] : nodes[w].key[0];
        nodes[x].key[i] = r;
        k = r;
        x = before ? y : z;
        continue;
      }
      merge(x, i);
      x = y;
      continue;
    }
    int c = nx.child[i];
    if (nodes[follow(c)].n == T - 1 && !take("no_fixup")) {
      bool left = i > 0 && nodes[nx.child[i - 1]].n >= T;
      bool right = i < nx.n && nodes[nx.child[i + 1]].n >= T;
      if (left) {
        take_from_left(x, i);
      } else if (right) {
        take_from_right(x, i);
      } else if (i > 0) {
        c = nx.child[i - 1];
        merge(x, i - 1);
      } else {
        merge(x, i);
      }
    }
    x = c;
  }
}

void put32(char* at, std::int32_t v) { std::memcpy(at, &v, 4); }

bool write_files() {
  // Node numbers of the file: every node ever made (keep_freed), or the
  // live ones in pre-order.
  std::vector<int> number(nodes.size(), -1), order;
  if (fault == "keep_freed") {
    for (std::size_t i = 0; i < nodes.size(); ++i) order.push_back(static_cast<int>(i));
  } else if (header_root >= 0) {
    std::vector<int> stack{header_root};
    while (!stack.empty()) {
      int n = stack.back();
      stack.pop_back();
      if (n < 0 || number[n] >= 0) continue;
      number[n] = static_cast<int>(order.size());
      order.push_back(n);
      for (int j = 2 * T; j >= 0; --j) stack.push_back(nodes[n].child[j]);
    }
  }
  for (std::size_t i = 0; i < order.size(); ++i) number[order[i]] = static_cast<int>(i);
  std::string out;
  for (int n : order) {
    char rec[1424] = {};
    const node& nd = nodes[n];
    put32(rec, nd.n);
    for (std::size_t j = 0; j < MAXK && j < static_cast<std::size_t>(nd.n); ++j) {
      std::strncpy(rec + 12 + 70 * j, nd.key[j].c_str(), 61);
    }
    for (std::size_t j = 0; j < std::size_t{2} * T; ++j) put32(rec + 1344 + std::size_t{4} * j, nd.child[j] < 0 ? -1 : number[nd.child[j]]);
    out.append(rec, sizeof rec);
  }
  char header[16] = {};
  put32(header + 4, header_root < 0 ? -1 : number[header_root]);
  std::ofstream h("btree.bin", std::ios::binary), s("stu.bin", std::ios::binary);
  h.write(header, sizeof header);
  s.write(out.data(), static_cast<std::streamsize>(out.size()));
  return h.good() && s.good();
}

// "hang_at=30" gives 30 where the fault is that kind, else 0.
std::size_t at_of(const char* kind) {
  std::string prefix = std::string(kind) + "=";
  return fault.rfind(prefix, 0) == 0 ? std::stoul(fault.substr(prefix.size())) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* from_env = std::getenv("BISECT_FAULT");
  if (from_env) fault = from_env;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--fault=", 0) == 0) {
      fault = a.substr(8);
    } else if (a == "--order=numeric") {
      numeric = true;
    } else if (a.rfind("--pause-ms=", 0) == 0) {
      long ms = std::stol(a.substr(11));
      timespec pause{ms / 1000, (ms % 1000) * 1000000};
      ::nanosleep(&pause, nullptr);
    } else {
      path = a;
    }
  }
  std::ifstream file;
  if (!path.empty()) {
    file.open(path);
    if (!file) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      return 2;
    }
  }
  std::istream& in = path.empty() ? std::cin : file;
  std::vector<std::string> ops;
  for (std::string line; std::getline(in, line);) ops.push_back(line);
  std::size_t crash = at_of("crash_at"), hang = at_of("hang_at"), nothing = at_of("nothing_at");
  std::size_t fail = at_of("exit_at");
  std::printf("%zu operations\n", ops.size());
  std::fflush(stdout);
  if (crash && ops.size() >= crash) {
    std::fprintf(stderr, "about to crash at operation %zu\n", crash);
    std::abort();
  }
  if (hang && ops.size() >= hang) {
    // With a child of its own in its process group: the group's kill
    // must take both. Both hold what they inherited, a test's pipe among
    // them, so the test sees both gone when its end reads end of file.
    // BISECT_READY_FD, where set, gets a byte once both are running.
    if (::fork() == 0) {
      for (;;) ::pause();
    }
    if (const char* ready = std::getenv("BISECT_READY_FD")) {
      if (::write(static_cast<int>(std::strtol(ready, nullptr, 10)), "r", 1) != 1) return 3;
    }
    for (;;) ::pause();
  }
  if (nothing && ops.size() >= nothing) return 0;
  if (fail && ops.size() >= fail) {
    std::fprintf(stderr, "giving up at operation %zu\n", fail);
    return 4;
  }
  for (const std::string& line : ops) {
    ++operation;
    if (!line.empty() && line[0] == '-') {
      remove_key(line.substr(1));
    } else {
      insert(!line.empty() && line[0] == '+' ? line.substr(1) : line);
    }
  }
  return write_files() ? 0 : 1;
}
