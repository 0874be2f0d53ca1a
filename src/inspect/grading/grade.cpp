// grade: one line a submission directory, its tree checked and compared
// with the reference, in the order given; the submissions graded on the
// run's threads, a submission at a time each.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstdio>
#include <mutex>
#include <thread>

#include "command_context.h"
#include "command_options.h"
#include "command_start.h"
#include "commands.h"
#include "count_text.h"
#include "grade_row.h"
#include "grade_tree.h"
#include "thread_team.h"

namespace {

// The reference the options ask for; empty with the message written.
std::optional<grade_reference> reference_of(command_context& c) {
  const command_options& o = c.options;
  int asked = (o.ref ? 1 : 0) + (o.ops ? 1 : 0) + (o.key_file ? 1 : 0);
  if (asked != 1) {
    c.report.message(asked == 0 ? "grade needs the reference: --ref DIR, --ops FILE or --keys FILE"
                                : "grade takes one reference: --ref DIR, --ops FILE or --keys FILE");
    return std::nullopt;
  }
  tree_files files;
  std::optional<tree_files> numeric;
  run_status why;
  bool made;
  if (o.ref) {
    made = read_tree_files(path_from_dir(o, *o.ref), files, why);
  } else {
    // As mktree builds it: bytes unless the keys are to be numbers; under
    // auto, where the keys' two orders part, as numbers too, for the
    // submissions in numeric order.
    insert_order order = o.order == key_order::numeric ? insert_order::numeric : insert_order::bytes;
    const std::string& file = o.ops ? *o.ops : *o.key_file;
    made = build_reference(file == "-" ? file : path_from_dir(o, file), o.ops.has_value(), order, files, why,
                           o.order == key_order::automatic ? &numeric : nullptr);
  }
  std::optional<grade_reference> ref;
  if (made) ref = make_reference(std::move(files), o, c.report.program(), why);
  if (ref && numeric) {
    std::optional<grade_reference> twin = make_reference(std::move(*numeric), o, c.report.program(), why);
    if (twin) {
      // Each the order it was built in, where its keys fit both.
      ref->order = key_order::bytes;
      twin->order = key_order::numeric;
      ref->numeric = std::make_unique<grade_reference>(std::move(*twin));
    } else {
      ref.reset();
    }
  }
  if (!ref) {
    // A message a line.
    const std::string& text = why.message;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = std::min(text.find('\n', at), text.size());
      if (end > at) c.report.fail(failed(why.kind, text.substr(at, end - at), why.path));
      at = end + 1;
    }
  }
  return ref;
}

// The rows as the threads finish them, handed to the writer in the order
// given.
class row_queue {
 public:
  explicit row_queue(std::size_t n) : rows_(n), done_(n, false) {}
  void put(std::size_t i, grade_row row) {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_[i] = std::move(row);
    done_[i] = true;
    if (i == next_) ready_.notify_one();
  }
  // Row `i` once it is graded.
  grade_row& wait(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    next_ = i;
    ready_.wait(lock, [&] { return done_[i]; });
    return rows_[i];
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<grade_row> rows_;
  std::vector<bool> done_;
  std::size_t next_ = 0;
};

// The submissions given, graded on the run's threads a submission at a
// time each, their rows handed out in the order given.
class grading {
 public:
  grading(command_context& c, const grade_reference& ref)
      : c_(c), ref_(ref), given_(c.options.args), queue_(given_.size()) {}
  std::atomic<std::uint64_t> graded{0};  // for the progress line

  // Up to `jobs` threads at it; with none to be had, every row is graded
  // here, before the first is taken.
  void start(unsigned jobs) {
    for (unsigned t = 0; t < jobs && threads_.start([this] { grade_some(); }); ++t) {
    }
    if (threads_.size() == 0) grade_some();
  }
  // Row `i`, once graded.
  grade_row& row(std::size_t i) { return queue_.wait(i); }
  // The rows not yet begun are not graded: the threads return once done
  // with the one under way.
  void stop() {
    stopping_ = true;
    next_ = given_.size();
  }
  void join() { threads_.join(); }

 private:
  void grade_some() {
    while (!stopping_.load(std::memory_order_relaxed)) {
      std::size_t i = next_.fetch_add(1);
      if (i >= given_.size()) break;
      queue_.put(i, grade_submission(given_[i], path_from_dir(c_.options, given_[i]), ref_, c_.options,
                                     c_.report.program()));
      graded.fetch_add(1, std::memory_order_relaxed);
    }
  }
  command_context& c_;
  const grade_reference& ref_;
  const std::vector<std::string>& given_;
  row_queue queue_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopping_{false};
  thread_team threads_{[this] { stop(); }};  // last: joined before the rest goes
};

// The rows written in the order given, as JSON Lines or CSV as they come
// (the table once all are in), each verdict counted into `counts`.
void write_rows(command_context& c, grading& run, std::uint64_t (&counts)[VERDICT_COUNT]) {
  const command_options& o = c.options;
  output_sink& out = c.report.out();
  std::vector<grade_row> table;
  if (o.csv) out.append(grade_csv_header());
  for (std::size_t i = 0; i < o.args.size(); ++i) {
    grade_row& row = run.row(i);
    ++counts[static_cast<int>(row.verdict)];
    if (o.json) {
      out.append(grade_json_line(row));
    } else if (o.csv) {
      out.append(grade_csv_line(row));
    } else {
      table.push_back(std::move(row));
      continue;
    }
    row = grade_row{};  // written: its memory goes
    if (!out.good()) {
      // The reader went away: the rows still being graded are not waited
      // for past the one under way on each thread.
      run.stop();
      break;
    }
  }
  run.join();
  if (!o.json && !o.csv) out.append(grade_table(table, c.style));
}

// "grade: 3 submissions: 2 ok, 1 damaged, ... in 0.12 s"
std::string summary_line(std::size_t submissions, const std::uint64_t (&counts)[VERDICT_COUNT], double seconds) {
  std::string summary = "grade: " + count_of(submissions, "submission", "submissions") + ":";
  for (int v = 0; v < VERDICT_COUNT; ++v) {
    summary += std::string(v ? ", " : " ") + std::to_string(counts[v]) + " " + verdict_name(static_cast<grade_verdict>(v));
  }
  char took[32];
  std::snprintf(took, sizeof took, " in %.2f s", seconds);
  return summary + took + "\n";
}

}  // namespace

int run_grade(command_context& c) {
  const command_options& o = c.options;
  if (o.json && o.csv) {
    c.report.message("grade takes --json or --csv, not both");
    return EXIT_FAILED;
  }
  auto started = std::chrono::steady_clock::now();
  std::optional<grade_reference> ref = reference_of(c);
  if (!ref) return EXIT_FAILED;

  const std::size_t submissions = o.args.size();
  grading run(c, *ref);
  // The line counts the submissions graded.
  plan_progress(c, {{"grading", "graded", "submissions", 1}});
  begin_progress(c, "grading", submissions, &run.graded);
  run.start(static_cast<unsigned>(std::min<std::size_t>(std::max(1u, o.jobs), submissions)));
  std::uint64_t counts[VERDICT_COUNT] = {};
  write_rows(c, run, counts);

  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string summary = summary_line(submissions, counts, seconds);
  if (o.json || o.csv) {
    c.report.out().flush();
    c.report.err().append(summary);
    c.report.err().flush();
  } else {
    c.report.out().append(summary);
  }
  bool all_ok = counts[static_cast<int>(grade_verdict::ok)] == submissions;
  return finish_output(c.report, all_ok ? EXIT_SOUND : EXIT_DAMAGED);
}
