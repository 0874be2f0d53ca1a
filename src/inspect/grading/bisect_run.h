// One run of a user's program for bisect: a fresh working directory of its
// own holding the operations as ops.txt (also its standard input, and in
// place of any argument "{}"), its output and errors into a log beside
// that directory, its own process group, killed whole when the run ends
// or exceeds its time.
#ifndef INSPECT_BISECT_RUN_H_
#define INSPECT_BISECT_RUN_H_

#include <signal.h>

#include <string>
#include <vector>

// The directory a bisect makes under $TMPDIR (or /tmp), removed with
// everything in it when it goes, and on SIGINT, SIGTERM or SIGHUP, after
// the running program's process group is killed.
class bisect_workspace {
 public:
  bisect_workspace() = default;
  ~bisect_workspace();
  bisect_workspace(const bisect_workspace&) = delete;
  bisect_workspace& operator=(const bisect_workspace&) = delete;

  bool make(std::string& error);
  const std::string& path() const { return path_; }
  // Left in place when the workspace goes (--keep).
  void keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

// Removes `path` and everything under it; false where something stays.
bool remove_tree(const std::string& path);

struct run_outcome {
  enum kind_t {
    finished,    // exited 0
    failed,      // exited non-zero
    signalled,   // killed by a signal
    timed_out,   // past the time allowed: its process group was killed
    interrupted  // we were told to stop (a signal to us)
  } kind = finished;
  int status = 0;          // the exit status, or the signal
  bool exec_failed = false;  // the command could not be started at all
  std::string exec_error;
  double seconds = 0;      // wall time of the run
};

struct run_request {
  std::vector<std::string> command;  // COMMAND and its arguments
  std::string dir;                   // the run's working directory (made here)
  std::string ops_path;              // the operations file (written here)
  std::string log_path;              // its standard output and error
  std::string ops_text;              // the prefix of the operations
  double timeout_seconds = 60;
};

// Makes the directory, writes the prefix, runs the command there and
// waits for it; false with `error` where the directory or a file cannot
// be made (trouble of our own, not the program's).
bool run_program(const run_request& request, run_outcome& outcome, std::string& error);

// Why `program` cannot be run as execvp would look for it (on PATH where
// it names no directory): "" where it can, else the error's text.
std::string cannot_run(const std::string& program);

// The signal that asked us to stop (0: none yet), once our handlers are
// installed by the first run.
int stop_signal();

// The last `count` lines of the file at `path` (its last bytes where the
// lines are long).
std::vector<std::string> last_lines(const std::string& path, std::size_t count);

#endif  // INSPECT_BISECT_RUN_H_
