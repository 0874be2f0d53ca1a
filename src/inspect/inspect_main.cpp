// btree-inspect: dump, check, statistics, search, pictures and comparison
// of the tree in btree.bin and stu.bin.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "command_line.h"
#include "read_ahead.h"

#include <unistd.h>

namespace {

const char PROGRAM[] = "btree-inspect";

// The tree in `path` ("" for the working directory), read through held
// descriptors, with `jobs` threads reading ahead.
std::unique_ptr<tree_source> open_tree(reporter& report, const std::string& path, unsigned jobs) {
  tree_dir dir = CURRENT_DIR;
  if (!path.empty() && !open_tree_dir(path.c_str(), dir)) {
    report.message("cannot open directory " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  auto held = std::make_unique<held_source>(dir);
  // The descriptors of the files are what the run keeps.
  if (dir.fd != CURRENT_DIR.fd) ::close(dir.fd);
  return make_read_ahead(std::move(held), jobs);
}

}  // namespace

int main(int argc, char** argv) {
  start_tool_process();
  output_sink out(1);
  output_sink err(2, SIZE_MAX, output_sink::SMALL_BUFFER_SIZE);
  reporter report(PROGRAM, out, err);
  parsed_command_line line = parse_command_line(argc, argv);
  switch (line.kind) {
    case parsed_command_line::usage_error:
      report.message(line.error);
      err.append(std::string("try '") + PROGRAM + " --help'\n");
      err.flush();
      return EXIT_FAILED;
    case parsed_command_line::help:
      out.append(help_text(line.command));
      return end_tool_process(out, finish_output(report, EXIT_SOUND));
    case parsed_command_line::version:
      out.append(version_text());
      return end_tool_process(out, finish_output(report, EXIT_SOUND));
    case parsed_command_line::run: break;
  }
  std::unique_ptr<tree_source> source = open_tree(report, line.dir, line.options.jobs);
  if (!source) return EXIT_FAILED;
  command_context context{report, *source, line.options,
                          [&](const std::string& path) { return open_tree(report, path, line.options.jobs); }};
  int status = line.command->run(context);
  return end_tool_process(out, status);
}
