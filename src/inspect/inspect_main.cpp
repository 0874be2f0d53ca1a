// btree-inspect: dump, check, statistics, search, pictures and comparison
// of the tree in btree.bin and stu.bin.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "command_line.h"
#include "counting_source.h"
#include "progress.h"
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
  std::unique_ptr<progress_line> progress;
  if (line.command->progress && progress_wanted(line.options.progress)) {
    // Reads are counted only for the line: a counter every thread bumps
    // costs where nobody looks at it.
    auto counting = std::make_unique<counting_source>(std::move(source));
    counting_source* counted = counting.get();
    source = std::move(counting);
    std::int64_t size = 0;
    if (source->node_file_size(size).kind != read_result::ok) size = 0;
    auto total = static_cast<std::uint64_t>(size) / NODE_SIZE;
    progress = std::make_unique<progress_line>(
        2, [counted, total] { return progress_state{counted->reads(), total, "read", "the node file"}; },
        progress_delay_ms());
    report.set_message_hook([&progress](bool before) { progress->around_message(before); });
    // Output on the same terminal ends the line for good.
    if (::isatty(1) == 1) out.set_before_first_write([&progress] { progress->stop(); });
  }
  // Another tree's directory is taken from -C's, as git takes paths.
  command_context context{report, *source, line.options, [&](const std::string& path) {
                            bool relative = !path.empty() && path[0] != '/' && !line.dir.empty();
                            return open_tree(report, relative ? line.dir + "/" + path : path, line.options.jobs);
                          }};
  int status = line.command->run(context);
  if (progress) {
    progress->stop();
    report.set_message_hook(nullptr);
    out.set_before_first_write(nullptr);  // the line outlives nothing that writes
  }
  return end_tool_process(out, status);
}
