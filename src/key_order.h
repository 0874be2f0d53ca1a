// The orders roll numbers are compared in: as byte strings (strcmp), or as
// unsigned decimal numbers of any length where both are numbers.
#ifndef KEY_ORDER_H_
#define KEY_ORDER_H_

#include <string_view>

enum class key_order { none, automatic, bytes, numeric };

// One or more ASCII digits.
bool is_decimal(std::string_view s);
// -1, 0 or 1 as numbers compare: leading zeros do not count.
int compare_numeric(std::string_view a, std::string_view b);
int compare_bytes(std::string_view a, std::string_view b);
// Compares in `order` (bytes or numeric); numeric falls back to bytes for
// keys that are not numbers.
int compare_keys(key_order order, std::string_view a, std::string_view b);

#endif  // KEY_ORDER_H_
