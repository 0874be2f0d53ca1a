// check: whether the tree is a sound B-tree of minimum degree 10, in one
// walk that follows each link once; every problem in walk order, then a
// summary (or one JSON object).
#include "check_problems.h"
#include "checker.h"
#include "commands.h"
#include "parallel_walk.h"

// The kinds are bits: a node marked 1 on one side and 4 on the other ends with 5, and merging the
// same marks again changes nothing.
void merge_marks(node_marks& into, const node_marks& from) {
  for (const auto& [node, kinds] : from) into[node] |= kinds;
}

void set_path(problem& p, const node_place& place) { set_path(p, kept_path(place)); }

void set_path(problem& p, const kept_path& path) {
  // The loop below asks for the last PATH_KEPT steps, so a kept path must hold at least that many
  // at its end.
  static_assert(PATH_KEPT <= kept_path::TAIL);
  std::size_t count = path.count;
  // With a PATH_KEPT of 8, a path of 11 steps would start at step 3 and be marked as cut; one of 8
  // is given whole.
  std::size_t first = count > PATH_KEPT ? count - PATH_KEPT : 0;
  p.path_cut = first > 0;
  p.path.clear();
  for (std::size_t i = first; i < count; ++i) p.path.push_back(path.step(i).index);
  p.path_text = path_text(path);
}

namespace {

// The walk of check from `root` and its verdict; empty where a read fails
// (reported).
std::optional<check_result> check_from(command_context& c, const command_options& options, std::int32_t root,
                                       std::int64_t file_size, bool keep_marks) {
  checker check(options, keep_marks);
  walk_outcome outcome =
      parallel_traverse(c.source, root, check, c.report, walk_options{true, &check.reached()}, c.options.jobs);
  // An unfinished walk gives no verdict, since what it found so far could pass for the whole.
  // finish_run is called for its report; its status is dropped because the empty result already
  // tells the caller.
  if (outcome.kind != walk_outcome::done) {
    (void)finish_run(c.report, outcome, 0);
    return std::nullopt;
  }
  read_result failure;
  // The flag is true where no root was given as an option.
  std::optional<check_result> r = check.finish(c.source, root, file_size, !c.options.root.has_value(), failure);
  if (!r) c.report.message(describe_read_failure(NODE_FILE, failure));
  return r;
}

}  // namespace

int run_check(command_context& c) {
  std::optional<file_start> start = start_file(c);
  if (!start) return EXIT_FAILED;
  std::optional<check_result> r = check_from(c, c.options, start->root, start->node_file_size, false);
  if (!r) return EXIT_FAILED;
  if (c.options.json) {
    print_check_json(*r, c.report.out());
  } else {
    print_check_text(*r, c.style, c.report.out());
  }
  // The count of all problems decides the status, not how many were listed.
  return finish_output(c.report, r->total == 0 ? EXIT_SOUND : EXIT_DAMAGED);
}

// The same walk for a caller that wants the verdict and prints nothing of it here. The limit and
// the JSON setting change in a copy of the options, so the command's own stay as they were.
std::optional<tree_verdict> check_tree(command_context& c, std::int32_t root, std::uint64_t limit, bool marks) {
  std::int64_t size = 0;
  read_result sized = c.source.node_file_size(size);
  if (sized.kind != read_result::ok) {
    c.report.message(describe_read_failure(NODE_FILE, sized));
    return std::nullopt;
  }
  command_options options = c.options;
  options.max_problems = limit;
  options.json = false;
  std::optional<check_result> r = check_from(c, options, root, size, marks);
  if (!r) return std::nullopt;
  return tree_verdict{r->order.order, std::move(r->listing), std::move(r->marks)};
}
