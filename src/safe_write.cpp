/*
 * Replaces a set of files in one directory by filling temporaries and renaming them over the old
 * files, with a way back until those renames are on disk. A caller creates the temporaries, fills
 * them with write and write_at, and ends with commit, which syncs, links the old files, writes the
 * journal, renames and cleans up in that order. If a run dies on the way, settle in a later run
 * reads that journal. Each entry records how far its file got, and undo and the destructor go by
 * those fields when they choose what to remove.
 */
#include "safe_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <utility>

#include "btree_file.h"
#include "cleanup_on_signal.h"
#include "write_fault.h"

namespace {

// Bytes written between two hints to start their way to the disk.
constexpr std::uint64_t WRITE_BEHIND = std::uint64_t{32} << 20;

// When this run started: a temporary older than this is none of its own.
const timespec RUN_START = [] {
  timespec t{};
  (void)::clock_gettime(CLOCK_REALTIME, &t);
  return t;
}();

bool older_than_run(const struct stat& st) {
  // Compared down to the nanosecond: with a start of 100 s 500 ns, a file changed at 100 s 499 ns
  // is older, and one at exactly 100 s 500 ns is not.
  return st.st_mtim.tv_sec < RUN_START.tv_sec ||
         (st.st_mtim.tv_sec == RUN_START.tv_sec && st.st_mtim.tv_nsec < RUN_START.tv_nsec);
}

// Must equal the number of Xs in create's mkstemp template, or is_temporary_of no longer
// recognises the temporaries.
constexpr std::size_t RANDOM_CHARS = 6;
const char KEPT_INFIX[] = ".old.";
const char JOURNAL_SUFFIX[] = ".journal";
const char JOURNAL_FIRST_LINE[] = "replace 1\n";
const char JOURNAL_LAST_LINE[] = "end\n";
const char JOURNAL_UNDO_LINE[] = "undo\n";
// Fills the kept field of a journal line whose name had no old file; undoing such a line means
// removing the new file.
const char NO_FILE[] = "-";

bool random_chars(std::string_view s) {
  if (s.size() != RANDOM_CHARS) return false;
  for (char c : s) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::string random_suffix() {
  // Static, so the sequence runs on from call to call and a retry in keep_old draws fresh
  // characters.
  static std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  static const char CHARS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  // The - 1 leaves out the terminating NUL, so the index runs from 0 to 61.
  for (std::size_t i = 0; i < RANDOM_CHARS; ++i) s += CHARS[rng() % (sizeof CHARS - 1)];
  return s;
}

bool exists(const std::string& path) {
  // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
  // existing.
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// At most this much a write call: as fast as larger ones, and a kill
// between two (by the test hook) falls at a byte count it can choose.
constexpr std::size_t WRITE_CHUNK = 1 << 20;

// 0, or the errno of the write that failed.
int write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // Asked before each chunk, so a fault can strike with earlier chunks already in the file, as a
    // full disk would.
    if (int e = injected_fault(write_call::write)) return e;
    ssize_t n = ::write(fd, p, std::min(size, WRITE_CHUNK));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Without this, a write that takes no bytes and reports no error would keep the loop going for
    // ever.
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// pwrite leaves the descriptor's own offset alone, so a later write_all on the same file still
// goes on at its end.
int write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (int e = injected_fault(write_call::write)) return e;
    ssize_t n = ::pwrite(fd, p, std::min(size, WRITE_CHUNK), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int synced(int fd) {
  if (int e = injected_fault(write_call::fsync)) return e;
  return ::fsync(fd) == 0 ? 0 : errno;
}

int linked(const std::string& from, const std::string& to) {
  if (int e = injected_fault(write_call::link)) return e;
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int renamed(const std::string& from, const std::string& to, bool replace) {
  if (int e = injected_fault(write_call::rename)) return e;
  // RENAME_NOREPLACE makes the check and the rename one step: a name that is taken gives EEXIST,
  // which place turns into the exists_text message.
  int rc = replace ? ::rename(from.c_str(), to.c_str())
                   : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  return rc == 0 ? 0 : errno;
}

int unlinked(const std::string& path) {
  if (int e = injected_fault(write_call::unlink)) return e;
  // A name that is already gone counts as removed, so undo and finish do not take it for a
  // failure.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

std::string why(const std::string& what, int e) { return what + ": " + std::strerror(e); }

// Forced, a file or a symbolic link is replaced; never a directory, nor a
// device, a FIFO or a socket, whose name the rename would take from it
// (run as root, "-o /dev/null --force" would leave a plain file there).
bool replaceable(const std::string& path, const struct stat& st, std::string& error) {
  if (S_ISDIR(st.st_mode)) {
    error = path + " is a directory";
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    error = path + " is not a regular file (" + file_type_name(st.st_mode & S_IFMT) + ")";
    return false;
  }
  return true;
}

// One line of the journal: the name, its temporary, its kept old file.
struct journal_line {
  std::string name, temp, kept;
};

// The lines of a whole journal; false where it was cut short (then no
// file was renamed yet).
bool parse_journal(const std::string& text, std::vector<journal_line>& lines, bool& undo) {
  std::size_t first = sizeof JOURNAL_FIRST_LINE - 1;
  if (text.compare(0, first, JOURNAL_FIRST_LINE) != 0) return false;
  std::size_t at = first;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A line without its newline was still being written when the run stopped.
    if (end == std::string::npos) return false;
    std::string line = text.substr(at, end + 1 - at);
    at = end + 1;
    if (line == JOURNAL_LAST_LINE) {
      // Anything after it is the undo line, whole or cut short.
      undo = at < text.size();
      return true;
    }
    std::size_t a = line.find('\t'), b = line.rfind('\t');
    if (a == std::string::npos || a == b) return false;
    // The first and last tab part the three fields, and the newline is dropped. In
    // "a\t.a.Ab3dE9\t-\n" (14 bytes) the tabs are at 1 and 11, so temp is the 9 bytes from 2 and
    // kept the 14 - 11 - 2 = 1 byte from 12.
    lines.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1, line.size() - b - 2)});
  }
  return false;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

bool is_temporary_of(const std::string& entry, const std::string& name) {
  // The page's temporary as html -o named it before it wrote as the trees do.
  std::string page_head = name + ".tmp-";
  if (entry.compare(0, page_head.size(), page_head) == 0 &&
      random_chars(std::string_view(entry).substr(page_head.size()))) {
    return true;
  }
  std::string head = "." + name + ".";
  // For the name a.html, .a.html.Ab3dE9 and .a.html.old.Ab3dE9 match. The journal .a.html.journal
  // does not, as "journal" has seven characters and not six, so the search for leftovers passes it
  // by.
  if (entry.compare(0, head.size(), head) != 0) return false;
  std::string_view rest = std::string_view(entry).substr(head.size());
  std::string_view kept = KEPT_INFIX + 1;  // "old."
  if (rest.substr(0, kept.size()) == kept && random_chars(rest.substr(kept.size()))) return true;
  return random_chars(rest);
}

file_replacement::file_replacement(std::string dir, std::vector<std::string> names, replace_options options)
    : dir_(std::move(dir)), options_(std::move(options)) {
  for (std::string& n : names) {
    entry e;
    e.name = std::move(n);
    files_.push_back(std::move(e));
  }
  // Named after the last file, so a later run finds it only if its own list ends with the same
  // name.
  if (!files_.empty()) journal_ = in_dir("." + files_.back().name + JOURNAL_SUFFIX);
}

file_replacement::~file_replacement() {
  for (entry& e : files_) {
    if (e.fd >= 0) ::close(e.fd);
    // A temporary that was placed is now the real file, and its old temp name must not be touched.
    if (!committed_ && !e.temp.empty() && !e.placed) (void)::unlink(e.temp.c_str());
    keep_on_signal(e.slot);
  }
  if (journal_fd_ >= 0) ::close(journal_fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::string file_replacement::in_dir(const std::string& name) const {
  return dir_.empty() ? name : dir_ + "/" + name;
}

std::string file_replacement::shown(std::size_t i) const { return in_dir(files_[i].name); }

// The journal is dealt with before the directory is searched: its lines tell which kept links are
// still needed to put old files back, while the search goes by name and age alone.
bool file_replacement::settle(const std::function<void(const std::string&)>& note, std::string& error) {
  std::string names;
  for (std::size_t i = 0; i < files_.size(); ++i) names += (i ? " and " : "") + shown(i);
  const char* dir_name = dir_.empty() ? "." : dir_.c_str();
  int fd = ::open(journal_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    // The replacing run holds this lock from write_journal until its descriptor closes, which the
    // kernel also does when it is killed. A lock that is refused therefore means a live run, and
    // one that is granted a journal left behind.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      error = "another run is replacing " + names + " now";
      return false;
    }
    std::vector<journal_line> lines;
    bool undo = false;
    if (!parse_journal(read_all(fd), lines, undo)) {
      // Cut short as it was written: nothing was renamed yet, and the
      // temporaries it names are found as any others below.
      (void)::unlink(journal_.c_str());
    } else {
      // A rename takes the temporary's name away, so with all of them gone every file was placed,
      // unless the undo line says that run was already going back. With a placed and b's temporary
      // still there, a gets its old file back and b's temporary is removed.
      bool all_placed = !undo;
      for (const journal_line& l : lines) {
        if (exists(in_dir(l.temp))) all_placed = false;
      }
      bool put_back = true;
      for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string real = in_dir(it->name), temp = in_dir(it->temp), kept = in_dir(it->kept);
        if (all_placed) {
          if (it->kept != NO_FILE) (void)::unlink(kept.c_str());
          continue;
        }
        // With the temporary still there, the old file was not replaced and only the temporary
        // goes. Otherwise the new file holds the name: it is removed where there was none before,
        // else the kept link is renamed over it. A kept link already gone is passed over, since an
        // undo that was cut short may have renamed it back.
        if (exists(temp)) {
          (void)::unlink(temp.c_str());
        } else if (it->kept == NO_FILE) {
          (void)::unlink(real.c_str());
        } else if (exists(kept) && ::rename(kept.c_str(), real.c_str()) != 0) {
          put_back = false;
        }
        // A kept link to the file still in place (renaming it there does nothing).
        if (it->kept != NO_FILE && put_back) (void)::unlink(kept.c_str());
      }
      // After a failed rename the journal stays, so that another run can try again.
      if (put_back) (void)::unlink(journal_.c_str());
      int dir = ::open(dir_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
      }
      if (!put_back) {
        ::close(fd);
        error = "an earlier run did not finish replacing " + names + ", and its old files cannot be put back";
        return false;
      }
      note("an earlier run did not finish replacing " + names +
           (all_placed ? ": its new files were all in place and are kept" : ": the old files are put back"));
    }
    ::close(fd);
  }
  DIR* d = ::opendir(dir_name);
  if (!d) return true;  // the writes say what is wrong
  std::vector<std::string> found;
  while (const dirent* de = ::readdir(d)) {
    std::string entry_name = de->d_name;
    for (const entry& e : files_) {
      struct stat st{};
      // The age check spares temporaries made since this run began, be they its own or those of
      // another run at work. An entry is listed once even if it fits two names.
      if (is_temporary_of(entry_name, e.name) && ::lstat(in_dir(entry_name).c_str(), &st) == 0 &&
          older_than_run(st)) {
        found.push_back(entry_name);
        break;
      }
    }
  }
  ::closedir(d);
  // Removal waits until the directory is read to its end, and sorting gives the notes a steady
  // order.
  std::sort(found.begin(), found.end());
  for (const std::string& name : found) {
    std::string path = in_dir(name);
    if (!options_.force) {
      note(path + " is left from an earlier run that did not finish; --force removes it");
    } else if (::unlink(path.c_str()) == 0) {
      note("removed " + path + ", left from an earlier run that did not finish");
    } else {
      note(why("cannot remove " + path + ", left from an earlier run that did not finish", errno));
    }
  }
  return true;
}

bool file_replacement::names_free(std::string& error) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    struct stat st{};
    // A name that cannot be looked up is taken as free here; a file that turns up later is caught
    // by place, whose rename refuses it without --force.
    if (::lstat(shown(i).c_str(), &st) != 0) continue;
    if (!options_.force) {
      error = shown(i) + options_.exists_text;
      return false;
    }
    if (!replaceable(shown(i), st, error)) return false;
  }
  return true;
}

bool file_replacement::create(std::size_t i, mode_t mode, std::string& error) {
  entry& e = files_[i];
  std::string path = in_dir("." + e.name + ".XXXXXX");
  signals_held held;  // between the file's creation and its registration
  int fd = -1;
  if (int f = injected_fault(write_call::create)) {
    // Set so that a forced failure and a real one share the error branch below.
    errno = f;
  } else {
    // mkstemp writes the chosen characters over the Xs in path itself, so path is the real name
    // from here on. It opens the file for the owner alone, and the fchmod below gives it the mode
    // asked for.
    fd = ::mkstemp(path.data());
  }
  if (fd < 0) {
    std::string dir = dir_.empty() ? std::string(".") : dir_;
    error = options_.errors_name_temporary ? why("cannot create a file in " + dir, errno)
                                           : why("cannot write " + shown(i), errno);
    return false;
  }
  e.temp = path;
  e.fd = fd;
  e.slot = remove_on_signal(path, false);
  (void)::fchmod(fd, mode);
  return true;
}

bool file_replacement::write(std::size_t i, const void* data, std::size_t size, std::string& error) {
  entry& e = files_[i];
  if (int err = write_all(e.fd, data, size)) {
    error = why("cannot write " + (options_.errors_name_temporary ? e.temp : shown(i)), err);
    return false;
  }
  // A large file is handed to the disk as it is written, not all by the
  // fsync at the end: the writing and the disk's work overlap. Only a hint:
  // the fsync still makes the file whole on disk.
  e.appended += size;
  // Writing 1 MiB at a time, the 32nd call hands over bytes 0 to 32 MiB and the 64th the next 32
  // MiB. sent moves on even where the hint does not exist or fails, as sync_all covers the whole
  // file anyway.
  if (e.appended - e.sent >= WRITE_BEHIND) {
#ifdef SYNC_FILE_RANGE_WRITE
    (void)::sync_file_range(e.fd, static_cast<off_t>(e.sent), static_cast<off_t>(e.appended - e.sent),
                            SYNC_FILE_RANGE_WRITE);
#endif
    e.sent = e.appended;
  }
  return true;
}

// Leaves appended and sent as they are: bytes changed behind sent reach the disk with the fsync in
// sync_all, so this must be called before that closes the file.
bool file_replacement::write_at(std::size_t i, const void* data, std::size_t size, std::uint64_t offset,
                                std::string& error) {
  entry& e = files_[i];
  if (int err = write_all_at(e.fd, data, size, offset)) {
    error = why("cannot write " + (options_.errors_name_temporary ? e.temp : shown(i)), err);
    return false;
  }
  return true;
}

// Gives the old file a second name instead of moving it, so its real name is there until the new
// file takes it over in one rename. The type is checked again because the file may have changed
// since names_free.
bool file_replacement::keep_old(entry& e, std::string& error) {
  std::string real = in_dir(e.name);
  struct stat st{};
  if (!options_.force || ::lstat(real.c_str(), &st) != 0) return true;  // nothing to keep
  if (!replaceable(real, st, error)) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string kept = in_dir("." + e.name + KEPT_INFIX + random_suffix());
    int err = linked(real, kept);
    if (err == 0) {
      e.kept = kept;
      return true;
    }
    // Only a taken name is worth another try with new characters; other errors would come back
    // each time.
    if (err != EEXIST) {
      error = why("cannot keep " + real + " while it is replaced", err);
      return false;
    }
  }
  error = "cannot keep " + real + " while it is replaced: no free name";
  return false;
}

