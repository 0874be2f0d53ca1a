// A page written to its own file (html -o): under a temporary name in the
// same directory, put in place once whole (safe_write.h), so that an
// interrupted run leaves no half page; never over an existing file unless
// forced.
#ifndef INSPECT_PAGE_FILE_H_
#define INSPECT_PAGE_FILE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

// ok where `path` may be written; else why not (usage: it exists, without
// force). Temporaries of an earlier run that did not finish are named to
// `note` first (removed where forced).
run_status check_page_path(const std::string& path, bool force,
                            const std::function<void(const std::string&)>& note);

// Writes `bytes` to `path`; ok, or why not (cannot_write where the file
// could not be written, usage where it may not be).
run_status write_page_file(const std::string& path, std::string_view bytes, bool force);
// The same, of the bytes of `parts` one after the other.
run_status write_page_file(const std::string& path, const std::vector<std::string_view>& parts, bool force);

#endif  // INSPECT_PAGE_FILE_H_
