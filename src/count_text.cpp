/*
 * Writes counts, with the singular for exactly one, and sizes, divided by 1000 until one decimal
 * reads well.
 */
#include "count_text.h"

#include <cstdio>
#include <iterator>

std::string count_of(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// 19,000,000 starts as 19000 kB, is divided once more and prints as "19.0 MB".
std::string readable_size(std::uint64_t bytes) {
  if (bytes < 1000) return count_of(bytes, "byte", "bytes");
  static const char* const UNITS[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // 999,960 bytes is "1.0 MB", not "1000.0 kB".
  while (value >= 999.95 && unit + 1 < std::size(UNITS)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}