// Runs after keep_old has named every kept link and before the first place, so the journal holds
// all that settle needs to go back. O_EXCL makes it fail where a journal already exists.
bool file_replacement::write_journal(std::string& error) {
  journal_fd_ = -1;
  if (int f = injected_fault(write_call::create)) {
    errno = f;
  } else {
    journal_fd_ = ::open(journal_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  }
  if (journal_fd_ < 0) {
    error = why("cannot create " + journal_, errno);
    return false;
  }
  (void)::flock(journal_fd_, LOCK_EX);
  std::string text = JOURNAL_FIRST_LINE;
  for (const entry& e : files_) {
    auto base = [](const std::string& path) {
      // Lines hold bare names, which settle joins to its own directory: out/.a.Ab3dE9 becomes
      // .a.Ab3dE9. Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the
      // whole name.
      return path.empty() ? std::string(NO_FILE) : path.substr(path.rfind('/') + 1);
    };
    text += e.name + "\t" + base(e.temp) + "\t" + base(e.kept) + "\n";
  }
  text += JOURNAL_LAST_LINE;
  int err = write_all(journal_fd_, text.data(), text.size());
  if (err == 0) err = synced(journal_fd_);
  if (err != 0) {
    error = why("cannot write " + journal_, err);
    return false;
  }
  // Puts the journal's name and the kept links on disk before any rename, so a crash after the
  // first rename still finds them.
  return sync_dir(error);
}

bool file_replacement::place(entry& e, std::string& error) {
  std::string real = in_dir(e.name);
  // Without --force the rename itself refuses to replace a file that
  // appeared since the check.
  int err = renamed(e.temp, real, options_.force);
  if (err != 0) {
    error = err == EEXIST ? real + options_.exists_text : why("cannot rename " + e.temp + " to " + real, err);
    return false;
  }
  // From here undo must restore the old file, and the signal cleanup has no temporary left to
  // remove.
  e.placed = true;
  keep_on_signal(e.slot);
  e.slot = -1;
  return true;
}

bool file_replacement::sync_dir(std::string& error) {
  if (int err = synced(dir_fd_)) {
    error = why("cannot write the directory " + (dir_.empty() ? std::string(".") : dir_), err);
    return false;
  }
  return true;
}

bool file_replacement::undo() {
  if (journal_fd_ >= 0) {
    // From here the next run undoes too, even where every new file is in place.
    if (write_all(journal_fd_, JOURNAL_UNDO_LINE, sizeof JOURNAL_UNDO_LINE - 1) == 0) (void)::fdatasync(journal_fd_);
  }
  bool put_back = true;
  // The files in place first, while a temporary not yet renamed still
  // tells the next run (were this one killed) to undo.
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    if (!it->placed) continue;
    std::string real = in_dir(it->name);
    if (it->kept.empty()) {
      if (unlinked(real) != 0) put_back = false;
    } else if (renamed(it->kept, real, true) == 0) {
      // The rename used up the kept name, so the loop below has nothing to unlink for this entry.
      it->kept.clear();
    } else {
      put_back = false;
    }
    it->placed = false;
    it->temp.clear();
  }
  for (entry& e : files_) {
    if (!e.temp.empty()) (void)unlinked(e.temp);
    keep_on_signal(e.slot);
    e.slot = -1;
    e.temp.clear();
    // If any old file could not be put back, the kept links that remain are the way to it, so they
    // stay.
    if (!e.kept.empty() && put_back) (void)unlinked(e.kept);
  }
  // The restored names must be on disk before the journal goes, or a crash between the two could
  // leave new files and no record of how to undo them.
  if (dir_fd_ >= 0) (void)::fsync(dir_fd_);
  if (journal_fd_ >= 0 && put_back) {
    (void)::unlink(journal_.c_str());
    if (dir_fd_ >= 0) (void)::fsync(dir_fd_);
  }
  return put_back;
}

