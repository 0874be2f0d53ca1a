// check: whether the tree is a sound B-tree of minimum degree 10, in one
// walk that follows each link once; every problem in walk order, then a
// summary (or one JSON object). The walk runs over a scan's summary of the
// file where memory allows (check_scan.h), over the file itself where not.
#include <algorithm>

#include "check_problems.h"
#include "check_scan.h"
#include "checker.h"
#include "command_context.h"
#include "command_options.h"
#include "command_start.h"
#include "commands.h"
#include "count_text.h"
#include "path_text.h"
#include "parallel_walk.h"

// Sorts the marks by node and folds those of one node together in place; `out` is the next place
// to write and cannot pass `i`. Marks (7, 1), (3, 2), (7, 4) become (3, 2), (7, 5). find()
// searches by halves, so this has to run after the last mark is added and before the first lookup.
void node_marks::seal() {
  std::sort(marks_.begin(), marks_.end(), [](const mark& a, const mark& b) { return a.node < b.node; });
  std::size_t out = 0;
  for (std::size_t i = 0; i < marks_.size(); ++i) {
    if (out > 0 && marks_[out - 1].node == marks_[i].node) {
      marks_[out - 1].kinds |= marks_[i].kinds;
    } else {
      marks_[out++] = marks_[i];
    }
  }
  marks_.resize(out);
  // Asks for the room of the folded marks back.
  marks_.shrink_to_fit();
}

// lower_bound gives the first mark not below `node`, which may belong to a later node or be the
// end; both mean that the node has no mark, told as 0.
std::uint32_t node_marks::find(std::int32_t node) const {
  auto it = std::lower_bound(marks_.begin(), marks_.end(), node, [](const mark& m, std::int32_t n) { return m.node < n; });
  return it != marks_.end() && it->node == node ? it->kinds : 0;
}

void set_path(problem& p, const node_place& place) { set_path(p, kept_path(place)); }

void set_path(problem& p, const kept_path& path) {
  // Guards the loop below: step(i) is asked for the last PATH_KEPT steps, which the kept tail has
  // to cover.
  static_assert(PATH_KEPT <= kept_path::TAIL);
  std::size_t count = path.count;
  std::size_t first = count > PATH_KEPT ? count - PATH_KEPT : 0;
  // Tells a reader of `path` that it starts below the root; the text is made from the kept path
  // itself, not from this shortened list.
  p.path_cut = first > 0;
  p.path.clear();
  for (std::size_t i = first; i < count; ++i) p.path.push_back(path.step(i).index);
  p.path_text = path_text(path);
}

namespace {

// The walk of check from `root` and its verdict; empty where a read fails
// (reported). `scan`: over a scan's summary of the file where it may
// (check_scan.h), the same verdict.
std::optional<check_result> check_from(command_context& c, const command_options& options, std::int32_t root,
                                       std::int64_t file_size, bool keep_marks, bool scan,
                                       std::shared_ptr<const file_summary>* kept = nullptr, bool all_keys = false,
                                       std::shared_ptr<const walk_shape>* shape = nullptr) {
  std::unique_ptr<file_summary> summary;
  if (scan) {
    scan_rules rules;
    // Keys matter to the scan only where an order is to be checked.
    rules.keys = options.order != key_order::none;
    rules.order = options.order;
    rules.min_keys = options.min_keys.value_or(DEFAULT_MIN_KEYS);
    rules.root = root;
    rules.all_keys = all_keys;
    summary = scan_file(c, rules, file_size);
  }
  checker check(options, keep_marks);
  // Asked for before the walk, as the shape is gathered while the nodes go by; take_shape() below
  // collects it.
  if (shape) check.gather_shape(c.report.node_file(), c.report.damage_budget());
  walk_outcome outcome;
  // Optional because both sources can exist only over a summary, and so that they can be ended
  // early, before the summary is handed on.
  std::optional<summary_source> walked;
  std::optional<summary_links_source> links;
  // No summary is not an error: the walk then goes over the file itself, on as many jobs as the
  // options allow.
  if (summary) {
    walked.emplace(*summary, c.source);
    walked->ends_of_ascending();
    links.emplace(*summary);
    std::optional<read_result> reread;
    outcome = walk_summary(c, *walked, *summary, root, check, reread);
    // A read that failed during the walk over the summary is told here, ahead of the test of
    // `outcome`, and ends the check without a verdict.
    if (reread) {
      c.report.fail(read_failure(c.report.tree_file(NODE_FILE).c_str(), *reread));
      return std::nullopt;
    }
  } else {
    outcome = parallel_traverse(c.source, root, check, c.report, walk_options{true, &check.reached()}, c.options.jobs);
  }
  if (outcome.kind != walk_outcome::done) {
    (void)finish_run(c.report, outcome, 0);
    return std::nullopt;
  }
  read_result failure;
  // Without a summary all three sources are c.source. The casts give both arms of each conditional
  // the same type, tree_source&, so that it yields a reference and not a copy.
  checker::sources from{walked ? static_cast<tree_source&>(*walked) : c.source,
                        links ? static_cast<tree_source&>(*links) : c.source, c.source};
  std::optional<check_result> r = check.finish(from, root, file_size, !c.options.root.has_value(), failure);
  if (!r) c.report.fail(read_failure(c.report.tree_file(NODE_FILE).c_str(), failure));
  if (r && shape) {
    std::shared_ptr<walk_shape> s = check.take_shape();
    // The division drops a partial record at the end: in a file of two and a half records only the
    // indices 0 and 1 are counted, and links past the end are left out.
    s->reached_in_file = check.reached().count_in(0, file_size / static_cast<std::int64_t>(NODE_SIZE));
    *shape = std::move(s);
  }
  if (r && kept && summary) {
    // Both sources work on *summary, so they end before its ownership passes to the caller. Where
    // no summary was made, `kept` is left as it was.
    walked.reset();
    links.reset();
    *kept = std::move(summary);
  }
  return r;
}

}  // namespace

