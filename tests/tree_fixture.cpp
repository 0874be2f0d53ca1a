/*
 * Builds tree files on disk or in memory from short descriptions, and runs programs as child
 * processes whose output and end it captures. Descriptions become btree_node images through
 * make_node, and their raw struct bytes go either into a temp_dir's files or into strings. A
 * temp_dir owns its directory from mkdtemp until its destructor removes it with its contents. A
 * run forks and sets up the child's descriptors, directory, limits and user before exec, while the
 * parent feeds standard input, drains the pipes and then collects the exit status.
 */
#include "tree_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <dirent.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <csignal>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "generator.h"

std::vector<std::pair<int, std::int32_t>> slots(std::initializer_list<std::int32_t> children) {
  std::vector<std::pair<int, std::int32_t>> out;
  int s = 0;
  for (std::int32_t c : children) out.emplace_back(s++, c);
  return out;
}

// Starts from empty_node, so records and slots the description leaves out keep what that gives
// them. Slots are not range-checked: each must be a valid index into children.
btree_node make_node(const node_desc& desc) {
  btree_node node = empty_node();
  for (std::size_t i = 0; i < desc.keys.size(); ++i) {
    set_roll_number(node, static_cast<int>(i), desc.keys[i]);
  }
  // The override changes the count alone: keys {"5", "6"} with key_count 4 store two roll numbers
  // under a count of 4, which is how tests make damaged nodes.
  node.key_count = desc.key_count ? *desc.key_count : static_cast<std::int32_t>(desc.keys.size());
  for (auto [slot, child] : desc.links) node.children[slot] = child;
  return node;
}