// Runs once the new files are in place for good, so its failures are not reported and only leave
// names behind for a later settle.
void file_replacement::finish() {
  bool all_gone = true;
  for (entry& e : files_) {
    if (!e.kept.empty() && unlinked(e.kept) != 0) all_gone = false;
    e.kept.clear();
  }
  // Where a kept file stays, so does the journal: the next run removes both.
  if (journal_fd_ >= 0 && all_gone && unlinked(journal_) == 0) {
    std::string ignored;
    (void)sync_dir(ignored);
  }
}

bool file_replacement::sync_all(std::string& error) {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    entry& e = files_[i];
    // Closed by an earlier call or not created; this lets commit call sync_all again after the
    // caller has.
    if (e.fd < 0) continue;
    int err = synced(e.fd);
    // close may report a write error too, but the one from fsync came first and is kept.
    if (::close(e.fd) != 0 && err == 0) err = errno;
    e.fd = -1;
    if (err != 0) {
      error = why("cannot write " + (options_.errors_name_temporary ? e.temp : shown(i)), err);
      return false;
    }
  }
  return true;
}

// Every name needs its create first: an entry without a temporary makes its rename fail, and the
// whole set is undone.
bool file_replacement::commit(std::string& error) {
  if (!sync_all(error)) return false;
  dir_fd_ = ::open(dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    error = why("cannot open the directory " + (dir_.empty() ? std::string(".") : dir_), errno);
    return false;
  }
  // Held from before the first link, so a signal does not cut in between the steps; both ways out
  // below call replacement_done.
  hold_signals_for_replacement();
  bool ok = true;
  // Once ok is false the remaining calls are skipped, here and in the steps below, so error keeps
  // the first reason.
  for (entry& e : files_) ok = ok && keep_old(e, error);
  // A single file needs no journal, as its one rename either happened or did not.
  if (ok && files_.size() > 1) ok = write_journal(error);
  for (entry& e : files_) ok = ok && place(e, error);
  ok = ok && sync_dir(error);
  if (!ok) {
    if (!undo()) {
      error += "; the old files are kept under other names, and the next run into " + dir_ + " puts them back";
    }
    replacement_done(false);
    return false;
  }
  // Set before finish, so that an old link which cannot be removed does not turn a finished
  // replacement into a failed one.
  committed_ = true;
  replacement_done(true);
  finish();
  return true;
}
