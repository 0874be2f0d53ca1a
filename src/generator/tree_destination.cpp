/*
 * Ties the fate of the target directory to the writing of the tree: both ways of putting a tree in
 * place call keep() on the directory's holder last, once each step before it has succeeded, so a
 * failure leaves the directory unkept.
 */
#include "tree_destination.h"

#include <utility>

tree_destination::tree_destination(std::string dir, bool force, std::function<void(const std::string& what)> note,
                                   build_progress* progress)
    : target_{std::move(dir), force, progress} {
  target_.note = std::move(note);
}

bool tree_destination::write(const std::function<bool(const write_target& target, std::string& error)>& files,
                             std::string& error) {
  // `files` runs only once the directory is there.
  if (!make(error) || !files(target_, error)) return false;
  made_.keep();
  return true;
}

bool tree_destination::commit(streamed_tree& tree, std::int32_t root, const std::function<bool(std::string&)>& report,
                              std::string& error) {
  target_.before_commit = report;
  if (!tree.commit(root, error)) return false;
  made_.keep();
  return true;
}
