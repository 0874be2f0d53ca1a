/*
 * Runs the tools under test in three ways: as child processes through run_program, as a child on a
 * pseudo-terminal, and as a direct call of a command function in this process. Around these it
 * splits output into lines, flattens JSON into a map of path to value, and writes generated or
 * damaged trees. parse_json leaves its files in the caller's temp_dir, where a later call replaces
 * the view of the one before.
 */
#include "inspect_run.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

run_result inspect(const temp_dir& dir, std::vector<std::string> args) {
  run_options o;
  o.args = std::move(args);
  return run_program(INSPECT, dir.path(), o);
}

run_result mktree(const temp_dir& dir, std::vector<std::string> args) {
  run_options o;
  o.args = std::move(args);
  return run_program(MKTREE, dir.path(), o);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops the line feed and yields no empty last line: "a\nb\n" gives two lines, and empty
  // text gives none.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

json_view parse_json(const temp_dir& dir, const std::string& json, bool lines) {
  dir.write_file("in.json", json);
  std::string cmd = "python3 '" JSON_VIEW "' " + std::string(lines ? "--lines" : "") + " < '" +
                    dir.file("in.json") + "' > '" + dir.file("view.txt") + "'";
  json_view view;
  // The failure is recorded without ending the test; the caller goes on with an empty view, in
  // which a lookup by [] gives an empty string.
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "not valid JSON:\n" << json;
    return view;
  }
  for (const std::string& line : lines_of(dir.read_file("view.txt"))) {
    // Cut at the first '=', so a value may hold more of them.
    std::size_t eq = line.find('=');
    view[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return view;
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  // An odd last digit is dropped: "313" gives the one byte "1".
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string decode_key(const std::string& value) {
  // Drops whatever prefix stands before the colon, str or hexobj alike. Without a colon npos + 1
  // wraps to 0, and the whole value is read as hex.
  std::size_t colon = value.find(':');
  return from_hex(value.substr(colon + 1));
}

bool tool_present(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

void write_generated(const temp_dir& d, std::uint64_t keys, bool shuffle) {
  tree_plan plan;
  plan.keys = keys;
  plan.seed = 11;
  plan.shuffle = shuffle;
  std::string error;
  // ASSERT_TRUE returns from this helper, not from the test that called it, which runs on.
  ASSERT_TRUE(write_tree(d.path(), build_tree(plan), error)) << error;
}

void write_damaged_copy(const temp_dir& from, const temp_dir& to) {
  to.write_file(HEADER_FILE, from.read_file(HEADER_FILE));
  std::string nodes = from.read_file(NODE_FILE);
  for (std::size_t at = 0; at + NODE_SIZE <= nodes.size(); at += 7 * NODE_SIZE) {
    std::int32_t first = 0;
    // Copied out and back with memcpy, as the bytes of a string need not be aligned for an
    // int32_t.
    std::memcpy(&first, nodes.data() + at + CHILDREN_OFFSET, sizeof first);
    const std::int32_t before_the_file = -5;
    if (first >= 0) std::memcpy(nodes.data() + at + CHILDREN_OFFSET, &before_the_file, sizeof before_the_file);
  }
  to.write_file(NODE_FILE, nodes);
}

std::string on_a_terminal(const std::string& program, const temp_dir& dir, const std::vector<std::string>& args,
                          const terminal_run& how) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    if (how.stdout_too) {
      // Line feeds as the program wrote them.
      termios t{};
      ::tcgetattr(1, &t);
      // With OPOST on, the terminal would turn "\n" into "\r\n".
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(1, TCSANOW, &t);
    } else {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
    }
    // _exit leaves out the exit handlers and stdio buffers inherited from the test process.
    if (::chdir(dir.path().c_str()) != 0) _exit(126);
    ::setenv("BTREE_INSPECT_PROGRESS_DELAY_MS", "0", 1);
    ::unsetenv("NO_COLOR");
    ::setenv("TERM", "xterm", 1);
    // Set last, so a test's entries win over the defaults above. putenv keeps the pointer itself;
    // the strings live until execv.
    for (const std::string& e : how.env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  std::string got;
  char buf[4096];
  // Read to the end before waitpid: a child with much to write would block on a full terminal
  // buffer and not exit.
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child is gone
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return got;
}

std::string terminal_stderr(const std::string& program, const temp_dir& dir, const std::vector<std::string>& args) {
  return on_a_terminal(program, dir, args, terminal_run{false, {}});
}

in_process_run run_in_process(int (*command)(command_context&), tree_source& source, const command_options& options,
                              bool error_terminal) {
  output_sink out(-1), err(-1);
  reporter report("btree-inspect", out, err);
  command_context c{report, source, options, {}, {}};
  c.error_terminal = error_terminal;
  in_process_run r{};
  r.status = command(c);
  // Both sinks are flushed before their captured text is taken, so nothing still buffered is
  // missed.
  out.flush();
  err.flush();
  r.out = out.captured();
  r.err = err.captured();
  return r;
}
