/*
 * Reads a list of faults from the environment once and matches numbered calls against it.
 * injected_fault draws the next number for its kind of call from a counter shared by all threads,
 * then looks for an entry with that kind and number. A caller therefore has to ask exactly once
 * before each call, or the numbering drifts.
 */
#include "write_fault.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int CALLS = 6;
// In the order of write_call's enumerators: parse stores an index into this table, and
// injected_fault compares it with the enumerator's value.
const char* const CALL_NAMES[CALLS] = {"create", "write", "fsync", "link", "rename", "unlink"};

struct fault {
  int call = -1;
  unsigned long nth = 0;
  int error = 0;   // errno to fail with,
  int signal = 0;  // or the signal to send
};

int errno_named(const std::string& name) {
  static const struct {
    const char* name;
    int value;
  } NAMES[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EPERM", EPERM}, {"EACCES", EACCES}, {"EXDEV", EXDEV}};
  for (const auto& n : NAMES) {
    if (name == n.name) return n.value;
  }
  return 0;
}

int signal_named(const std::string& name) {
  static const struct {
    const char* name;
    int value;
  } NAMES[] = {{"KILL", SIGKILL}, {"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
  for (const auto& n : NAMES) {
    if (name == n.name) return n.value;
  }
  return 0;
}

// "rename:2:EIO": a malformed entry is dropped.
std::vector<fault> parse(const char* text) {
  std::vector<fault> faults;
  if (!text) return faults;
  std::string all(text);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(start, end - start);
    // Moved on before any `continue`, so a dropped entry cannot loop forever; after the last entry
    // it is size + 1, which ends the loop.
    start = end + 1;
    // "rename:2:EIO" gives a = 6 and b = 8; a single colon gives a == b.
    std::size_t a = entry.find(':'), b = entry.rfind(':');
    if (a == std::string::npos || a == b) continue;
    fault f;
    for (int c = 0; c < CALLS; ++c) {
      if (entry.compare(0, a, CALL_NAMES[c]) == 0 && std::strlen(CALL_NAMES[c]) == a) f.call = c;
    }
    f.nth = std::strtoul(entry.substr(a + 1, b - a - 1).c_str(), nullptr, 10);
    std::string what = entry.substr(b + 1);
    f.error = errno_named(what);
    f.signal = signal_named(what);
    // strtoul gives 0 where there are no digits, and calls count from 1.
    if (f.call >= 0 && f.nth > 0 && (f.error != 0 || f.signal != 0)) faults.push_back(f);
  }
  return faults;
}

const std::vector<fault>& faults() {
  static const std::vector<fault> parsed = parse(std::getenv("BTREE_TEST_FAULT"));
  return parsed;
}

std::atomic<unsigned long> counts[CALLS];

}  // namespace

int injected_fault(write_call call) {
  const std::vector<fault>& all = faults();
  if (all.empty()) return 0;
  int c = static_cast<int>(call);
  unsigned long n = counts[c].fetch_add(1, std::memory_order_relaxed) + 1;
  // The first matching entry decides; a later duplicate has no effect.
  for (const fault& f : all) {
    if (f.call != c || f.nth != n) continue;
    if (f.signal != 0) {
      (void)::kill(::getpid(), f.signal);
      return 0;
    }
    return f.error;
  }
  return 0;
}
