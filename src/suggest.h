// The "did you mean" of the tools' command lines: the known names a
// misspelt or shortened one may stand for.
#ifndef SUGGEST_H_
#define SUGGEST_H_

#include <string>
#include <string_view>
#include <vector>

// Edits (insert, delete, replace a byte) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The names `word` may have meant, case aside: the one it spells in other
// case (CHECK: check), else every one it begins (an abbreviation, which is
// not taken as the name itself), else the closest within two edits; none
// where nothing is that near.
std::vector<std::string> meant(std::string_view word, const std::vector<std::string>& names);

// " (did you mean --jobs or --json?)", each name after `prefix`; "" for none.
std::string did_you_mean(const std::vector<std::string>& names, const char* prefix);

#endif  // SUGGEST_H_
