// Keys handed from the thread that finds them to one that takes them, in
// batches, in order: the walk of the old tree and the writing of the new
// one overlap. Without a thread to spare, each key is taken as it is put.
#ifndef INSPECT_KEY_PIPE_H_
#define INSPECT_KEY_PIPE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class key_pipe {
 public:
  // take(key) runs on the pipe's thread; false from it stops the taking.
  explicit key_pipe(std::function<bool(std::string_view)> take);
  ~key_pipe();
  key_pipe(const key_pipe&) = delete;
  key_pipe& operator=(const key_pipe&) = delete;

  // False once a take has returned false (the key is dropped).
  bool put(std::string_view key);
  // Hands over what is left and waits for it to be taken: whether every
  // take returned true. Call once, before the taker's state is looked at.
  bool close();
  // Drops what waits and stops the taking: the keys are not wanted.
  void stop();

 private:
  void hand_over();
  void run();

  std::function<bool(std::string_view)> take_;
  std::string filling_;  // keys, a length byte before each
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> full_;
  std::vector<std::string> spare_;
  bool closed_ = false;
  std::atomic<bool> failed_{false};  // read without the lock on every put
  std::thread thread_;
  bool threaded_ = false;
};

#endif  // INSPECT_KEY_PIPE_H_
