#include "fatal_error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include <time.h>
#include <unistd.h>

namespace {

const char* fatal_program = "";
std::terminate_handler previous_handler = nullptr;
void (*fatal_reply)(const char*) = nullptr;
std::atomic<bool> claimed{false};

// The stretches held (fatal_exit_held) on every thread, and on this one.
std::atomic<int> held_stretches{0};
std::atomic<bool> exiting{false};
thread_local int own_stretches = 0;

[[noreturn]] void wait_for_exit() {
  for (;;) ::pause();
}

// The others' stretches end, then none starts. A bound, in case one is a
// write that a stopped reader keeps blocked: the exit goes on after it.
void close_stretches() {
  exiting.store(true);
  timespec step{0, 1000000};
  for (int waited = 0; held_stretches.load() > own_stretches && waited < 10000; ++waited) ::nanosleep(&step, nullptr);
}

// What to say of `e`, into `buf` without allocating: memory may have run out.
bool describe(const std::exception_ptr& e, char* buf, std::size_t size) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    std::snprintf(buf, size, "out of memory");
  } catch (const std::system_error& s) {
    std::snprintf(buf, size, "out of system resources: %s", std::strerror(s.code().value()));
  } catch (...) {
    return false;
  }
  return true;
}

[[noreturn]] void on_terminate() {
  char what[256];
  if (describe(std::current_exception(), what, sizeof what)) {
    // One line, whichever thread runs out first; the others wait for its
    // exit.
    if (!claim_fatal()) wait_for_exit();
    close_stretches();
    char line[320];
    int n = std::snprintf(line, sizeof line, "%s: %s\n", fatal_program, what);
    if (n > 0) (void)!::write(2, line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
    if (fatal_reply) fatal_reply(what);
    ::_exit(2);
  }
  if (previous_handler) previous_handler();
  std::abort();
}

}  // namespace

bool claim_fatal() { return !claimed.exchange(true); }

bool fatal_exit_begun() { return exiting.load(); }

fatal_exit_held::fatal_exit_held() {
  ++own_stretches;
  held_stretches.fetch_add(1);
  if (exiting.load()) {
    held_stretches.fetch_sub(1);
    --own_stretches;
    wait_for_exit();
  }
}

fatal_exit_held::~fatal_exit_held() {
  held_stretches.fetch_sub(1);
  --own_stretches;
}

void set_fatal_reply(void (*reply)(const char* message)) { fatal_reply = reply; }

void install_fatal_handler(const char* program) {
  fatal_program = program;
  previous_handler = std::set_terminate(on_terminate);
}

std::string fatal_message(const std::exception_ptr& e) {
  char what[256];
  return describe(e, what, sizeof what) ? std::string(what) : std::string();
}
