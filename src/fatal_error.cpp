#include "fatal_error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include <unistd.h>

namespace {

const char* fatal_program = "";
std::terminate_handler previous_handler = nullptr;
void (*fatal_reply)(const char*) = nullptr;
std::atomic<bool> claimed{false};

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
    if (!claim_fatal()) {
      for (;;) ::pause();
    }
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

void set_fatal_reply(void (*reply)(const char* message)) { fatal_reply = reply; }

void install_fatal_handler(const char* program) {
  fatal_program = program;
  previous_handler = std::set_terminate(on_terminate);
}

std::string fatal_message(const std::exception_ptr& e) {
  char what[256];
  return describe(e, what, sizeof what) ? std::string(what) : std::string();
}
