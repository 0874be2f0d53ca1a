/*
 * Starts threads into one vector, each first passing a process-wide count of starts, and joins
 * them from there.
 */
#include "thread_team.h"

#include <atomic>
#include <cstdlib>
#include <system_error>

bool thread_start_allowed() {
  static const long long limit = [] {
    const char* text = std::getenv("BTREE_THREAD_STARTS");
    if (!text || !*text) return -1LL;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    return *end == '\0' && v >= 0 ? v : -1LL;
  }();
  static std::atomic<long long> started{0};
  // With a limit of 2, fetch_add returns 0, 1, then 2: the third start is refused.
  return limit < 0 || started.fetch_add(1, std::memory_order_relaxed) < limit;
}

thread_team::~thread_team() {
  if (threads_.empty()) return;
  if (stop_) stop_();
  join();
}

bool thread_team::start(const std::function<void()>& body) {
  if (!thread_start_allowed()) return false;
  try {
    threads_.emplace_back(body);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void thread_team::join() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  // Emptied so that the destructor, after an explicit join, returns without calling stop_.
  threads_.clear();
}
