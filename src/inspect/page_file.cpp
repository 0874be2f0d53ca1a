#include "page_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

std::string check_page_path(const std::string& path, bool force) {
  struct stat st;
  if (!force && ::lstat(path.c_str(), &st) == 0) return path + " exists: --force replaces it";
  return "";
}

std::string write_page_file(const std::string& path, std::string_view bytes, bool force) {
  std::string why = check_page_path(path, force);
  if (!why.empty()) return why;
  std::vector<char> name(path.begin(), path.end());
  const char SUFFIX[] = ".tmp-XXXXXX";
  name.insert(name.end(), SUFFIX, SUFFIX + sizeof SUFFIX);
  int fd = ::mkstemp(name.data());
  if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
  std::string temp(name.data());
  auto fail = [&](const std::string& what) {
    std::string message = what + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return message;
  };
  // mkstemp makes the file 0600; a page is read like any document.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) return fail("cannot write " + path);
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    fd = -1;
    return fail("cannot write " + path);
  }
  fd = -1;
  // Without --force the rename itself refuses a file that appeared meanwhile.
  int rc = force ? ::rename(temp.c_str(), path.c_str())
                 : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    if (errno == EEXIST) {
      ::unlink(temp.c_str());
      return path + " exists: --force replaces it";
    }
    return fail("cannot rename " + temp + " to " + path);
  }
  return "";
}
