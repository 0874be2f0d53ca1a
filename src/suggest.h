// The "did you mean" of the tools' command lines: the known name nearest a
// misspelled one.
#ifndef SUGGEST_H_
#define SUGGEST_H_

#include <string>
#include <string_view>
#include <vector>

// Edits (insert, delete, replace a byte) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The name of `names` nearest `word` within two edits (the first of equals),
// or "" where none is that near.
std::string nearest_name(std::string_view word, const std::vector<std::string>& names);

#endif  // SUGGEST_H_
