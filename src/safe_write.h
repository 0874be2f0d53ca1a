// New files put in the place of old ones in one directory so that a
// failure or a kill at any moment leaves the old files or the new ones
// under their names, never a mix and never a half-written file:
//
//  1. each new file is written under a temporary name beside its place
//     (".NAME.XXXXXX") and fsync'ed;
//  2. each old file is kept under a second name (a hard link,
//     ".NAME.old.XXXXXX");
//  3. where two or more files are replaced, a journal (".LAST.journal",
//     LAST the last name) lists the names, fsync'ed with the directory;
//  4. the new files are renamed into place in order, the directory
//     fsync'ed: from here the new files are in place;
//  5. the old names' links, then the journal, are removed.
//
// A failure before 5 renames the kept links back (the same files under
// the same names) and removes everything new. A run killed between 3 and
// 5 leaves the journal: the next run into the directory finishes the
// replacement where every new file got into place, and undoes it where
// not. Temporaries of a run killed elsewhere are named by the next run and
// removed with --force.
#ifndef SAFE_WRITE_H_
#define SAFE_WRITE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct replace_options {
  bool force = false;  // replace files that exist
  // After a file's shown path where it exists and is not to be replaced.
  std::string exists_text = " already exists; use --force to replace it";
  // Whether a failed write names the temporary file (else the file's place).
  bool errors_name_temporary = true;
};

class file_replacement {
 public:
  // `names` (bare names in `dir`; "" for the working directory, the names
  // then shown bare) are put in place in this order.
  file_replacement(std::string dir, std::vector<std::string> names, replace_options options);
  // Removes whatever is new and not in place.
  ~file_replacement();
  file_replacement(const file_replacement&) = delete;
  file_replacement& operator=(const file_replacement&) = delete;

  // Puts right what an earlier run into the directory left: a replacement
  // cut short, finished or undone by its journal; leftover temporaries of
  // these names, older than this run, named to `note` and removed where
  // forced. False where another run is replacing these files now.
  bool settle(const std::function<void(const std::string&)>& note, std::string& error);
  // False, with the reason, where a file exists and is not to be replaced.
  bool names_free(std::string& error) const;

  // Creates the temporary file of names[i] with `mode`.
  bool create(std::size_t i, mode_t mode, std::string& error);
  bool write(std::size_t i, const void* data, std::size_t size, std::string& error);
  // Writes `size` bytes at `offset` of names[i]'s temporary file again (a
  // record written ahead and made final later).
  bool write_at(std::size_t i, const void* data, std::size_t size, std::uint64_t offset, std::string& error);
  // Every file created fsync'ed and closed (commit does it where not yet
  // done): what may fail on its bytes fails before anything is replaced.
  bool sync_all(std::string& error);
  // Every file created is put in place, or none (see above).
  bool commit(std::string& error);

  // "dir/name" of names[i] (the name alone in "").
  std::string shown(std::size_t i) const;

 private:
  struct entry {
    std::string name, temp, kept;  // kept: the old file's second name, "" for none
    int fd = -1;
    std::uint64_t appended = 0, sent = 0;  // bytes write() added; those handed to the disk since
    int slot = -1;  // the temporary's, for removal on a signal
    bool placed = false;
  };
  bool keep_old(entry& e, std::string& error);
  bool write_journal(std::string& error);
  bool place(entry& e, std::string& error);
  bool undo();  // false where an old file could not be put back
  void finish();
  std::string in_dir(const std::string& name) const;
  bool sync_dir(std::string& error);

  std::string dir_;
  std::vector<entry> files_;
  replace_options options_;
  int dir_fd_ = -1;
  int journal_fd_ = -1;
  std::string journal_;
  bool committed_ = false;
};

// The names a run leaves where it is killed; `name` a file it writes
// (".NAME.XXXXXX", ".NAME.old.XXXXXX", and the page's "NAME.tmp-XXXXXX" of
// earlier versions).
bool is_temporary_of(const std::string& entry, const std::string& name);

#endif  // SAFE_WRITE_H_
