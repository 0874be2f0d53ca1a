// A thread that runs out of memory ends the run with one last line and
// removes what is registered; what another thread holds meanwhile (a
// path made and not yet registered, a write) ends first, and nothing
// starts after.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cleanup_on_signal.h"
#include "fatal_error.h"
#include "tree_fixture.h"

namespace {

void say(const char* text) { (void)!::write(2, text, std::char_traits<char>::length(text)); }

void reply(const char*) { remove_made_before_exit(); }

// Runs in a child: the main thread holds a stretch while a second thread
// runs out; once that exit has begun, the main thread makes a file and
// registers it, says so, and then tries to start another stretch.
[[noreturn]] void run_out_while_held(const std::string& made) {
  install_fatal_handler("prog");
  set_fatal_reply(reply);
  std::thread runs_out;
  {
    signals_held held;  // the creation and the registration, as a write makes them
    runs_out = std::thread([] { throw std::bad_alloc(); });
    while (!fatal_exit_begun()) std::this_thread::yield();
    int fd = ::open(made.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
    remove_on_signal(made, false);
    say("made and registered\n");
  }
  {
    fatal_exit_held late;  // the exit began: this waits for the end
    say("after the exit began\n");
  }
  runs_out.join();
  std::_Exit(0);
}

}  // namespace

TEST(fatal_exit, waits_for_what_is_held_and_lets_nothing_start_after) {
  temp_dir dir;
  const std::string made = dir.path() + "/made";
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    run_out_while_held(made);
  }
  ::close(err[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  // The held stretch ends before the last line; nothing is written after it.
  EXPECT_EQ(text, "made and registered\nprog: out of memory\n");
  struct stat st;
  EXPECT_NE(::stat(made.c_str(), &st), 0) << "the file made while the exit waited is removed";
}
