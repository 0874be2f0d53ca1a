// Counts and sizes as the tools' messages write them.
#ifndef COUNT_TEXT_H_
#define COUNT_TEXT_H_

#include <cstdint>
#include <string>

// "1 node", "2 nodes".
std::string count_of(std::uint64_t n, const char* one, const char* many);

// A size in the unit that keeps it readable, powers of 1000 as disks are
// sold: "512 bytes", "96.3 kB", "19.0 MB", "2.1 GB" (never "0.0 MB").
std::string readable_size(std::uint64_t bytes);

#endif  // COUNT_TEXT_H_
