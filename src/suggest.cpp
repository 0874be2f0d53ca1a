/*
 * Finds the known names a typed word may stand for and words them as a question. meant tries other
 * case, then beginnings, then edit_distance, each only where the one before found nothing.
 */
#include "suggest.h"

#include <algorithm>
#include <cctype>

namespace {

// Names are lower case: CHECK or Check is taken as check is.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row is enough: row[j] starts as the cost from the first i - 1 bytes of a to the first j of
  // b, and diagonal saves the value that the step before overwrote.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::vector<std::string> meant(std::string_view typed, const std::vector<std::string>& names) {
  std::string word = lower(typed);
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (name != typed && lower(name) == word) return {name};
  }
  if (!word.empty()) {
    for (const std::string& name : names) {
      if (name.size() > word.size() && lower(name).compare(0, word.size(), word) == 0) out.push_back(name);
    }
  }
  if (!out.empty()) return out;
  std::string best;
  // Starting at 3 lets in distances up to 2, and on a tie the earlier name stays.
  std::size_t best_distance = 3;
  for (const std::string& name : names) {
    std::size_t d = edit_distance(word, lower(name));
    if (d < best_distance) {
      best_distance = d;
      best = name;
    }
  }
  if (!best.empty()) out.push_back(best);
  return out;
}

std::string did_you_mean(const std::vector<std::string>& names, const char* prefix) {
  if (names.empty()) return "";
  std::string out = " (did you mean ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names read "--a, --b or --c".
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += prefix + names[i];
  }
  return out + "?)";
}
