// bisect: the first operation of an operations file after which a user's
// program leaves a tree that is not the textbook's. The program runs once
// a prefix, on the whole file first, then on a binary search over the
// prefix lengths (or on every prefix from the first, --linear); each
// prefix's textbook tree is built on from one built before it, in this
// process.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "bisect_reference.h"
#include "bisect_run.h"
#include "check_problems.h"
#include "command_start.h"
#include "count_text.h"
#include "command_context.h"
#include "command_options.h"
#include "commands.h"
#include "json_version.h"
#include "escape.h"
#include "json_writer.h"
#include "key_lines.h"

namespace {

constexpr std::size_t LOG_LINES = 10;       // of a failed run's log, in the report
constexpr std::size_t CHECK_LINES = 6;      // of check's text, in the report
constexpr std::uint64_t CHECK_PROBLEMS = 5;  // check's problems listed
constexpr std::size_t KEY_LINES = 4;        // of diff's keys only on one side

// What one run of the program on a prefix gave.
struct probe {
  std::size_t k = 0;
  bool wrong = false;
  // Where the program itself failed ("exited with status 3"); empty where
  // it left a tree to compare.
  std::string failure;
  std::string dir, log;  // its working directory and log
};

std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, s < 10 ? "%.3f s" : "%.1f s", s);
  return text;
}

std::unique_ptr<tree_source> open_dir(const std::string& path) {
  tree_dir dir{};
  if (!open_tree_dir(path.c_str(), dir)) return nullptr;
  auto source = std::make_unique<held_source>(dir);
  ::close(dir.fd);
  return source;
}

std::string failure_text(const run_outcome& o, double timeout) {
  switch (o.kind) {
    case run_outcome::failed: return "exited with status " + std::to_string(o.status);
    case run_outcome::signalled:
      return "was killed by signal " + std::to_string(o.status) + " (" + ::strsignal(o.status) + ")";
    case run_outcome::timed_out: return "ran past the timeout of " + seconds_text(timeout) + " and was killed";
    default: return "";
  }
}

// What a command run in process wrote, on either stream.
struct captured {
  std::string out, err;
  int status = 0;
};

// What bisect found, for its printers: the first wrong operation, where
// there is one, and what stands there.
struct bisect_finding {
  std::size_t operations = 0;
  double own_seconds = 0;  // the textbook trees' and the comparisons'
  bool went_wrong = false;
  std::size_t line = 0;
  std::string operation;           // the line's text
  std::vector<std::string> steps;  // the textbook's for it
  std::string failure;             // the program's own, or empty
  std::vector<std::string> log;    // its last lines
  std::optional<captured> checked, differed;  // check and diff of its tree
  bool exact = false;              // --linear
  std::string kept;                // where the runs were kept, or empty
};

class bisection {
 public:
  // `as_bytes` given: --order=auto over numbers of different lengths,
  // where the two orders part; `prefixes` are the textbook's as numbers,
  // `as_bytes` as byte strings. The order is the one the first of the
  // program's trees that fits only one follows, or the first that is the
  // textbook's tree in one order only; until then a run is right where its
  // tree is the textbook's in either. `note`: why the order given is the
  // one (where auto could not choose), a line of the report.
  bisection(command_context& c, textbook_prefixes& prefixes, const std::vector<std::string>& lines,
            insert_order order, textbook_prefixes* as_bytes, std::string note)
      : c_(c), prefixes_(prefixes), as_bytes_(as_bytes), lines_(lines), order_(order), note_(std::move(note)) {
    if (!as_bytes_) decided_ = order_;
  }

