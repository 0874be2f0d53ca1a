// The benchmark. Generates trees with the project's generator, runs trav,
// the stdio baseline, the floors and the commands of btree-inspect on each,
// alternating and several times in one run, and prints medians, spreads
// and ratios.
//
//   run_bench --bin DIR [--work DIR] [--rounds N] [--nodes N,N,...]
//             [--sections trav,commands,threads,chain]
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "btree_file.h"

// Times other programs and prints how they compare. run() starts a command through spawn(), waits
// for it and returns its wall time, CPU time and peak RSS as a sample, and median() and spread()
// reduce the samples of several rounds to the printed figures. main() reads the options, checks
// the free space, makes a work directory and goes through the wanted sections, which share the
// tree last written there. Their order matters: commands and threads measure the tree the size
// loop leaves behind, and chain overwrites it. g_work_dir lets die(), the signal handler and the
// normal end remove the directory through remove_work().
extern char** environ;

namespace {

enum target_t { TO_NULL, TO_FILE, TO_PIPE };
// Indexed by target_t, so the entries must keep the order of the enumerators.
const char* const TARGET_NAMES[] = {"/dev/null", "file", "| wc -c"};

struct sample {
  double seconds;
  // Taken from ru_maxrss as it is, which Linux already gives in KiB.
  long rss_kib;
  double cpu_seconds = 0;  // user and system time of the command
};

// main() files its results under name and target together, so two commands with the same target
// need different names or their samples would mix.
struct command {
  std::string name;
  std::vector<std::string> argv;
  target_t target;
};

// The work directory and the files in it, removed however the run ends.
char g_work_dir[4096];
// A fixed list, so removal needs no directory scan. A file a run creates but that is not named
// here makes the final rmdir fail and leaves the directory behind.
const char* const WORK_FILES[] = {"stu.bin",   "btree.bin",    "out.txt",       "baseline.txt",
                                  "out.txt.unused", "page.html", "copy/stu.bin", "copy/btree.bin"};

// Does nothing while g_work_dir is empty, so die() may be called before the directory exists.
// Failed unlinks are ignored, because not every section creates every file.
void remove_work() {
  if (!g_work_dir[0]) return;
  // Room for the 4095 characters g_work_dir can hold, a slash, the longest name in WORK_FILES and
  // the closing NUL.
  char path[4200];
  for (const char* f : WORK_FILES) {
    std::snprintf(path, sizeof path, "%s/%s", g_work_dir, f);
    ::unlink(path);
  }
  // copy goes before its parent, since rmdir takes only an empty directory.
  std::snprintf(path, sizeof path, "%s/copy", g_work_dir);
  ::rmdir(path);
  ::rmdir(g_work_dir);
}

// The page cache's hold on a file: how it is emptied and how much of the
// file it still holds.
void evict(const std::string& path) {
  // POSIX_FADV_DONTNEED leaves dirty pages in the cache, which is why run() calls sync() before
  // the first eviction. A length of 0 means up to the end of the file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Maps the file without touching its pages and asks mincore() which of them are in memory, giving
// a share from 0 to 1. The result is also 0 for an empty file and for one that cannot be opened or
// mapped.
double resident_share(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st{};
  double share = 0;
  // mmap refuses a length of 0, so an empty file never gets that far.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      // One byte a page, rounded up for a partial last page: 10000 bytes with 4096-byte pages give
      // 14095 / 4096 = 3 entries.
      std::vector<unsigned char> in((size + page - 1) / page);
      if (::mincore(map, size, in.data()) == 0) {
        std::size_t n = 0;
        // Only the lowest bit says that the page is resident; the other bits are reserved.
        for (unsigned char b : in) n += b & 1;
        share = static_cast<double>(n) / static_cast<double>(in.size());
      }
      ::munmap(map, size);
    }
  }
  ::close(fd);
  return share;
}

// How a run finds the node files: in memory, out of it, or pushed out
// every 20 ms while it runs (a cache smaller than the file).
enum cache_mode { WARM, COLD, EVICTING };
// Indexed by cache_mode, in the order of its enumerators.
const char* const CACHE_NAMES[] = {"warm", "cold", "evicting"};

