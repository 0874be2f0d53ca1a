#include "target_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cleanup_on_signal.h"

namespace {

// Where the symbolic link `path` points, quoted as the messages quote.
std::string link_target(const std::string& path) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return "'" + target + "'";
}

}  // namespace

target_dir::~target_dir() {
  if (!made_) return;
  (void)::rmdir(path_.c_str());
  keep_on_signal(slot_);
}

bool target_dir::ensure(const std::string& path, std::string& error) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return true;  // the writes say what is wrong
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // mkdir() would say "File exists" of a name that names nothing.
    error = "cannot create directory " + path + ": a symbolic link to a missing " + link_target(path);
    return false;
  }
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