  // 0: no wrong operation; 1: found; 2: trouble (the message written).
  int run() {
    std::string error;
    if (!space_.make(error)) {
      c_.report.fail(failed(status_kind::cannot_write, error));
      return EXIT_FAILED;
    }
    if (c_.options.keep) space_.keep();
    // A program that cannot be started is trouble, not a finding.
    if (std::string why = cannot_run(c_.options.args[0]); !why.empty()) {
      c_.report.message("cannot run " + c_.options.args[0] + ": " + why);
      return EXIT_FAILED;
    }
    std::size_t n = prefixes_.size();
    std::optional<probe> found;
    if (c_.options.linear) {
      // The textbook tree built in place once the order is known; until
      // then each prefix in both orders, the one before it kept.
      std::optional<key_tree> tree;
      for (std::size_t k = 1; k <= n && !found; ++k) {
        if (decided_ && !tree) tree.emplace(textbook().at(k - 1));
        if (tree) textbook().apply(*tree, k);
        std::optional<probe> p = run_prefix(k, tree ? &*tree : nullptr);
        if (!p) return EXIT_FAILED;
        if (!tree) forget_below(k);
        if (p->wrong) found = std::move(p);
      }
      if (!found && n == 0) {
        std::optional<probe> p = run_prefix(0, nullptr);
        if (!p) return EXIT_FAILED;
        if (p->wrong) found = std::move(p);
      }
    } else {
      std::optional<probe> whole = run_prefix(n, nullptr);
      if (!whole) return EXIT_FAILED;
      if (whole->wrong) {
        // Prefix lo matches (the empty one is taken to), prefix hi does not.
        std::size_t lo = 0;
        found = std::move(whole);
        while (found->k - lo > 1) {
          std::size_t mid = lo + (found->k - lo) / 2;
          std::optional<probe> p = run_prefix(mid, nullptr);
          if (!p) return EXIT_FAILED;
          if (p->wrong) {
            drop(*found);
            found = std::move(p);
          } else {
            lo = mid;
            forget_below(lo);
          }
        }
      }
    }
    return report(found);
  }

