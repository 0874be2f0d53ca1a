// The directory a new tree is written into, mktree's and recover's alike:
// what an earlier, stopped run left there put right first, a tree already
// there refused unless forced, the directory made (one level) where it is
// missing and removed again, on a signal too, unless the tree's files are
// put in place in it.
#ifndef TREE_DESTINATION_H_
#define TREE_DESTINATION_H_

#include <cstdint>
#include <functional>
#include <string>

#include "build_plan.h"
#include "generator.h"
#include "target_dir.h"

class tree_destination {
 public:
  // `note` is told what an earlier run left and free() put right.
  tree_destination(std::string dir, bool force, std::function<void(const std::string& what)> note,
                   build_progress* progress = nullptr);

  // Settles the directory and refuses (false, with the reason) where a
  // tree's file is in it and the run is not forced (target_free).
  bool free(std::string& error) const { return target_free(target_, error); }
  // Makes the directory where it is missing; false, with the reason, where
  // it cannot be made.
  bool make(std::string& error) { return made_.ensure(target_.dir, error); }

  // Makes the directory and writes the tree's files by `files` into it;
  // the directory stays only where they are put in place.
  bool write(const std::function<bool(const write_target& target, std::string& error)>& files,
             std::string& error);
  // Puts a tree streamed into the directory (made before) in place; `report`
  // runs once both files are whole, before they are renamed.
  bool commit(streamed_tree& tree, std::int32_t root, const std::function<bool(std::string&)>& report,
              std::string& error);

  // What the writes are told: the directory, --force, the progress and the
  // hooks around the commit.
  write_target& target() { return target_; }
  const write_target& target() const { return target_; }
  const std::string& dir() const { return target_.dir; }

 private:
  write_target target_;
  target_dir made_;
};

#endif  // TREE_DESTINATION_H_
