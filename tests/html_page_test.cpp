// html end to end and in process: the page's data, where it is written,
// the reads it makes; the page itself is tested in a browser (html_test.py).
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands.h"
#include "inspect_run.h"

namespace {
}  // namespace
