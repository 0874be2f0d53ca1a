// A page written to its own file (html -o): under a temporary name in the
// same directory, renamed into place once whole, so that an interrupted
// run leaves no half page; never over an existing file unless forced.
#ifndef INSPECT_PAGE_FILE_H_
#define INSPECT_PAGE_FILE_H_

#include <string>
#include <string_view>
#include <vector>

// "" where `path` may be written; else why not (it exists, without force).
std::string check_page_path(const std::string& path, bool force);

// Writes `bytes` to `path`; "" on success, else the message.
std::string write_page_file(const std::string& path, std::string_view bytes, bool force);
// The same, of the bytes of `parts` one after the other.
std::string write_page_file(const std::string& path, const std::vector<std::string_view>& parts, bool force);

#endif  // INSPECT_PAGE_FILE_H_
