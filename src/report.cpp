/*
 * Sends a run's messages to the error stream in order with its output, or into a record when the
 * reporter stands for part of a walk. replay() later feeds that record through another reporter,
 * whose own budget and failure state then apply. The finish functions flush what is left and
 * settle the exit status.
 */
#include "report.h"

#include "escape.h"

#include <csignal>
#include <cstring>

void reporter::fail(const run_status& why) {
  // A recording reporter leaves failure_ unset; the kind travels with the message, and replay()
  // calls fail() with it on the receiving reporter.
  if (record_) {
    record_->add_message(why.message, recorded_output::op::message, static_cast<std::uint32_t>(why.kind));
    return;
  }
  failure_ = why;
  write(why.message);
}

void reporter::note(const std::string& text) {
  if (record_) {
    record_->add_message(text);
    return;
  }
  write(text);
}

void reporter::damage_message(const std::string& text) {
  if (damage_budget_ == 0) {
    if (record_) {
      ++record_->unlisted;
    } else {
      ++unlisted_;
    }
    return;
  }
  // UINT64_MAX means unlimited, so it is never counted down. A budget of 2 lets two messages
  // through and counts the third as unlisted.
  if (damage_budget_ != UINT64_MAX) --damage_budget_;
  if (record_) {
    record_->add_message(text, recorded_output::op::damage);
    return;
  }
  message(text);
}

void reporter::write(const std::string& text) {
  out_.flush();
  if (shown_) shown_->flush();
  // A path or key quoted in the message may hold any byte: none reaches
  // the terminal as a control.
  std::string line = std::string(program_) + ": " + terminal_safe(text) + '\n';
  err_.append(line);
  err_.flush();
}

void reporter::output_failure() {
  switch (out_.status()) {
    case output_sink::ok: break;
    case output_sink::write_failed:
    case output_sink::reader_gone:
      fail(failed(status_kind::cannot_write, std::string("cannot write standard output: ") + std::strerror(out_.error()),
                  "standard output"));
      break;
    case output_sink::over_budget:
      fail(failed(status_kind::cannot_write, "cannot write standard output: output limit reached", "standard output"));
      break;
  }
}

bool replay(const recorded_output& record, reporter& to) {
  output_sink& out = to.out();
  const char* bytes = record.bytes();
  std::size_t at = 0;
  for (const recorded_output::op& op : record.ops()) {
    switch (op.kind) {
      case recorded_output::op::append:
        out.append(bytes + at, op.size);
        at += op.size;
        break;
      case recorded_output::op::room: {
        // Asks for as much room as the recorded call did, though only op.size bytes were used and
        // are committed.
        char* p = out.room(op.asked);
        std::memcpy(p, bytes + at, op.size);
        out.commit(op.size);
        at += op.size;
        break;
      }
      case recorded_output::op::message:
        if (op.asked == static_cast<std::uint32_t>(status_kind::ok)) {
          to.note(record.messages()[op.size]);
        } else {
          to.fail(failed(static_cast<status_kind>(op.asked), record.messages()[op.size]));
        }
        break;
      case recorded_output::op::damage:
        to.damage_message(record.messages()[op.size]);
        break;
    }
    if (!to.good()) return false;
  }
  // Added to what damage_message() counted above: 5 recorded messages and 2 unlisted, replayed
  // into a budget of 3, give 3 written and 4 unlisted.
  to.add_unlisted(record.unlisted);
  return true;
}

run_status read_root(tree_source& source, const std::string& header_file, std::int32_t& root) {
  btree_header header{};
  read_result r = source.read_header(header);
  if (r.kind != read_result::ok) return read_failure(header_file.c_str(), r);
  root = header.root;
  return {};
}

bool tree_files_readable(reporter& report, const tree_dir& dir) {
  for (const char* name : {HEADER_FILE, NODE_FILE}) {
    read_result r = check_tree_file(dir, name);
    if (r.kind != read_result::ok) {
      report.fail(read_failure(name, r));
      return false;
    }
  }
  return true;
}

int finish_output(reporter& report, int status) {
  // Buffered bytes may fail only when flushed, so the sink's state is checked afterwards.
  report.out().flush();
  if (!report.out().good()) {
    report.output_failure();
    return EXIT_FAILED;
  }
  return status;
}

int finish_run(reporter& report, const walk_outcome& outcome, std::uint64_t damage_count) {
  int status = finish_output(report, damage_count > 0 ? EXIT_DAMAGED : EXIT_SOUND);
  // Only failed output gives this status here, and it takes precedence over a failed read. A
  // failed read in turn overrides the damage status.
  if (status == EXIT_FAILED) return status;
  if (outcome.kind == walk_outcome::read_failed) {
    report.fail(read_failure(report.tree_file(NODE_FILE).c_str(), outcome.failure));
    return EXIT_FAILED;
  }
  return status;
}

void start_tool_process() {
  // The default action is restored before unblocking, so a SIGPIPE already pending meets it. Both
  // an ignored signal and a blocked one can be inherited from the caller.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
  enlarge_pipe(1);
}

int end_tool_process(const output_sink& out, int status) {
  // Under the default action the raise ends the process, so the caller sees death by SIGPIPE
  // instead of `status`.
  if (out.status() == output_sink::reader_gone) std::raise(SIGPIPE);
  return status;
}
