// keys' line for one key: the key as it stands, quoted on a terminal
// where it is not plain text, or its JSON Lines object.
#ifndef INSPECT_KEY_LINE_H_
#define INSPECT_KEY_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "escape.h"
#include "json_version.h"
#include "json_writer.h"

struct key_line_style {
  bool json = false;
  bool terminal = false;  // standard output is one: a key that is not plain text is quoted and escaped
};

// Printable ASCII, no space, quote or backslash: shown as it stands.
inline bool plain_key(std::string_view key) {
  if (key.empty()) return false;
  for (char ch : key) {
    if (ch <= 0x20 || ch >= 0x7f || ch == '"' || ch == '\\') return false;
  }
  return true;
}

inline void append_key_line(std::string& lines, std::string_view key, std::int32_t node, int index,
                            const key_line_style& style) {
  if (style.json) {
    // The names every --json output uses: roll a roll number, node a
    // node's index, key a key's place in its node.
    json_writer j(lines);
    j.begin_object().field("version", JSON_FORMAT_VERSION).key("roll").bytes(key);
    j.field("node", node).field("key", index).end_object();
  } else if (style.terminal && !plain_key(key)) {
    // As check quotes a key: a key's control bytes never act on the
    // terminal, and a key with a line feed stays on its line.
    lines += quoted(key, key.size());
  } else {
    lines += key;
  }
  lines += '\n';
}

#endif  // INSPECT_KEY_LINE_H_
