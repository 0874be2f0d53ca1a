/*
 * Writes the parts to a temporary file beside the target, sets its mode, closes it and only then
 * renames it over the path, so a reader of the path never sees a partly written page. Errors come
 * back as text, with "" for success, and the error returns after the temporary file is made also
 * unlink it.
 */
#include "page_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

std::string check_page_path(const std::string& path, bool force) {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as existing even where its target is
  // missing.
  if (!force && ::lstat(path.c_str(), &st) == 0) return path + " exists: --force replaces it";
  return "";
}

std::string write_page_file(const std::string& path, std::string_view bytes, bool force) {
  return write_page_file(path, std::vector<std::string_view>{bytes}, force);
}

std::string write_page_file(const std::string& path, const std::vector<std::string_view>& parts, bool force) {
  std::string why = check_page_path(path, force);
  if (!why.empty()) return why;
  std::vector<char> name(path.begin(), path.end());
  const char SUFFIX[] = ".tmp-XXXXXX";
  // sizeof takes in the closing NUL, which mkstemp needs; it replaces the X's in this buffer,
  // hence a writable copy.
  name.insert(name.end(), SUFFIX, SUFFIX + sizeof SUFFIX);
  int fd = ::mkstemp(name.data());
  if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
  std::string temp(name.data());
  // The message is built first because close and unlink may change errno.
  auto fail = [&](const std::string& what) {
    std::string message = what + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return message;
  };
  // mkstemp makes the file 0600; a page is read like any document.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this gives 0644.
  if (::fchmod(fd, 0666 & ~mask) != 0) return fail("cannot write " + path);
  // A page of many parts goes in a few calls of writev, each of up to
  // IOV_MAX parts; a call that writes short goes on from where it stopped.
  std::vector<iovec> io;
  io.reserve(std::min<std::size_t>(parts.size(), IOV_MAX));
  for (std::size_t next = 0, skip = 0; next < parts.size();) {
    io.clear();
    for (std::size_t i = next; i < parts.size() && io.size() < IOV_MAX; ++i) {
      std::size_t from = i == next ? skip : 0;
      io.push_back(iovec{const_cast<char*>(parts[i].data() + from), parts[i].size() - from});
    }
    ssize_t n = ::writev(fd, io.data(), static_cast<int>(io.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write " + path);
    auto done = static_cast<std::size_t>(n);
    // Steps over the parts written whole; `skip` is what is already out of part `next`. With parts
    // of 5, 0 and 7 bytes and 8 written, 5 go to the first, the empty one passes because of >=,
    // and skip becomes 3.
    while (next < parts.size() && done >= parts[next].size() - skip) {
      done -= parts[next].size() - skip;
      skip = 0;
      ++next;
    }
    skip += done;
  }
  // close can still report a failed write, so it is checked before the rename. fd is set to -1 so
  // that `fail` does not close the number again.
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