// Signal-safe: unlink and rmdir only.
extern "C" void remove_work_and_die(int sig) {
  // After the cleanup the default action is put back and the signal raised again, so that the
  // parent sees a process ended by that signal and not a normal exit.
  remove_work();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// std::exit() does not unwind the stack, so no local object could clean up here; the work
// directory is removed by hand first.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "run_bench: %s\n", what.c_str());
  remove_work();
  std::exit(1);
}

// Starts argv in `dir` and returns its pid, which the caller has to wait for. A negative in_fd or
// close_fd means that there is nothing to redirect or close; standard error stays the driver's
// own.
pid_t spawn(const std::string& dir, const std::vector<std::string>& argv, int in_fd, int out_fd,
            int close_fd) {
  // posix_spawn shares the parent's memory until exec, so the child's peak
  // RSS is the program's own, not a copy of this driver's.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The directory changes before the exec, so relative file arguments, and a relative program path
  // with a slash in it, count from `dir`.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  // The copy made by dup2 loses the close-on-exec flag while the O_CLOEXEC original closes at the
  // exec. The child therefore keeps descriptor 1 and no stray end of a pipe.
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (close_fd >= 0) posix_spawn_file_actions_addclose(&actions, close_fd);
  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, which outlive the call; the cast only meets the
  // signature, as posix_spawn does not change the arguments.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so strerror gets rc and not errno.
  if (rc != 0) die("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Runs `argv` in `dir` with standard output to the target; returns the wall
// time and the peak RSS of `argv` itself. An exit status above `highest`
// ends the benchmark (check exits 1 on a tree that is no B-tree).
sample run(const std::string& dir, const std::vector<std::string>& argv, target_t target,
           const std::string& out_file, int highest = 0, cache_mode cache = WARM,
           const std::vector<std::string>& cached = {}) {
  int pipe_fds[2] = {-1, -1};
  // Without O_CLOEXEC, wc would inherit the write end of its own pipe and never see the end of its
  // input.
  if (target == TO_PIPE && ::pipe2(pipe_fds, O_CLOEXEC) != 0) die("pipe failed");
  // Opened for every target: with TO_PIPE it takes the count that wc prints.
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int out_fd = target == TO_PIPE ? pipe_fds[1]
               : target == TO_FILE
                   ? ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                   : null_fd;
  if (out_fd < 0 || null_fd < 0) die("cannot open the output");
  // Every run starts with no dirty pages, so none pays for an earlier
  // run's writeback.
  ::sync();
  if (cache != WARM) {
    for (const std::string& f : cached) {
      evict(f);
      // Up to 1% may stay, so 10 resident pages of 1000 pass and 11 end the benchmark. WARM skips
      // this block and takes the cache as it stands.
      if (resident_share(f) > 0.01) die(f + " stays in the page cache: cold runs cannot be measured here");
    }
  }
  std::atomic<bool> running{true};
  std::thread evictor;
  if (cache == EVICTING) {
    evictor = std::thread([&] {
      while (running.load()) {
        for (const std::string& f : cached) evict(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  // The clock starts after the sync, the eviction and the opening of the output, so only the start
  // and the life of the command are timed.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = spawn(dir, argv, -1, out_fd, -1);
  pid_t reader = -1;
  if (target == TO_PIPE) {
    // The driver drops its read end once wc has one, so that a writer whose reader has died gets a
    // broken pipe and does not block.
    reader = spawn(dir, {"wc", "-c"}, pipe_fds[0], null_fd, -1);
    ::close(pipe_fds[0]);
  }
  // The write end must be closed here before the waits: while the driver holds it, wc sees no end
  // of input and the waitpid() below would never return. With TO_NULL out_fd is null_fd itself,
  // which is closed once, later.
  if (out_fd != null_fd) ::close(out_fd);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child; RUSAGE_CHILDREN would give the highest peak of all
  // children waited for so far.
  if (::wait4(pid, &status, 0, &usage) < 0) die("wait failed");
  // Waiting for wc before the clock stops makes a pipe run include the draining of the pipe. The
  // CPU time of wc is not in the sample.
  if (reader > 0) ::waitpid(reader, nullptr, 0);
  auto end = std::chrono::steady_clock::now();
  // The evictor is stopped after the end time is taken, as the join may wait out its 20 ms sleep.
  running.store(false);
  if (evictor.joinable()) evictor.join();
  ::close(null_fd);
  // A command killed by a signal fails here whatever `highest` is.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > highest) die(argv[0] + " failed in " + dir);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss,
          secs(usage.ru_utime) + secs(usage.ru_stime)};
}

// Takes a copy because it sorts. The list must not be empty, which rounds >= 1 ensures for the
// lists filled once a round. {3, 1, 2} gives 2 and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// (max - min) / median, in percent.
double spread(const std::vector<double>& v) {
  // For {0.9, 1.0, 1.2} this is 100 * 0.3 / 1.0 = 30%.
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return 100.0 * (*hi - *lo) / median(v);
}

std::vector<std::uint64_t> parse_list(const char* text) {
  std::vector<std::uint64_t> out;
  for (const char* p = text; *p;) {
    char* end;
    out.push_back(std::strtoull(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
    // p equals end only where no comma was skipped, so anything but a comma or the end of the text
    // after a number stops here: "12x" dies at the x, while "5," gives just 5.
    if (end == p && *p) die("bad list");
  }
  return out;
}

// Every command against cat in the same run, on the tree in `dir`: warm,
// cold and with the cache pushed out as it runs; wall and CPU time, and
// the CPU of the default -j against -j1.
void commands_against_cat(const std::string& bin, const std::string& dir, const std::string& out_file, int rounds) {
  std::string inspect = bin + "/btree-inspect";
  std::string copy = dir + "/copy";
  ::mkdir(copy.c_str(), 0755);
  // "copy/" is relative, which works because run() starts cp inside `dir`.
  run(dir, {"cp", "stu.bin", "btree.bin", "copy/"}, TO_NULL, out_file);
  // Each list serves twice: as the arguments of cat, and as the files to push out of the cache for
  // the cold and evicting runs.
  std::vector<std::string> nodes = {dir + "/stu.bin"}, both = {dir + "/stu.bin", copy + "/stu.bin"};
  // A key that stands in the tree, for find --all.
  run(dir, {inspect, "keys"}, TO_FILE, out_file);
  std::string key;
  if (FILE* f = std::fopen(out_file.c_str(), "r")) {
    char line[128];
    // Each line overwrites the one before, so the key is the 1000th, or the last one if the output
    // is shorter.
    for (int i = 0; i < 1000 && std::fgets(line, sizeof line, f); ++i) key = line;
    std::fclose(f);
  }
  // fgets keeps the newline, which would otherwise become part of the argument to find.
  if (!key.empty() && key.back() == '\n') key.pop_back();
  struct row {
    std::string name;
    std::vector<std::string> args;
    bool two_files;
    bool cold_too;
  };
  const std::vector<row> rows = {
      {"check", {"check"}, false, true},
      {"stats", {"stats"}, false, true},
      {"dump", {"dump"}, false, true},
      {"dump --json", {"dump", "--json"}, false, false},
      {"keys", {"keys"}, false, true},
      {"tree", {"tree"}, false, false},
      {"find --all", {"find", "--all", key}, false, false},
      {"diff (a copy)", {"diff", "copy"}, true, true},
      {"html", {"html", "--max-nodes", "200000", "-o", "page.html", "--force"}, false, false},
      {"dot", {"dot"}, false, false},
  };
  std::printf("\nevery command against cat stu.bin (diff: cat of both node files), the default -j and -j1;\n"
              "medians of %d alternating runs; cpu: user and system seconds\n", rounds);
  std::printf("  %-14s %-8s | %7s %7s | %7s %7s | %6s %7s | %7s\n", "command", "cache", "s", "cpu s", "-j1 s",
              "cpu s", "/cat", "-j1/cat", "cpu/-j1");
  for (cache_mode cache : {WARM, COLD, EVICTING}) {
    for (const row& r : rows) {
      // Cold: the commands that read the whole file; a cache smaller than
      // the file: check, the one a huge tree is given first.
      if (cache == COLD && !r.cold_too) continue;
      if (cache == EVICTING && r.name != "check") continue;
      const std::vector<std::string>& files = r.two_files ? both : nodes;
      std::vector<double> cmd_s, cmd_cpu, one_s, one_cpu, cat_s;
      std::vector<std::string> argv = {inspect, "--no-progress"};
      argv.insert(argv.end(), r.args.begin(), r.args.end());
      std::vector<std::string> argv1 = argv;
      // Goes in right after the program name, ahead of the subcommand: btree-inspect -j1
      // --no-progress check.
      argv1.insert(argv1.begin() + 1, "-j1");
      std::vector<std::string> cat = {"cat"};
      cat.insert(cat.end(), files.begin(), files.end());
      // The three commands take turns within a round, so that a slow drift of the machine falls on
      // all of them and not on one side of a ratio.
      for (int i = 0; i < rounds; ++i) {
        sample a = run(dir, argv, TO_NULL, out_file, 1, cache, files);
        sample c = run(dir, cat, TO_NULL, out_file, 0, cache, files);
        sample b = run(dir, argv1, TO_NULL, out_file, 1, cache, files);
        cmd_s.push_back(a.seconds);
        cmd_cpu.push_back(a.cpu_seconds);
        one_s.push_back(b.seconds);
        one_cpu.push_back(b.cpu_seconds);
        cat_s.push_back(c.seconds);
      }
      double cat_median = median(cat_s);
      // The last column compares CPU time with CPU time: 1.2 s at the default -j against 1.0 s at
      // -j1 prints 1.20, the extra work that the threads cost.
      std::printf("  %-14s %-8s | %7.3f %7.3f | %7.3f %7.3f | %6.2f %7.2f | %7.2f\n", r.name.c_str(),
                  CACHE_NAMES[cache], median(cmd_s), median(cmd_cpu), median(one_s), median(one_cpu),
                  median(cmd_s) / cat_median, median(one_s) / cat_median, median(cmd_cpu) / median(one_cpu));
      // Shows each row as soon as it is measured, even where standard output is a file or a pipe
      // and so fully buffered.
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin, work = "/tmp";
  int rounds = 5;
  std::vector<std::uint64_t> sizes = {200000, 1000000};
  std::string sections = "trav,commands,threads,chain";
  // Options come as pairs of name and value: i steps by two, and the condition keeps argv[i + 1]
  // in range.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--bin") bin = argv[i + 1];
    else if (opt == "--sections") sections = argv[i + 1];
    else if (opt == "--work") work = argv[i + 1];
    else if (opt == "--rounds") rounds = static_cast<int>(std::strtol(argv[i + 1], nullptr, 10));
    else if (opt == "--nodes") sizes = parse_list(argv[i + 1]);
    else die("unknown option " + opt);
  }
  if (bin.empty() || rounds < 1) {
    die("usage: run_bench --bin DIR [--work DIR] [--rounds N] [--nodes N,...] [--sections trav,commands,threads,chain]");
  }
  // The commas around both strings make only whole names match: in ",trav,chain," a search for
  // ",chain," succeeds and one for ",tra," does not.
  auto wanted = [&](const char* name) {
    return ("," + sections + ",").find("," + std::string(name) + ",") != std::string::npos;
  };

  std::uint64_t largest = *std::max_element(sizes.begin(), sizes.end());
  // One tree on disk at a time, plus two output copies of about 30 bytes a key.
  std::uint64_t need = largest * NODE_SIZE + 2 * largest * 19 * 30 + (1ULL << 30);
  struct statvfs fs{};
  if (::statvfs(work.c_str(), &fs) != 0) die("cannot stat " + work);
  // f_bavail counts the blocks an unprivileged user may still take, in units of f_frsize.
  std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (free_bytes < need) {
    die("needs " + std::to_string(need >> 20) + " MiB free in " + work + ", has " +
        std::to_string(free_bytes >> 20));
  }
  std::string base = work + "/btree-bench-XXXXXX";
  // mkdtemp writes the final name over the X's in place, so it needs a writable, NUL-terminated
  // buffer.
  std::vector<char> templ(base.begin(), base.end());
  templ.push_back('\0');
  if (!::mkdtemp(templ.data())) die("mkdtemp failed in " + work);
  std::string dir = templ.data();
  // Set once the directory exists and before the handlers are installed; from here on die() and
  // the four signals below remove it.
  std::snprintf(g_work_dir, sizeof g_work_dir, "%s", dir.c_str());
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, remove_work_and_die);
  std::string out_file = dir + "/out.txt";
  unsigned cpus = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // The affinity mask may allow fewer CPUs than the machine has; the plain count is the fallback
  // if the mask cannot be read.
  int usable = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : static_cast<int>(cpus);
  std::printf("CPUs here: %u, this run may use %d (btree-inspect's default -j: min(those, 16))\n", cpus, usable);

  // The driver's own pages count in a child's peak RSS (they are the
  // child's until it execs), so the RSS of `true` is the floor of that column.
  long floor_rss = run(dir, {"true"}, TO_NULL, out_file).rss_kib;
  std::printf("rounds: %d, medians with spread (max-min)/median; RSS of `true` here: %ld KiB\n\n",
              rounds, floor_rss);
  std::printf("%-8s %-8s %-9s | %7s %5s %7s %6s %7s | %7s %5s | %6s %9s %9s\n", "nodes",
              "order", "output", "trav s", "spr%", "ns/node", "MB/s", "RSS KiB", "base s",
              "spr%", "/base", "/design+o", "/physical");

  // Stays 0 when the trav section does not run, and the threads section then leaves out its
  // estimate for a huge tree.
  double check_per_node = 0;
  for (std::uint64_t nodes : sizes) {
    for (bool shuffle : {false, true}) {
      if (!wanted("trav")) {
        // The last tree alone, for the sections after.
        if (nodes != largest || !shuffle) continue;
        run(dir, {bin + "/mktree", "--force", "--nodes", std::to_string(nodes), "-s", "42", "--shuffle"}, TO_NULL,
            out_file);
        continue;
      }
      std::vector<std::string> make = {bin + "/mktree", "--force", "--nodes", std::to_string(nodes), "-s",
                                       "42"};
      if (shuffle) make.push_back("--shuffle");
      run(dir, make, TO_NULL, out_file);
      // The output's size, and the baseline's bytes checked against trav's.
      std::string base_file = dir + "/baseline.txt";
      run(dir, {bin + "/trav"}, TO_FILE, out_file);
      run(dir, {bin + "/baseline_trav"}, TO_FILE, base_file);
      // cmp exits nonzero at the first difference and run() allows only 0 here, so a baseline that
      // prints other bytes ends the benchmark. The .unused path is never opened, as the target is
      // TO_NULL.
      run(dir, {"cmp", "-s", out_file, base_file}, TO_NULL, out_file + ".unused");
      struct stat st{};
      if (::stat(out_file.c_str(), &st) != 0) die("cannot stat " + out_file);
      ::unlink(base_file.c_str());
      // Kept before the JSON dump overwrites out.txt and st. output_floor takes this number as its
      // argument and writes as many bytes as trav did.
      std::string bytes = std::to_string(st.st_size);
      run(dir, {bin + "/btree-inspect", "dump", "--json"}, TO_FILE, out_file);
      if (::stat(out_file.c_str(), &st) != 0) die("cannot stat " + out_file);
      std::string json_bytes = std::to_string(st.st_size);

      std::vector<command> commands;
      for (target_t t : {TO_NULL, TO_FILE, TO_PIPE}) {
        commands.push_back({"trav", {bin + "/trav"}, t});
        commands.push_back({"base", {bin + "/baseline_trav"}, t});
        commands.push_back({"output", {bin + "/output_floor", bytes}, t});
        commands.push_back({"json output", {bin + "/output_floor", json_bytes}, t});
      }
      commands.push_back({"design", {bin + "/design_floor"}, TO_NULL});
      commands.push_back({"cat", {"cat", NODE_FILE}, TO_NULL});
      // btree-inspect: the dump on every core and on one, JSON, check, stats.
      std::string inspect = bin + "/btree-inspect";
      for (target_t t : {TO_NULL, TO_FILE, TO_PIPE}) {
        commands.push_back({"dump", {inspect, "dump"}, t});
        commands.push_back({"dump -j1", {inspect, "-j1", "dump"}, t});
      }
      for (target_t t : {TO_NULL, TO_FILE, TO_PIPE}) commands.push_back({"dump --json", {inspect, "dump", "--json"}, t});
      for (const char* name : {"check", "stats", "keys"}) {
        commands.push_back({name, {inspect, name}, TO_NULL});
        commands.push_back({std::string(name) + " -j1", {inspect, "-j1", name}, TO_NULL});
      }

      std::map<std::pair<std::string, int>, std::vector<double>> times;
      std::map<std::pair<std::string, int>, long> rss;
      // Rounds are the outer loop, so the samples of each command are spread over the whole
      // measurement and not taken back to back.
      for (int r = 0; r < rounds; ++r) {
        for (const command& c : commands) {
          sample s = run(dir, c.argv, c.target, out_file);
          times[{c.name, c.target}].push_back(s.seconds);
          // The highest peak over all rounds; a new map entry starts at 0.
          rss[{c.name, c.target}] = std::max(rss[{c.name, c.target}], s.rss_kib);
        }
      }
      // operator[] makes an empty list for an unknown key, and median() cannot take one, so the
      // names looked up from here on must match those given to `commands` exactly.
      double design = median(times[{"design", TO_NULL}]);
      double cat = median(times[{"cat", TO_NULL}]);
      for (target_t t : {TO_NULL, TO_FILE, TO_PIPE}) {
        double trav = median(times[{"trav", t}]);
        double baseline = median(times[{"base", t}]);
        double output = median(times[{"output", t}]);
        // The last two ratios set trav against a floor plus the cost of writing the same bytes to
        // the same target. With trav at 0.6 s, design at 0.4 s and output at 0.1 s, /design+o is
        // 0.6 / 0.5 = 1.200.
        std::printf("%-8llu %-8s %-9s | %7.3f %5.1f %7.0f %6.0f %7ld | %7.3f %5.1f | %6.3f %9.3f %9.2f\n",
                    static_cast<unsigned long long>(nodes), shuffle ? "shuffled" : "alloc",
                    TARGET_NAMES[t], trav, spread(times[{"trav", t}]),
                    trav * 1e9 / static_cast<double>(nodes), std::stod(bytes) / trav / 1e6,
                    rss[{"trav", t}], baseline, spread(times[{"base", t}]), trav / baseline,
                    trav / (design + output), trav / (cat + output));
      }
      std::printf("%-8s %-8s floors: design %.3f s (spread %.1f%%), cat %.3f s, output to "
                  "null/file/pipe %.3f/%.3f/%.3f s; %s output bytes; baseline RSS %ld KiB\n",
                  "", "", design, spread(times[{"design", TO_NULL}]), cat,
                  median(times[{"output", TO_NULL}]), median(times[{"output", TO_FILE}]),
                  median(times[{"output", TO_PIPE}]), bytes.c_str(), rss[{"base", TO_FILE}]);
      // btree-inspect against the baseline, the file read once and the
      // bytes it writes.
      std::printf("%-8s %-8s btree-inspect to /dev/null unless said: s, peak RSS KiB, ratios\n", "", "");
      for (target_t t : {TO_NULL, TO_FILE, TO_PIPE}) {
        double dump = median(times[{"dump", t}]);
        double one = median(times[{"dump -j1", t}]);
        double baseline = median(times[{"base", t}]);
        std::printf("%-8s %-8s   dump %-9s %6.3f s (spr %4.1f%%) %6ld KiB  -j1 %6.3f s | base/dump %5.2f  "
                    "dump/(cat+out) %5.2f\n",
                    "", "", TARGET_NAMES[t], dump, spread(times[{"dump", t}]), rss[{"dump", t}], one,
                    baseline / dump, dump / (cat + median(times[{"output", t}])));
      }
      for (target_t t : {TO_NULL, TO_FILE, TO_PIPE}) {
        double json = median(times[{"dump --json", t}]);
        std::printf("%-8s %-8s   json %-9s %6.3f s (spr %4.1f%%) %6ld KiB | json/(cat+out) %5.2f (%s bytes)\n", "",
                    "", TARGET_NAMES[t], json, spread(times[{"dump --json", t}]), rss[{"dump --json", t}],
                    json / (cat + median(times[{"json output", t}])), json_bytes.c_str());
      }
      for (const char* name : {"check", "stats", "keys"}) {
        double all = median(times[{name, TO_NULL}]);
        // Both orders of the largest tree write this; the shuffled one comes second, so its value
        // stays.
        if (std::string(name) == "check" && nodes == largest) check_per_node = all / static_cast<double>(nodes);
        double one = median(times[{std::string(name) + " -j1", TO_NULL}]);
        std::printf("%-8s %-8s   %-6s %6.3f s (spr %4.1f%%) %6ld KiB  -j1 %6.3f s %6ld KiB | /cat %5.2f  "
                    "-j1/cat %5.2f\n",
                    "", "", name, all, spread(times[{name, TO_NULL}]), rss[{name, TO_NULL}], one,
                    rss[{std::string(name) + " -j1", TO_NULL}], all / cat, one / cat);
      }
      std::fflush(stdout);
    }
  }
  if (wanted("commands")) commands_against_cat(bin, dir, out_file, rounds);

  // Speed against threads, on the last tree.
  if (wanted("threads")) {
    std::printf("\nthreads (last tree, to /dev/null): median s, trav beside\n");
    std::map<std::string, std::vector<double>> by_jobs;
    std::vector<std::string> jobs = {"1", "2", "4", "8", "16"};
    const char* const threaded[] = {"check", "stats", "dump"};
    for (int r = 0; r < rounds; ++r) {
      for (const std::string& j : jobs) {
        for (const char* name : threaded) {
          // The key is the name, a space and the thread count, such as "check 4", and the table
          // below must build it the same way.
          by_jobs[std::string(name) + " " + j].push_back(
              run(dir, {bin + "/btree-inspect", "-j" + j, name}, TO_NULL, out_file).seconds);
        }
      }
      by_jobs["trav"].push_back(run(dir, {bin + "/trav"}, TO_NULL, out_file).seconds);
  }
  for (const std::string& j : jobs) {
    std::printf("  -j%-3s check %6.3f s  stats %6.3f s  dump %6.3f s\n", j.c_str(), median(by_jobs["check " + j]),
                median(by_jobs["stats " + j]), median(by_jobs["dump " + j]));
  }
  std::printf("  trav        %6.3f s\n", median(by_jobs["trav"]));
  if (check_per_node > 0) {
    // check_per_node is in seconds: 5e-7 prints as 500 ns a node, and times 1e8 nodes as 50 s.
    std::printf("check at the default -j: %.0f ns a node; a 100,000,000-node tree (142 GB) in the page cache: "
                "about %.0f s\n",
                check_per_node * 1e9, check_per_node * 1e8);
  }

  }

  // Peak memory of every command on the hostile shape: a chain as deep as
  // the largest tree.
  if (wanted("chain")) {
    std::printf("\nchain of %llu nodes: s and peak RSS KiB of each command, to /dev/null\n",
                static_cast<unsigned long long>(largest));
    // Replaces the tree that the sections above measure, so this one has to stay last.
    run(dir, {bin + "/mktree", "--force", "--chain", std::to_string(largest)}, TO_NULL, out_file);
    for (const char* name : {"dump", "check", "stats", "keys"}) {
      std::vector<std::string> argv = {bin + "/btree-inspect", name};
      sample s = run(dir, argv, TO_NULL, out_file, 1);
      std::printf("  %-6s %7.3f s %8ld KiB\n", name, s.seconds, s.rss_kib);
    }
    sample s = run(dir, {bin + "/btree-inspect", "dump", "--json"}, TO_NULL, out_file, 1);
    std::printf("  %-6s %7.3f s %8ld KiB\n", "json", s.seconds, s.rss_kib);
  }
  remove_work();
  return 0;
}
