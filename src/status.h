// Why a run cannot go on: what kind of failure, the message a person reads,
// and the path it is about. Every layer hands one up; the main of each tool
// turns its kind into the exit status and the kind a script reads.
#ifndef STATUS_H_
#define STATUS_H_

#include <cstdint>
#include <string>
#include <utility>

enum class status_kind : std::uint8_t {
  ok,
  usage,          // the command line, or what it names, is wrong
  cannot_open,    // a file or directory that is not there or not allowed
  cannot_read,    // one that opened but could not be read whole
  cannot_write,   // the output or the files the run makes
  out_of_memory,  // memory, threads or another system resource ran out
  interrupted,    // a signal ended the run
};

struct run_status {
  status_kind kind = status_kind::ok;
  std::string message;
  std::string path;  // "" where the failure is about no one file
  int signal = 0;    // interrupted: the signal, which main raises again once the run has cleaned up

  bool ok() const { return kind == status_kind::ok; }
};

inline run_status failed(status_kind kind, std::string message, std::string path = {}) {
  return run_status{kind, std::move(message), std::move(path)};
}

// A run stopped by signal `sig` on the way, what it made removed.
run_status interrupted_by(int sig);

// The kind as scripts read it: "cannot_open"; "ok" for success.
const char* status_kind_name(status_kind kind);

#endif  // STATUS_H_
