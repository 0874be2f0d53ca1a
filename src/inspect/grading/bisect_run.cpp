/*
 * Runs a user's command as a child process in a directory of its own, under a time limit, and
 * reports how it ended. bisect_workspace::make must come first: it installs the signal handlers
 * and blocks SIGCHLD, which the wait in run_program relies on. run_program then writes the
 * operations file, spawns the child as leader of a new process group, waits, kills the group and
 * turns the wait status into a run_outcome. Two file-level variables link it to the signal
 * handler: the handler records the signal and kills the current group, and the waiting code
 * notices the record and reports an interruption.
 */
#include "bisect_run.h"

#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

volatile sig_atomic_t stop_requested = 0;
// Process group of the child being run, or 0 between runs. The handler tests for a positive value
// because kill(0, ...) would hit our own group.
volatile pid_t running_group = 0;
const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void on_stop_signal(int sig) {
  stop_requested = sig;
  pid_t group = running_group;
  if (group > 0) ::kill(-group, SIGKILL);
}

void install_stop_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &child, nullptr);
  for (int sig : STOP_SIGNALS) {
    struct sigaction old{};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // started in the background: it stays so
    struct sigaction sa{};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_file(const std::string& path, const std::string& text, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = write_all(fd, text.data(), text.size());
  // close can report a write error that write did not, so its result counts too.
  if (::close(fd) != 0) ok = false;
  if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Waits for `pid` until `deadline`; true once it has ended (status set).
// SIGCHLD is blocked in this process (install_stop_handlers), so that
// the end of the run wakes the wait at once; a signal to us within a
// tenth of a second.
bool wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  for (;;) {
    // The child is polled before the deadline is tested, so one that has already ended is reported
    // as ended even if time has run out. WNOHANG gives 0 while it still runs.
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return true;
    if (w < 0 && errno != EINTR) return false;
    auto now = std::chrono::steady_clock::now();
    // False covers a timeout and a stop request alike; run_program tells them apart by reading
    // stop_requested.
    if (now >= deadline || stop_requested) return false;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    // With 2.35 s left the slice is 100,000,000 ns, giving a timespec of {0, 100000000}; with 0.04
    // s left it is just those 40,000,000 ns.
    long long slice = std::min<long long>(left, 100'000'000);
    timespec wait{static_cast<time_t>(slice / 1'000'000'000), static_cast<long>(slice % 1'000'000'000)};
    ::sigtimedwait(&child, nullptr, &wait);  // any child's end, a timeout or a signal to us
  }
}

// Returns 0 even when an entry cannot be removed, so nftw goes on with the rest; remove_tree looks
// afterwards at what is left.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

}  // namespace

int stop_signal() { return stop_requested; }

std::string cannot_run(const std::string& program) {
  auto usable = [](const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return errno;
    // Directories usually carry execute permission, so access alone would accept one as a program.
    if (S_ISDIR(st.st_mode)) return EACCES;
    return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
  };
  int why = ENOENT;
  if (program.find('/') != std::string::npos) {
    why = usable(program);
  } else {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    // The bound is <= so that an empty last entry is visited too: "/bin:" has size 5, at becomes 5
    // after the first entry, and the second is empty, which means the current directory.
    for (std::size_t at = 0; at <= dirs.size();) {
      std::size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = dirs.substr(at, end - at);
      int e = usable((dir.empty() ? "." : dir) + "/" + program);
      if (e == 0) return "";
      if (e != ENOENT && e != ENOTDIR) why = e;  // as execvp: found but not runnable
      at = end + 1;
    }
  }
  return why == 0 ? "" : std::strerror(why);
}

// FTW_DEPTH visits contents before their directory, which must be empty to be removed; FTW_PHYS
// removes symbolic links themselves and never walks into their targets. A path that was not there
// to begin with gives true.
bool remove_tree(const std::string& path) {
  ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  struct stat st{};
  return ::lstat(path.c_str(), &st) != 0;
}

bisect_workspace::~bisect_workspace() {
  // path_ stays empty until make succeeds, so a failed make leaves nothing to remove.
  if (!path_.empty() && !keep_) remove_tree(path_);
}

