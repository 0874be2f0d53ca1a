// Memory or a system resource that runs out ends a tool's run with one
// message line and status 2, wherever it is thrown: in main, which catches
// it (fatal_message), or on a thread of the walk, where the terminate
// handler does the same.
#ifndef FATAL_ERROR_H_
#define FATAL_ERROR_H_

#include <exception>
#include <string>

// For a tool's main, first thing: the terminate handler.
void install_fatal_handler(const char* program);

// What else the handler does, after the message line and before the exit:
// `reply` gets the message (removes what the run made; btree-inspect
// --json writes its error object). It must neither throw nor take locks
// a thread may hold.
void set_fatal_reply(void (*reply)(const char* message));

// True for the first caller alone: the one that reports, while any other
// thread that runs out waits for the process to end.
bool claim_fatal();

// Holds off the exit of a thread that ran out while it lives, so that the
// exit never lands between a path's creation and its registration for
// removal, or within a write of output: a file made would stay, a message
// would follow the last line. Once the exit has begun, a thread that
// starts one waits for the end of the process instead.
class fatal_exit_held {
 public:
  fatal_exit_held();
  ~fatal_exit_held();
  fatal_exit_held(const fatal_exit_held&) = delete;
  fatal_exit_held& operator=(const fatal_exit_held&) = delete;
};

// True once a thread's exit for memory run out has begun: a stretch held
// now keeps it waiting, one started now waits for the end.
bool fatal_exit_begun();

// The message for std::bad_alloc or std::system_error: "out of memory",
// "out of system resources: Resource temporarily unavailable". Empty for
// any other exception.
std::string fatal_message(const std::exception_ptr& e);

#endif  // FATAL_ERROR_H_
