// Threads that do a share of one piece of work: a thread the system cannot
// start leaves its share to those that did, and none outlives the scope
// that started it, also where an exception leaves that scope.
#ifndef THREAD_TEAM_H_
#define THREAD_TEAM_H_

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

class thread_team {
 public:
  // `stop`: tells the running threads to return, before the join where
  // the team goes away without one (an exception on the way out).
  explicit thread_team(std::function<void()> stop = nullptr) : stop_(std::move(stop)) {}
  ~thread_team();
  thread_team(const thread_team&) = delete;
  thread_team& operator=(const thread_team&) = delete;

  // One more thread running `body`; false where the system cannot start
  // one (the caller goes on with those it has).
  bool start(const std::function<void()>& body);
  std::size_t size() const { return threads_.size(); }
  void join();

 private:
  std::function<void()> stop_;
  std::vector<std::thread> threads_;
};

// Where the environment sets BTREE_THREAD_STARTS=N, only the first N
// thread starts of the process succeed: the tests' way to meet a system
// that cannot start another.
bool thread_start_allowed();

#endif  // THREAD_TEAM_H_
