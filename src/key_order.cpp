/*
 * Orders keys as bytes or as decimal numbers, working on the digits themselves so that no length
 * can overflow.
 */
#include "key_order.h"

#include <algorithm>

bool is_decimal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    std::size_t z = s.find_first_not_of('0');
    return z == std::string_view::npos ? std::string_view{} : s.substr(z);
  };
  a = strip(a);
  b = strip(b);
  // Without leading zeros more digits mean a larger number: "0100" against "99" is 3 digits
  // against 2, so 1.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_bytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_keys(key_order order, std::string_view a, std::string_view b) {
  // One key that is not a number sends the pair to byte order.
  if (order == key_order::numeric && is_decimal(a) && is_decimal(b)) return compare_numeric(a, b);
  return compare_bytes(a, b);
}
