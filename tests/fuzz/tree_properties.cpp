#include "tree_properties.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "btree_file.h"
#include "commands.h"

namespace {

// The walk may print a shared node any number of times; the sinks refuse
// past this, which ends the walk as a failed write does.
constexpr std::size_t OUTPUT_BUDGET = 2 << 20;
constexpr std::size_t SINK_BUFFER = 32 << 10;  // holds the longest node text

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "property failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void write_or_remove(const char* name, bool present, const std::string& bytes) {
  ::unlink(name);
  if (!present) return;
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create a tree file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("cannot write a tree file");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

struct run {
  int status;
  std::string out;
  std::string err;
  bool over_budget;
};

template <class Command>
run run_command(const char* program, Command command) {
  output_sink out(-1, OUTPUT_BUDGET, SINK_BUFFER);
  output_sink err(-1, OUTPUT_BUDGET, output_sink::SMALL_BUFFER_SIZE);
  reporter report(program, out, err);
  int status = command(report);
  out.flush();
  err.flush();
  if (status < 0 || status > 2) fail("exit status outside 0..2", std::to_string(status));
  return {status, out.captured(), err.captured(),
          out.status() == output_sink::over_budget || err.status() == output_sink::over_budget};
}

// Status 0 exactly when nothing went to the error stream.
void expect_quiet_iff_sound(const char* what, const run& r) {
  if ((r.status == 0) != r.err.empty()) fail(what, "status " + std::to_string(r.status) + "\n" + r.err);
}

std::string strip_prefixes(const std::string& err, const std::string& prefix) {
  std::string out;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t end = err.find('\n', pos);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(pos, end - pos);
    if (line.compare(0, prefix.size(), prefix) != 0) fail("message without its program", line);
    out += line.substr(prefix.size()) + "\n";
    pos = end + 1;
  }
  return out;
}

}  // namespace

tree_input split_input(const std::uint8_t* data, std::size_t size) {
  tree_input in;
  if (size == 0) return in;
  std::uint8_t control = data[0];
  in.has_header = (control & 1) == 0;
  in.has_nodes = (control & 2) == 0;
  std::size_t header_size = (control & 4) ? (control >> 3) % HEADER_SIZE : HEADER_SIZE;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  std::size_t left = size - 1;
  std::size_t h = header_size < left ? header_size : left;
  in.header.assign(rest, h);
  in.nodes.assign(rest + h, left - h);
  return in;
}

std::string join_input(const tree_input& input) {
  std::uint8_t control = 0;
  if (!input.has_header) control |= 1;
  if (!input.has_nodes) control |= 2;
  if (input.header.size() != HEADER_SIZE) {
    control |= static_cast<std::uint8_t>(4 | (input.header.size() % HEADER_SIZE) << 3);
  }
  return std::string(1, static_cast<char>(control)) + input.header + input.nodes;
}

void check_tree_properties(const tree_input& input) {
  write_or_remove(HEADER_FILE, input.has_header, input.header);
  write_or_remove(NODE_FILE, input.has_nodes, input.nodes);

  run trav = run_command("trav", [](reporter& r) { return run_dump(r); });
  run dump = run_command("btree-inspect", [](reporter& r) { return run_dump(r); });
  expect_quiet_iff_sound("trav", trav);
  // The prefixes differ in length, so the budgets end the two runs at
  // different points; only whole runs compare.
  if (!trav.over_budget && !dump.over_budget) {
    if (trav.out != dump.out || trav.status != dump.status) fail("trav and dump differ");
    if (strip_prefixes(trav.err, "trav: ") != strip_prefixes(dump.err, "btree-inspect: ")) {
      fail("trav and dump report differently", trav.err + "\n" + dump.err);
    }
  }

  trav.out.clear();
  trav.out.shrink_to_fit();
  dump = run{};

  command_options options;
  run check = run_command("btree-inspect", [&](reporter& r) { return run_check(r, options); });
  if (check.status != 2) {
    bool sound = check.out.find("check: no problems") != std::string::npos;
    if ((check.status == 0) != sound) fail("check status and summary disagree", check.out);
    if (!check.err.empty()) fail("check wrote to the error stream", check.err);
  }
  if (trav.status == 1 && check.status != 1) fail("dump reports damage, check finds none", trav.err);
  if (trav.status == 2 && !trav.over_budget && check.status != 2) {
    fail("dump could not run, check could", trav.err);
  }

  options.order = key_order::numeric;
  run ordered = run_command("btree-inspect", [&](reporter& r) { return run_check(r, options); });
  if (check.status == 1 && ordered.status != 1) fail("order checking hid a problem");

  run stats = run_command("btree-inspect", [&](reporter& r) { return run_stats(r, options); });
  expect_quiet_iff_sound("stats", stats);
  options.json = true;
  run stats_json = run_command("btree-inspect", [&](reporter& r) { return run_stats(r, options); });
  expect_quiet_iff_sound("stats --json", stats_json);
  if (stats.status != stats_json.status) fail("stats and stats --json differ in status");
  run json = run_command("btree-inspect", [&](reporter& r) { return run_dump_json(r, options); });
  expect_quiet_iff_sound("dump --json", json);
  if (!trav.over_budget && !json.over_budget && json.status != trav.status) {
    fail("dump --json and dump differ in status");
  }
  run dot = run_command("btree-inspect", [&](reporter& r) { return run_dot(r, options); });
  expect_quiet_iff_sound("dot", dot);
  if (dot.status != 2 && dot.out.rfind("digraph btree {\n", 0) != 0) fail("dot without its graph");
}
