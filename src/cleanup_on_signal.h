// What a run has made and not yet handed over (the temporary files of a
// write, a directory it created) is removed where a signal ends the run:
// SIGINT, SIGTERM, SIGHUP, or SIGPIPE when the reader of the output goes
// away. The paths are kept in static buffers, since a handler may do no
// more than unlink and rmdir; the handler then ends the run by the
// signal's own default action.
//
// While new files replace old ones a signal is held (on whichever thread
// it lands): where the new files get into place the run finishes and
// exits as it would have, the status saying that the new files are there;
// where the replacement fails and is undone, the held signal then ends
// the run.
#ifndef CLEANUP_ON_SIGNAL_H_
#define CLEANUP_ON_SIGNAL_H_

#include <signal.h>

#include <string>

#include "fatal_error.h"

// Installs the handler for each of the signals that is not ignored (a run
// started with SIGINT ignored, in the background, keeps it so). Calling it
// again changes nothing.
void install_cleanup_on_signal();

// Blocks the signals in this thread while it lives: a thread started
// meanwhile keeps them blocked, so they reach the main thread only; the
// main thread blocks them around a path's creation and its registration.
// Another thread's exit for memory run out waits for it too.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t old_mask_;
  fatal_exit_held fatal_exit_;
};

// Registers a file (unlinked) or a directory (removed where empty) for
// removal on a signal; returns its slot, or -1 where the few slots are all
// taken or the path is too long (then it is not removed on a signal). Call
// with the signals held.
int remove_on_signal(const std::string& path, bool directory);
// The path is handed over or gone: no longer removed.
void keep_on_signal(int slot);

// Removes what is registered, as a signal would, for a run that ends
// without its destructors (memory run out on a thread): nothing but
// unlink and rmdir, without locks.
void remove_made_before_exit();

// From here to replacement_done a signal is held, not acted on.
void hold_signals_for_replacement();
// `in_place`: the new files are in place, and a signal from now on (or
// one held) lets the run finish. Otherwise the run goes on as before, a
// held signal ending it now.
void replacement_done(bool in_place);

#endif  // CLEANUP_ON_SIGNAL_H_
