/*
 * Gives each status kind the fixed word that scripts read, and builds the status of a run ended by
 * a signal, with the number kept apart from the text.
 */
#include "status.h"

#include <cstring>

const char* status_kind_name(status_kind kind) {
  switch (kind) {
    case status_kind::ok: return "ok";
    case status_kind::usage: return "usage";
    case status_kind::cannot_open: return "cannot_open";
    case status_kind::cannot_read: return "cannot_read";
    case status_kind::cannot_write: return "cannot_write";
    case status_kind::out_of_memory: return "out_of_memory";
    case status_kind::interrupted: return "interrupted";
  }
  // Reached only by a value outside the enum; without a default label, compilers can warn when a
  // new kind is not handled.
  return "usage";
}

run_status interrupted_by(int sig) {
  std::string text = "interrupted by signal " + std::to_string(sig) + " (" + ::strsignal(sig) + ")";
  run_status why = failed(status_kind::interrupted, std::move(text));
  why.signal = sig;
  return why;
}