 private:
  // The program run on the first k lines; empty where we could not run it.
  // `tree`, where given, is the textbook tree of the prefix.
  std::optional<probe> run_prefix(std::size_t k, key_tree* tree) {
    probe p;
    p.k = k;
    p.dir = space_.path() + "/run-" + std::to_string(k);
    p.log = p.dir + ".log";
    run_request r;
    r.command = c_.options.args;
    r.dir = p.dir;
    r.ops_path = p.dir + "/ops.txt";
    r.log_path = p.log;
    r.timeout_seconds = c_.options.timeout;
    for (std::size_t i = 0; i < k; ++i) {
      r.ops_text += lines_[i];
      r.ops_text += '\n';
    }
    run_outcome o;
    std::string error;
    if (!run_program(r, o, error)) {
      c_.report.fail(failed(status_kind::cannot_write, error, r.dir));
      return std::nullopt;
    }
    ++runs_;
    if (c_.progress) c_.progress->add(1);
    program_seconds_ += o.seconds;
    if (o.kind == run_outcome::interrupted) {
      c_.report.fail(interrupted_by(stop_signal()));
      return std::nullopt;
    }
    if (o.exec_failed) {
      c_.report.message("cannot run " + r.command[0] + ": " + o.exec_error);
      return std::nullopt;
    }
    p.failure = failure_text(o, c_.options.timeout);
    if (p.failure.empty()) {
      for (const char* name : {HEADER_FILE, NODE_FILE}) {
        if (::access((p.dir + "/" + name).c_str(), F_OK) != 0) {
          p.failure = std::string("left no ") + name + " in its working directory";
          break;
        }
      }
    }
    if (!p.failure.empty()) {
      p.wrong = true;
      return p;
    }
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<tree_source> source = open_dir(p.dir);
    if (!decided_ && source) decide_by_fit(*source, k);
    if (decided_) {
      p.wrong = !source || !same_tree(*source, tree ? *tree : textbook().at(k));
    } else {
      bool as_numbers = source && same_tree(*source, prefixes_.at(k));
      bool as_bytes = source && same_tree(*source, as_bytes_->at(k));
      p.wrong = !as_numbers && !as_bytes;
      if (as_numbers != as_bytes) decide(as_numbers ? insert_order::numeric : insert_order::bytes, k, false);
    }
    compare_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!p.wrong) drop(p);
    return p;
  }

  // The textbook's prefixes in the order compared in: numbers until the
  // order is known.
  textbook_prefixes& textbook() {
    return decided_ == insert_order::bytes && as_bytes_ ? *as_bytes_ : prefixes_;
  }
  void forget_below(std::size_t k) {
    prefixes_.forget_below(k);
    if (as_bytes_) as_bytes_->forget_below(k);
  }
  double build_seconds() const { return prefixes_.build_seconds() + (as_bytes_ ? as_bytes_->build_seconds() : 0); }

  void decide(insert_order order, std::size_t k, bool by_fit) {
    decided_ = order_ = order;
    decided_at_ = k;
    decided_by_fit_ = by_fit;
  }
  // The order of run k's tree where it fits one only (check's auto).
  void decide_by_fit(tree_source& source, std::size_t k) {
    std::optional<tree_verdict> v = verdict_of(source);
    if (!v || v->both_fit || (v->order != key_order::numeric && v->order != key_order::bytes)) return;
    decide(v->order == key_order::numeric ? insert_order::numeric : insert_order::bytes, k, true);
  }

  // How the order was taken, where auto took it: a line of the text report.
  std::string order_note() const {
    if (!note_.empty()) return note_ + "\n";
    if (!as_bytes_) return "";
    if (!decided_) {
      return "note: keys compared as numbers and as byte strings, a tree right in either: none of the program's "
             "trees tells the two orders apart; --order=numeric or --order=bytes compares them one way\n";
    }
    bool numeric = order_ == insert_order::numeric;
    std::string after = "the program's tree after " + count_of(*decided_at_, "operation", "operations");
    std::string note = std::string("note: keys compared ") + (numeric ? "as numbers" : "as byte strings");
    note += decided_by_fit_ ? ", the order " + after + " follows"
                            : ": " + after + " is the textbook's tree " + (numeric ? "as numbers" : "as byte strings") +
                                  " only";
    return note + (numeric ? "; --order=bytes compares them as byte strings\n"
                           : "; --order=numeric compares them as numbers\n");
  }

  // check's verdict on a run's tree under auto; empty where it cannot be
  // read.
  std::optional<tree_verdict> verdict_of(tree_source& source) {
    output_sink out([](std::string_view) { return true; });
    output_sink err([](std::string_view) { return true; });
    reporter report(c_.report.program(), out, err);
    command_options options = c_.options;
    options.order = key_order::automatic;
    options.root.reset();
    command_context context{report, source, options, {}};
    start_or_failure<std::int32_t> root = start_node(context);
    if (!root.ok()) return std::nullopt;
    return check_tree(context, *root, 0, false, false);
  }

  // A run no longer reported on leaves nothing behind (unless --keep).
  void drop(const probe& p) {
    if (c_.options.keep) return;
    remove_tree(p.dir);
    ::unlink(p.log.c_str());
  }

  // `run` (check or diff) on the program's tree of `p`, in process.
  captured in_process(int (*run)(command_context&), const probe& p, command_options options,
                      std::function<opened_tree(const std::string&)> other = {}) {
    captured got;
    output_sink out([&got](std::string_view s) {
      got.out.append(s);
      return true;
    });
    output_sink err([&got](std::string_view s) {
      got.err.append(s);
      return true;
    });
    reporter report(c_.report.program(), out, err);
    std::unique_ptr<tree_source> source = open_dir(p.dir);
    if (!source) {
      got.err = "cannot open directory " + p.dir;
      got.status = EXIT_FAILED;
      return got;
    }
    options.root.reset();
    command_context context{report, *source, options, std::move(other)};
    got.status = run(context);
    out.flush();
    err.flush();
    return got;
  }

  int report(std::optional<probe>& found) {
    bisect_finding f;
    f.operations = prefixes_.size();
    f.own_seconds = build_seconds() + compare_seconds_;
    f.went_wrong = found.has_value();
    if (found && !look_into(*found, f)) return EXIT_FAILED;
    std::string text;
    if (c_.options.json) {
      json_writer j(text);
      print_json(j, f);
    } else {
      print_text(text, f);
    }
    c_.report.out().append(text);
    return finish_output(c_.report, f.went_wrong ? EXIT_DAMAGED : EXIT_SOUND);
  }

  // What stands at the first wrong operation: the textbook's steps for
  // it, the program's own failure and log, or check's and diff's words on
  // its tree. False where the textbook tree cannot be written (said).
  bool look_into(const probe& p, bisect_finding& f) {
    f.line = p.k;
    // The textbook's steps for the operation: on the tree before it.
    if (p.k > 0) {
      key_tree before = textbook().at(p.k - 1);
      textbook().apply(before, p.k, &f.steps);
    }
    f.operation = p.k > 0 ? lines_[p.k - 1] : "";
    f.failure = p.failure;
    f.log = last_lines(p.log, LOG_LINES);
    f.exact = c_.options.linear;
    f.kept = c_.options.keep ? space_.path() : "";
    if (!p.failure.empty()) return true;
    command_options options = c_.options;
    options.max_problems = CHECK_PROBLEMS;
    options.order = order_ == insert_order::numeric ? key_order::numeric : key_order::bytes;
    f.checked = in_process(run_check, p, options);
    std::string textbook_dir = space_.path() + "/textbook-" + std::to_string(p.k);
    std::string error;
    if (::mkdir(textbook_dir.c_str(), 0755) != 0 || !write_textbook(textbook().at(p.k), textbook_dir, error)) {
      c_.report.fail(failed(status_kind::cannot_write,
                            error.empty() ? "cannot create directory " + textbook_dir + ": " + std::strerror(errno)
                                          : error,
                            textbook_dir));
      return false;
    }
    options.keys_only = false;
    options.args = {textbook_dir};
    f.differed = in_process(run_diff, p, options, [](const std::string& d) -> opened_tree {
      std::unique_ptr<tree_source> tree = open_dir(d);
      if (tree) return {std::move(tree), {}};
      return {nullptr, failed(status_kind::cannot_open, "cannot open directory " + d + ": " + std::strerror(errno), d)};
    });
    return true;
  }

  void print_json(json_writer& j, const bisect_finding& f) const {
    j.begin_object().field("version", JSON_FORMAT_VERSION).field("operations", f.operations);
    j.field("went_wrong", f.went_wrong);
    if (!f.went_wrong) {
      write_figures(j, f.own_seconds);
      j.end_object();
      j.out() += '\n';
      return;
    }
    j.field("line", f.line).key("operation").bytes(f.operation).key("textbook_steps").begin_array();
    for (const std::string& s : f.steps) j.bytes(s);
    j.end_array().key("run_failure");
    if (f.failure.empty()) {
      j.null();
    } else {
      j.bytes(f.failure);
    }
    j.key("log").begin_array();
    for (const std::string& l : f.log) j.bytes(l);
    j.end_array().key("check").raw(embedded_json(f.checked)).key("diff").raw(embedded_json(f.differed));
    j.field("exact", f.exact);
    write_figures(j, f.own_seconds);
    j.key("kept_in");
    if (f.kept.empty()) {
      j.null();
    } else {
      j.bytes(f.kept);
    }
    j.end_object();
    j.out() += '\n';
  }

  void print_text(std::string& text, const bisect_finding& f) const {
    std::string runs = std::to_string(runs_) + (runs_ == 1 ? " run" : " runs");
    if (!f.went_wrong) {
      text += "the tree after all " + std::to_string(f.operations) + " operations is the textbook tree\n" +
              figures_text(runs, f.own_seconds) + order_note();
      return;
    }
    if (f.line == 0) {
      text += "the program's tree for no operations at all is not the empty tree\n";
    } else {
      text += "first wrong operation: line " + std::to_string(f.line) + ": " + quoted(f.operation) + "\n";
      text += "the textbook's steps for it:\n";
      for (const std::string& s : f.steps) text += "  " + s + "\n";
    }
    if (!f.failure.empty()) {
      text += "the program " + f.failure + "\n";
      if (f.log.empty()) {
        text += "its log is empty\n";
      } else {
        text += "the last lines of its log:\n";
        for (const std::string& l : f.log) text += "  " + l + "\n";
      }
    } else {
      text += check_text(*f.checked);
      text += diff_text(*f.differed);
    }
    text += figures_text(runs, f.own_seconds);
    if (!f.exact && f.line > 1) {
      text += "note: found by a binary search, which takes a tree once wrong to stay wrong; --linear runs every "
              "prefix from the first\n";
    }
    text += order_note();
    if (!f.kept.empty()) text += "runs kept in " + f.kept + "\n";
  }

  static std::string embedded_json(const std::optional<captured>& got) {
    if (!got || got->out.empty()) return "null";
    std::string s = got->out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  static std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < s.size()) {
      std::size_t end = s.find('\n', begin);
      if (end == std::string::npos) end = s.size();
      lines.push_back(s.substr(begin, end - begin));
      begin = end + 1;
    }
    return lines;
  }

  static std::string check_text(const captured& got) {
    if (got.status == EXIT_SOUND) return "check: the program's tree is sound, but it is not the textbook tree\n";
    std::string text = "check of the program's tree:\n";
    std::vector<std::string> lines = split(got.out + got.err);
    for (std::size_t i = 0; i < lines.size() && i < CHECK_LINES; ++i) text += "  " + lines[i] + "\n";
    if (lines.size() > CHECK_LINES) text += "  ...\n";
    return text;
  }

  // diff's keys only on one side (the first few), then where the shapes
  // part; "here" is the program's tree, "there" the textbook's.
  static std::string diff_text(const captured& got) {
    std::string text = "diff of the program's tree (here) against the textbook's (there):\n";
    std::size_t keys = 0, more = 0;
    bool shape = false;
    // diff's closing word on standard error ("the tree has N problems")
    // is check's, shown above; only its failure belongs here.
    for (const std::string& l : split(got.status == EXIT_FAILED ? got.out + got.err : got.out)) {
      bool key_line = l.size() > 1 && (l[0] == '-' || l[0] == '+') && l[1] == ' ';
      if (key_line) {
        if (keys++ < KEY_LINES) {
          text += "  " + l + "\n";
        } else {
          ++more;
        }
        continue;
      }
      if (more > 0) {
        text += "  ... " + std::to_string(more) + " more\n";
        more = 0;
      }
      if (l.rfind("keys:", 0) == 0 || l.rfind("note:", 0) == 0) text += "  " + l + "\n";
      if (l.rfind("first difference", 0) == 0 || l.rfind("same shape", 0) == 0) shape = true;
      if (shape) text += "  " + l + "\n";
    }
    return text;
  }

  std::string figures_text(const std::string& runs, double own) const {
    return runs + " of the program in " + seconds_text(program_seconds_) + "; our own work " + seconds_text(own) +
           " (textbook trees " + seconds_text(build_seconds()) + ")\n";
  }

  void write_figures(json_writer& j, double own) const {
    j.field("runs", runs_).key("program_seconds").fixed(program_seconds_, 6).key("own_seconds").fixed(own, 6);
    j.key("textbook_seconds").fixed(build_seconds(), 6);
  }

  command_context& c_;
  textbook_prefixes& prefixes_;
  textbook_prefixes* as_bytes_;
  const std::vector<std::string>& lines_;
  insert_order order_;
  std::string note_;
  std::optional<insert_order> decided_;
  std::optional<std::size_t> decided_at_;  // the run whose tree decided
  bool decided_by_fit_ = false;            // its tree fit one order only; else it matched one textbook only
  bisect_workspace space_;
  std::size_t runs_ = 0;
  double program_seconds_ = 0, compare_seconds_ = 0;
};

}  // namespace

