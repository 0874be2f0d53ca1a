// The directory a run writes its files into: made (one level) where it
// does not exist, and removed again, on a signal too, where the run ends
// without putting its files in it.
#ifndef TARGET_DIR_H_
#define TARGET_DIR_H_

#include <string>

class target_dir {
 public:
  target_dir() = default;
  ~target_dir();
  target_dir(const target_dir&) = delete;
  target_dir& operator=(const target_dir&) = delete;

  // Makes `path` where nothing is there; a path that exists, or cannot be
  // looked at, is left for the writes to judge. False, with the reason,
  // where it cannot be made.
  bool ensure(const std::string& path, std::string& error);
  // The files are in place: the directory stays.
  void keep();

 private:
  std::string path_;
  bool made_ = false;
  int slot_ = -1;
};

#endif  // TARGET_DIR_H_