// An unset or empty TMPDIR, or an empty base, falls back to /tmp. mkdtemp replaces the X's in
// place, hence the writable, NUL-terminated copy of the pattern.
temp_dir::temp_dir(const char* base) {
  if (!base) base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/btree-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

namespace {

// remove takes both files and empty directories, which suits a depth-first walk; a nonzero return
// ends the walk there.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

temp_dir::~temp_dir() {
  // Depth first, without following links out of the directory.
  (void)::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void temp_dir::write_file(const std::string& name, const std::string& bytes) const {
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + file(name));
}

std::string temp_dir::read_file(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void temp_dir::write_header(std::int32_t root, std::uint8_t filler) const {
  btree_header h;
  // The filler goes over the whole struct first, so that setting root afterwards leaves it in
  // every other byte.
  std::memset(&h, filler, sizeof h);
  h.root = root;
  write_file(HEADER_FILE, std::string(reinterpret_cast<const char*>(&h), sizeof h));
}

void temp_dir::write_raw_nodes(const std::vector<btree_node>& nodes) const {
  std::string bytes(reinterpret_cast<const char*>(nodes.data()), nodes.size() * NODE_SIZE);
  write_file(NODE_FILE, bytes);
}

void temp_dir::write_nodes(const std::vector<node_desc>& nodes) const {
  std::vector<btree_node> raw;
  for (const node_desc& s : nodes) raw.push_back(make_node(s));
  write_raw_nodes(raw);
}

void tree_dir_test::SetUp() { ASSERT_TRUE(open_tree_dir(dir_.path().c_str(), tree_)); }

void tree_dir_test::TearDown() { ::close(tree_.fd); }

std::string header_bytes(std::int32_t root) {
  btree_header h{};
  h.root = root;
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

std::string node_bytes(const std::vector<node_desc>& nodes) {
  std::string out;
  for (const node_desc& s : nodes) {
    btree_node n = make_node(s);
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
  }
  return out;
}

namespace {

// Reads both pipes to their ends together, so that neither can fill up.
void drain(int out_fd, int err_fd, run_result& result, bool close_out_early) {
  // Indexed as fds is: 0 for standard output, 1 for standard error.
  std::string* sinks[2] = {&result.out, &result.err};
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  if (out_fd < 0) fds[0].fd = -1;
  char buf[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up without data then reads 0 and closes
      // that end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) sinks[i]->append(buf, static_cast<std::size_t>(n));
      // With close_out_early the first read that brings bytes, at most 65536, is kept and the pipe
      // closed, so the program's later writes find no reader. Standard error is still read to its
      // end.
      if (n <= 0 || (i == 0 && close_out_early && !result.out.empty())) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

run_result run_program(const std::string& program, const std::string& dir,
                       const run_options& options) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  int in_pipe[2] = {-1, -1};
  if (options.stdin_text && ::pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
  if ((!options.stdout_path && ::pipe(out_pipe) != 0) || ::pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.stdout_path) {
      // Opened before the chdir, so a relative path is taken from the caller's directory and not
      // from `dir`. Setup failures exit with codes from 123 to 126 and a failed exec with 127, to
      // tell the steps apart.
      int fd = ::open(options.stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(125);
      ::dup2(fd, 1);
    } else {
      ::dup2(out_pipe[1], 1);
    }
    ::dup2(options.merge_stderr ? 1 : err_pipe[1], 2);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    if (!options.stdout_path) {
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
    }
    if (::chdir(dir.c_str()) != 0) _exit(126);
    // putenv keeps the pointer itself; options outlives its use here, up to the exec. Being set
    // before the wrapper lookup, BTREE_TEST_WRAPPER can also come from options.env.
    for (const std::string& e : options.env) ::putenv(const_cast<char*>(e.c_str()));
    // The signal mask survives exec, so in the program a write to a closed pipe fails with EPIPE
    // instead of ending it.
    if (options.block_sigpipe) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      sigprocmask(SIG_BLOCK, &pipe_only, nullptr);
    }
    // The child must close its own copy of the write end too, or its standard input would never
    // reach an end.
    if (options.stdin_text) {
      ::dup2(in_pipe[0], 0);
      ::close(in_pipe[0]);
      ::close(in_pipe[1]);
    } else {
      int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, 0);
    }
    if (options.stack_limit) {
      rlimit r{*options.stack_limit, *options.stack_limit};
      if (::setrlimit(RLIMIT_STACK, &r) != 0) _exit(124);
    }
    if (options.uid) {
      // The supplementary groups go first, while the process may still drop them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(*options.uid) != 0 || ::setuid(*options.uid) != 0) _exit(123);
    }
    // BTREE_TEST_WRAPPER (say "valgrind --error-exitcode=99") runs each
    // tool under another program.
    std::vector<std::string> wrapper;
    if (const char* w = std::getenv("BTREE_TEST_WRAPPER")) {
      // Split at whitespace with no quoting, so a wrapper argument cannot contain a space.
      std::istringstream words(w);
      for (std::string word; words >> word;) wrapper.push_back(word);
    }
    // These pointers borrow from wrapper, program and options.args, none of which may change
    // before the exec. The wrapper's words come first, making the tool an argument of the wrapper.
    std::vector<char*> argv;
    for (std::string& word : wrapper) argv.push_back(word.data());
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  ::close(err_pipe[1]);
  // While the parent held a write end open, drain would never see that pipe end.
  if (!options.stdout_path) ::close(out_pipe[1]);
  if (options.stdin_text) {
    // Small inputs only: written whole before the output is read.
    ::close(in_pipe[0]);
    const std::string& text = *options.stdin_text;
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::write(in_pipe[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in_pipe[1]);
  }
  run_result result;
  // Drained before waitpid: a program blocked on a full pipe would never exit to be waited for.
  drain(options.stdout_path ? -1 : out_pipe[0], err_pipe[0], result,
        options.close_stdout_early);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

std::string reachable_copy(const std::string& program, const temp_dir& dir) {
  // "/b/tool" gives "tool"; without a slash, npos + 1 wraps to 0 and the whole name is kept.
  std::string copy = dir.file(program.substr(program.rfind('/') + 1));
  std::ifstream in(program, std::ios::binary);
  std::ofstream out(copy, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  // Closed before the check so that a failed flush shows in `out`, and before anyone runs the
  // copy, since Linux refuses to execute a file open for writing.
  out.close();
  if (!in || !out || ::chmod(copy.c_str(), 0755) != 0) ADD_FAILURE() << "cannot copy " << program;
  return copy;
}

// {{"5"}} gives "newnode\n\n\nroll number : 5 \n", with the space before the newline.
std::string expected_dump(const std::vector<std::vector<std::string>>& nodes) {
  std::string out;
  for (const auto& keys : nodes) {
    out += "newnode\n\n\n";
    for (const std::string& k : keys) out += "roll number : " + k + " \n";
  }
  return out;
}

std::vector<std::string> dir_entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  // readdir promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

void make_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, to leave room for the NUL that the copy below takes along.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}
