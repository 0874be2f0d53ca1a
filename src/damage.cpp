/*
 * Turns one damage record into a single line of text: the node's index, what was found there and,
 * for a link, the place that holds it. All parts are appended to one string. describe() ends in
 * two ways: kinds that stop a link break out of the switch and get the place appended, while the
 * two kinds about a node's own content return early without it.
 */
#include "damage.h"

#include <charconv>

namespace {

// Appends a number without a temporary string: messages can come by the
// thousand from one damaged file.
void append_number(std::string& out, std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion fits; to_chars
  // writes no NUL, hence the length from its end pointer.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void append_place(std::string& out, const node_place& place) {
  // No link leads to the root, so there is no slot to print.
  if (place.parent == NO_NODE) {
    out += "(root)";
    return;
  }
  out += "(slot ";
  append_number(out, place.slot);
  out += " of node ";
  append_number(out, place.parent);
  out += ')';
}

}  // namespace

std::string describe_place(const node_place& place) {
  std::string out;
  append_place(out, place);
  return out;
}

std::string describe(const damage& d, std::string_view node_file) {
  std::string text;
  text.reserve(128);
  text += "node ";
  append_number(text, d.place.index);
  text += ": ";
  switch (d.kind) {
    case damage::negative_index:
      text += "negative index, not followed ";
      break;
    case damage::past_end:
      text += "past the end of ";
      text += node_file;
      text += ", not followed ";
      break;
    case damage::truncated:
      text += "cut short by the end of ";
      text += node_file;
      text += " (";
      append_number(text, d.value);
      text += " of ";
      append_number(text, NODE_SIZE);
      text += " bytes), not followed ";
      break;
    case damage::cycle:
      text += "already on the path from the root (a cycle), not followed ";
      break;
    case damage::reached_again:
      text += "reached a second time (shared by two links), not followed ";
      break;
    case damage::key_count_too_large:
      text += "key_count ";
      append_number(text, d.value);
      text += " is above ";
      append_number(text, MAX_KEYS);
      text += ", first ";
      append_number(text, MAX_KEYS);
      text += " keys shown";
      return text;
    case damage::unterminated:
      text += "roll number of key ";
      append_number(text, d.value);
      text += " has no NUL before the end of the node";
      return text;
  }
  append_place(text, d.place);
  return text;
}