int run_check(command_context& c) {
  start_or_failure<file_start> start = start_file(c);
  if (!start.ok()) return cannot_start(c, start.why);
  std::optional<check_result> r = check_from(c, c.options, start->root, start->node_file_size, false, true);
  // check_from has told the reason already.
  if (!r) return EXIT_FAILED;
  if (c.options.json) {
    print_check_json(*r, c.report.out());
  } else {
    print_check_text(*r, c.style, c.report.out());
  }
  return finish_output(c.report, r->total == 0 ? EXIT_SOUND : EXIT_DAMAGED);
}

// Runs the check for its verdict without printing it. A verdict can come without a summary, where
// the scan gave none, and it has a shape only where `shape` asks for one; callers have to test
// both pointers.
std::optional<tree_verdict> check_tree(command_context& c, std::int32_t root, std::uint64_t limit, bool marks,
                                       bool all_keys, bool shape) {
  std::int64_t size = 0;
  read_result sized = c.source.node_file_size(size);
  if (sized.kind != read_result::ok) {
    c.report.fail(read_failure(c.report.tree_file(NODE_FILE).c_str(), sized));
    return std::nullopt;
  }
  // A copy, so the caller's limit does not reach the command's own options; check_from still takes
  // the number of jobs and whether a root was given from those.
  command_options options = c.options;
  options.max_problems = limit;
  options.json = false;
  std::shared_ptr<const file_summary> summary;
  std::shared_ptr<const walk_shape> walked;
  std::optional<check_result> r =
      check_from(c, options, root, size, marks, true, &summary, all_keys, shape ? &walked : nullptr);
  if (!r) return std::nullopt;
  return tree_verdict{r->order.order,      r->order.both_fit,  std::move(r->listing), std::move(r->marks),
                      r->total,            std::move(summary), std::move(walked)};
}

std::string problem_count(std::uint64_t problems) { return count_of(problems, "problem", "problems"); }

// Turns a command's status into EXIT_DAMAGED where the tree has problems, with a message that
// names the check command. A failure keeps its own status and gets no message here, and so does a
// tree without problems. For 3 problems and `where` "old" the message begins "old: the tree has 3
// problems;", and it ends in "them", or in "it" for a single one.
int state_verdict(command_context& c, std::uint64_t problems, int status, const std::string& where) {
  if (status == EXIT_FAILED || problems == 0) return status;
  c.report.message((where.empty() ? std::string() : where + ": ") + "the tree has " + problem_count(problems) + "; " +
                   c.report.program() + " check lists " + (problems == 1 ? "it" : "them"));
  return EXIT_DAMAGED;
}

// Walks the file itself, with no scan before it, under the command's own options, and gives back
// the full result where run_check prints it.
std::optional<check_result> check_whole_tree(command_context& c, std::int32_t root, std::int64_t file_size) {
  return check_from(c, c.options, root, file_size, false, false);
}
