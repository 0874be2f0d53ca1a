#include "cleanup_on_signal.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporary files of a write and the directory they are in. A slot is
// taken by one compare-and-swap, so that threads may register at once;
// the handler reads only slots whose path is whole. Lock-free atomics are
// safe in a signal handler.
constexpr int SLOTS = 8;
enum : int { FREE, FILLING, REGISTERED };
char paths[SLOTS][PATH_MAX];
std::atomic<int> in_use[SLOTS];
volatile sig_atomic_t is_directory[SLOTS];
static_assert(std::atomic<int>::is_always_lock_free);

enum : sig_atomic_t { RUNNING, REPLACING, IN_PLACE };
volatile sig_atomic_t phase = RUNNING;
volatile sig_atomic_t held_signal = 0;

// The thread that registers paths and holds the signals around it: a
// signal that lands on another thread is sent on to it, so that it is
// handled where the holding can keep it waiting.
pthread_t main_thread;

// Files first, so that the directory is empty when its turn comes.
void remove_registered() {
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < SLOTS; ++i) {
      if (in_use[i].load(std::memory_order_acquire) != REGISTERED || is_directory[i] != pass) continue;
      if (pass == 0) {
        (void)::unlink(paths[i]);
      } else {
        (void)::rmdir(paths[i]);
      }
    }
  }
}

extern "C" void on_signal(int sig) {
  if (!pthread_equal(pthread_self(), main_thread)) {
    (void)::pthread_kill(main_thread, sig);
    return;
  }
  if (phase == IN_PLACE) return;
  if (phase == REPLACING) {
    held_signal = sig;
    return;
  }
  int saved = errno;
  remove_registered();
  ::signal(sig, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  (void)::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  (void)::raise(sig);
  errno = saved;
}

sigset_t handled() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : SIGNALS) sigaddset(&set, s);
  return set;
}

}  // namespace

void install_cleanup_on_signal() {
  main_thread = pthread_self();
  for (int s : SIGNALS) {
    struct sigaction old{};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act{};
    act.sa_handler = on_signal;
    sigemptyset(&act.sa_mask);
    // The others wait while one cleans up: no path is removed twice.
    for (int other : SIGNALS) sigaddset(&act.sa_mask, other);
    (void)::sigaction(s, &act, nullptr);
  }
}

signals_held::signals_held() {
  sigset_t set = handled();
  (void)::pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
}

signals_held::~signals_held() {
  (void)::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

int remove_on_signal(const std::string& path, bool directory) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < SLOTS; ++i) {
    int free_slot = FREE;
    if (!in_use[i].compare_exchange_strong(free_slot, FILLING, std::memory_order_acq_rel)) continue;
    std::memcpy(paths[i], path.c_str(), path.size() + 1);
    is_directory[i] = directory;
    in_use[i].store(REGISTERED, std::memory_order_release);  // the path whole before the handler may read it
    return i;
  }
  return -1;
}

void remove_made_before_exit() {
  // New files in place, or getting there: the run's own undoing and the
  // journal decide what stays.
  if (phase == RUNNING) remove_registered();
}

void keep_on_signal(int slot) {
  if (slot >= 0 && slot < SLOTS) in_use[slot].store(FREE, std::memory_order_release);
}

void hold_signals_for_replacement() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  phase = REPLACING;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void replacement_done(bool in_place) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  phase = in_place ? IN_PLACE : RUNNING;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (in_place) return;
  int sig = held_signal;
  held_signal = 0;
  // The handler now removes what is registered and ends the run.
  if (sig != 0) (void)::kill(::getpid(), sig);
}
