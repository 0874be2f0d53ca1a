// The version every JSON document of btree-inspect names first
// ("version":1), its errors' too.
#ifndef JSON_VERSION_H_
#define JSON_VERSION_H_

inline constexpr int JSON_FORMAT_VERSION = 1;

#endif  // JSON_VERSION_H_