int run_bisect(command_context& c) {
  if (!c.options.ops) {
    c.report.message("bisect needs --ops FILE");
    return EXIT_FAILED;
  }
  if (c.options.order == key_order::none) {
    c.report.message("bisect: --order is bytes or numeric, as for mktree --ops");
    return EXIT_FAILED;
  }
  std::vector<std::string> lines;
  if (run_status read = read_operation_lines(*c.options.ops, lines); !read.ok()) {
    c.report.fail(read);
    return EXIT_FAILED;
  }
  insert_order order = c.options.order == key_order::numeric ? insert_order::numeric : insert_order::bytes;
  std::string error;
  textbook_prefixes as_numbers, as_bytes;
  textbook_prefixes* textbook = order == insert_order::numeric ? &as_numbers : &as_bytes;
  textbook_prefixes* both = nullptr;  // the bytes prefixes, where the program's trees choose
  std::string note;
  if (c.options.order == key_order::automatic && orders_part(lines, true)) {
    // auto over numbers of different lengths, where the two orders part:
    // the order the program follows decides, where the lines run in both.
    std::string numbers_error, bytes_error;
    bool numbers = as_numbers.load(lines, insert_order::numeric, numbers_error);
    bool bytes = as_bytes.load(lines, insert_order::bytes, bytes_error);
    if (numbers) {
      order = insert_order::numeric;
      textbook = &as_numbers;
      if (bytes) both = &as_bytes;
      if (!bytes) note = "note: keys compared as numbers: as byte strings, " + bytes_error;
    } else if (bytes) {
      note = "note: keys compared as byte strings: as numbers, " + numbers_error;
    } else {
      c.report.message(*c.options.ops + ": " + bytes_error);
      return EXIT_FAILED;
    }
  } else if (!textbook->load(lines, order, error)) {
    c.report.message(*c.options.ops + ": " + error);
    return EXIT_FAILED;
  }
  // The line counts the program's runs, of the most the search can make:
  // the whole file, then the halves (--linear: every prefix).
  std::uint64_t most = 1;
  for (std::size_t left = lines.size(); left > 1; left = (left + 1) / 2) ++most;
  plan_progress(c, {{"running", "made", "runs", 1}});
  begin_progress(c, "running", c.options.linear ? lines.size() : most);
  int status;
  {
    bisection b(c, *textbook, lines, order, both, note);
    status = b.run();
  }  // every directory made is gone here (unless --keep)
  // A signal that came after the last run stops the run all the same.
  if (int sig = stop_signal(); sig && c.report.failure().kind != status_kind::interrupted) {
    c.report.fail(interrupted_by(sig));
    status = EXIT_FAILED;
  }
  return status;
}
