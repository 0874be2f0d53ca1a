// Helpers of the end-to-end tests of btree-inspect and mktree: running
// them, splitting their output, reading their JSON with Python's parser.
#ifndef INSPECT_RUN_H_
#define INSPECT_RUN_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "command_context.h"
#include "generator.h"
#include "tree_fixture.h"

inline const std::string TRAV = TRAV_PATH;
inline const std::string INSPECT = INSPECT_PATH;
inline const std::string MKTREE = MKTREE_PATH;

run_result inspect(const temp_dir& dir, std::vector<std::string> args);
run_result mktree(const temp_dir& dir, std::vector<std::string> args);

std::vector<std::string> lines_of(const std::string& text);

// JSON parsed by Python's own parser (tests/json_view.py), as PATH=VALUE;
// strings as str:HEX of their bytes.
using json_view = std::map<std::string, std::string>;
json_view parse_json(const temp_dir& dir, const std::string& json, bool lines);
std::string from_hex(const std::string& hex);
// A string value of the view, decoded: "str:3132" gives "12".
std::string decode_key(const std::string& value);

bool tool_present(const char* name);

// Runs `program` in `dir` with standard error on a terminal (a pty) and
// standard output to /dev/null, the progress line's delay 0; returns what
// the terminal got.
std::string terminal_stderr(const std::string& program, const temp_dir& dir, const std::vector<std::string>& args);

// Runs `program` in `dir` with standard error, and where `stdout_too`
// standard output as well (line feeds as written), on a terminal (a pty),
// TERM=xterm, NO_COLOR unset and then `env` set; returns what the terminal
// got.
struct terminal_run {
  bool stdout_too = true;
  std::vector<std::string> env;
};
std::string on_a_terminal(const std::string& program, const temp_dir& dir, const std::vector<std::string>& args,
                          const terminal_run& how);

// A generated tree written into `d`: `keys` random keys of seed 11.
void write_generated(const temp_dir& d, std::uint64_t keys, bool shuffle);

// A copy of the tree in `from` with links damaged all over (every seventh
// node's first link points before the file), so that walks meet damage in
// many places.
void write_damaged_copy(const temp_dir& from, const temp_dir& to);

// A command run in this process on `source`, its output captured.
struct in_process_run {
  int status;
  std::string out, err;
};
in_process_run run_in_process(int (*command)(command_context&), tree_source& source, const command_options& options,
                              bool error_terminal = false);

#endif  // INSPECT_RUN_H_
