#include "dump_text.h"

#include <cstring>

#include "traverse.h"

void reporter::message(const std::string& text) {
  out_.flush();
  err_.append(std::string_view(program_));
  err_.append(": ");
  err_.append(text);
  err_.append('\n');
  err_.flush();
}

void reporter::output_failure() {
  if (out_.status() == output_sink::write_failed) {
    message(std::string("cannot write standard output: ") + std::strerror(out_.error()));
  } else if (out_.status() == output_sink::over_budget) {
    message("cannot write standard output: output limit reached");
  }
}

void print_node_text(output_sink& out, const btree_node& node) {
  // Room for the longest node text, taken once: the banner and 19 key lines
  // whose roll numbers each run to the end of the node.
  constexpr std::size_t MAX_LINE =
      KEY_LINE_START.size() + (NODE_SIZE - ROLL_NUMBER_OFFSET) + KEY_LINE_END.size();
  constexpr std::size_t MAX_TEXT = BANNER.size() + MAX_KEYS * MAX_LINE;
  static_assert(MAX_TEXT <= output_sink::BUFFER_SIZE);
  char* start = out.room(MAX_TEXT);
  char* p = start;
  std::memcpy(p, BANNER.data(), BANNER.size());
  p += BANNER.size();
  int shown = shown_key_count(node);
  for (int i = 0; i < shown; ++i) {
    std::string_view roll = roll_number(node, i);
    std::memcpy(p, KEY_LINE_START.data(), KEY_LINE_START.size());
    p += KEY_LINE_START.size();
    std::memcpy(p, roll.data(), roll.size());
    p += roll.size();
    std::memcpy(p, KEY_LINE_END.data(), KEY_LINE_END.size());
    p += KEY_LINE_END.size();
  }
  out.commit(static_cast<std::size_t>(p - start));
}

namespace {

struct text_printer {
  explicit text_printer(reporter& r) : log(r), out(r.out()) {}
  bool on_node(const btree_node& node, const node_place&) {
    print_node_text(out, node);
    return out.good();
  }
  bool on_damage(const damage& d) { return log.on_damage(d); }
  damage_log log;
  output_sink& out;
};

}  // namespace

std::optional<std::int32_t> read_root(reporter& report) {
  btree_header header{};
  read_result r = read_header(header);
  if (r.kind != read_result::ok) {
    report.message(describe_read_failure(HEADER_FILE, r));
    return std::nullopt;
  }
  return header.root;
}

int finish_run(reporter& report, const walk_outcome& outcome,
               std::uint64_t damage_count) {
  report.out().flush();
  if (!report.out().good()) {
    report.output_failure();
    return EXIT_FAILED;
  }
  if (outcome.kind == walk_outcome::failed) {
    report.message(describe_read_failure(NODE_FILE, outcome.failure));
    return EXIT_FAILED;
  }
  return damage_count > 0 ? EXIT_DAMAGED : EXIT_SOUND;
}

int run_dump(reporter& report, std::optional<std::int32_t> root) {
  if (!root) root = read_root(report);
  if (!root) return EXIT_FAILED;
  text_printer printer(report);
  walk_outcome outcome = traverse(*root, printer);
  return finish_run(report, outcome, printer.log.count);
}
