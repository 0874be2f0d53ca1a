#include "dot_text.h"

#include <cstdint>

#include "escape.h"

namespace {

const char HEX[] = "0123456789abcdef";

bool wide(std::uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115f) || (cp >= 0x2e80 && cp <= 0xa4cf) || (cp >= 0xac00 && cp <= 0xd7a3) ||
         (cp >= 0xf900 && cp <= 0xfaff) || (cp >= 0xfe30 && cp <= 0xfe4f) || (cp >= 0xff00 && cp <= 0xff60) ||
         (cp >= 0xffe0 && cp <= 0xffe6) || cp >= 0x1f000;
}

// The piece at `s[i]` as it is shown, moving i past it, and its columns.
struct piece {
  std::string text;
  std::size_t columns;
};
piece next_piece(std::string_view s, std::size_t& i) {
  std::uint32_t cp = 0;
  std::size_t n = utf8_sequence(s, i, cp);
  if (n == 0 || cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) {
    auto b = static_cast<unsigned char>(s[i]);
    ++i;
    return {std::string("\\x") + HEX[b >> 4] + HEX[b & 15], 4};
  }
  std::string_view raw = s.substr(i, n);
  i += n;
  if (cp == '\\') return {"\\\\", 2};
  return {std::string(raw), wide(cp) ? std::size_t{2} : std::size_t{1}};
}

// Graphviz reads a backslash in a label as an escape: \\ stands for one.
void append_label_text(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case ' ': out += "&#32;"; break;  // kept where it leads or ends the key
      default: out += c;
    }
  }
}

}  // namespace

label_text label_of(std::string_view bytes, std::size_t max_columns) {
  label_text out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    piece p = next_piece(bytes, i);
    // Room for the … that marks a cut, unless this is the last piece.
    std::size_t room = i < bytes.size() && max_columns > 0 ? max_columns - 1 : max_columns;
    if (out.columns + p.columns > room) {
      out.cut = true;
      out.html += "\u2026";
      ++out.columns;
      break;
    }
    append_label_text(out.html, p.text);
    out.columns += p.columns;
  }
  return out;
}

std::string shown_text(std::string_view bytes) {
  std::string shown;
  std::size_t i = 0;
  while (i < bytes.size()) shown += next_piece(bytes, i).text;
  return shown;
}

double text_width(std::size_t columns, double points) {
  // 0.62 em a column: above a digit's 0.556, so that the estimate of a
  // level's width errs wide, never narrow.
  return static_cast<double>(columns) * points * 0.62;
}