bool bisect_workspace::make(std::string& error) {
  // Installed before the directory exists, so that a caught signal sets a flag instead of ending
  // the process before the destructor can clean up.
  install_stop_handlers();
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  // Absolute: each run works in a directory of its own, "{}" a path there.
  if (base[0] != '/') {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size())) base = std::string(cwd.data()) + "/" + base;
  }
  std::string pattern = base + "/btree-bisect.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) {
    error = "cannot create a directory in " + base + ": " + std::strerror(errno);
    return false;
  }
  path_ = buffer.data();
  return true;
}

bool run_program(const run_request& r, run_outcome& outcome, std::string& error) {
  outcome = run_outcome{};
  if (stop_requested) {
    outcome.kind = run_outcome::interrupted;
    return true;
  }
  // mkdir fails on an existing path, so each request needs a directory name not used before.
  if (::mkdir(r.dir.c_str(), 0755) != 0) {
    error = "cannot create directory " + r.dir + ": " + std::strerror(errno);
    return false;
  }
  if (!write_file(r.ops_path, r.ops_text, error)) return false;
  // The arguments, "{}" as the operations file.
  std::vector<std::string> words = r.command;
  for (std::string& w : words) {
    // Only an argument that is exactly "{}" is replaced; "--in={}" passes through unchanged.
    if (w == "{}") w = r.ops_path;
  }
  std::vector<char*> argv;
  // These pointers refer into words, which must stay unchanged until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The run's own process group, the signals we catch at their default
  // and none blocked, its working directory, the operations on standard
  // input and the log on standard output and error.
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigemptyset(&none);
  for (int sig : STOP_SIGNALS) sigaddset(&defaults, sig);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Group 0 means a new group whose id is the child's pid, which is what makes kill(-pid) reach
  // its descendants in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The child would otherwise inherit our blocked SIGCHLD.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawn_file_actions_addchdir_np(&actions, r.dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, r.ops_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, r.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  // Sharing one open file keeps output and errors in the order they were written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // A program named by a relative path is the one where bisect was
  // started, not one in the run's directory.
  std::string program = words[0];
  if (program.find('/') != std::string::npos && program[0] != '/') {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size())) program = std::string(cwd.data()) + "/" + program;
  }
  // The error comes back as the return value, not in errno. A command that cannot start is still
  // an outcome, so run_program returns true, with 127 as shells use for a command not found.
  int spawn_error = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawn_error != 0) {
    outcome.exec_failed = true;
    outcome.exec_error = std::strerror(spawn_error);
    outcome.kind = run_outcome::failed;
    outcome.status = 127;
    return true;
  }
  // A signal that came before this line killed nothing, but wait_until sees its flag on the first
  // pass.
  running_group = pid;
  auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(r.timeout_seconds));
  int status = 0;
  bool ended = wait_until(pid, deadline, status);
  ::kill(-pid, SIGKILL);  // whatever it left running in its group goes too
  if (!ended) {
    // The group has just been sent SIGKILL, so this blocking wait is short; it reaps the child and
    // leaves no zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Cleared once the child is reaped, since the system may give its id to another process.
  running_group = 0;
  outcome.seconds = seconds_between(start, std::chrono::steady_clock::now());
  // The order matters: a stop or a timeout also ends the child by SIGKILL, which would read as
  // signalled if the status were looked at first.
  if (stop_requested) {
    outcome.kind = run_outcome::interrupted;
  } else if (!ended) {
    outcome.kind = run_outcome::timed_out;
  } else if (WIFSIGNALED(status)) {
    outcome.kind = run_outcome::signalled;
    outcome.status = WTERMSIG(status);
  } else if (WEXITSTATUS(status) != 0) {
    outcome.kind = run_outcome::failed;
    outcome.status = WEXITSTATUS(status);
  }
  return true;
}

std::vector<std::string> last_lines(const std::string& path, std::size_t count) {
  std::vector<std::string> lines;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lines;
  constexpr std::size_t TAIL = 4096;
  struct stat st{};
  std::string text;
  if (::fstat(fd, &st) == 0) {
    auto size = static_cast<std::size_t>(st.st_size);
    // For a 10,000-byte file reading starts at 5,904, so the first line returned may be the tail
    // of a longer one.
    std::size_t from = size > TAIL ? size - TAIL : 0;
    text.resize(size - from);
    ssize_t n = ::pread(fd, text.data(), text.size(), static_cast<off_t>(from));
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    // A last line without a newline is still taken, while a final newline adds no empty line:
    // "a\nb\n" gives "a" and "b".
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}
