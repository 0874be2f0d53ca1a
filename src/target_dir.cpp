/*
 * Makes a missing directory and removes it again unless keep is called; rmdir takes only an empty
 * one.
 */
#include "target_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cleanup_on_signal.h"

target_dir::~target_dir() {
  if (!made_) return;
  (void)::rmdir(path_.c_str());
  keep_on_signal(slot_);
}

bool target_dir::ensure(const std::string& path, std::string& error) {
  struct stat st{};
  // Only a missing path leads to mkdir; whatever else is wrong with it is left for its later use
  // to report.
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return true;
  signals_held held;  // between the directory's creation and its registration
  if (::mkdir(path.c_str(), 0777) != 0) {
    error = "cannot create directory " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  made_ = true;
  slot_ = remove_on_signal(path, true);
  return true;
}

void target_dir::keep() {
  keep_on_signal(slot_);
  slot_ = -1;
  made_ = false;
}
