/*
 * Turns raw bytes into text that each output can carry. utf8_sequence() is the shared base: it
 * decodes one character or returns 0, and validation, terminal text and JSON step through their
 * input by the length it gives. The quoted and Graphviz writers go byte by byte without decoding.
 * Bytes pass through unsigned char before they are compared or shifted, because a plain char may
 * be signed and would make 0x80 and above negative.
 */
#include "escape.h"

#include <cstdint>
#include <cstdio>

namespace {

const char HEX[] = "0123456789abcdef";

void append_hex_byte(std::string& out, unsigned char c) {
  out += HEX[c >> 4];
  out += HEX[c & 15];
}

bool printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

// Needs i below s.size(), and cp means something only when the result is not 0. For the bytes c3
// a9, cp starts as 3, becomes (3 << 6) | 0x29 = 0xe9, and 2 is returned.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t extra;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // 0x80 to 0xbf are continuation bytes, and 0xc0 and 0xc1 could begin only overlong forms, so
  // lead bytes start at 0xc2.
  if (c >= 0xc2 && c <= 0xdf) {
    extra = 1;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    extra = 2;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // i + extra is the index of the last byte needed, which must exist before the loop reads up to
  // it.
  if (i + extra >= s.size()) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3f);
  }
  // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
  if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || (cp >= 0xd800 && cp <= 0xdfff) ||
      cp > 0x10ffff) {
    return 0;
  }
  return extra + 1;
}

bool is_valid_utf8(std::string_view bytes) {
  std::uint32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence(bytes, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool is_control_point(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

namespace {

// The length of the character at `s[i]` that a terminal shows as it
// stands; 0 where the byte must be escaped.
std::size_t shown_as_is(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (printable_ascii(c)) return 1;
  std::uint32_t cp;
  std::size_t n = utf8_sequence(s, i, cp);
  // cp is looked at only when n is not 0, since a failed decode can leave it unset.
  return n == 0 || is_control_point(cp) ? 0 : n;
}

}  // namespace

bool needs_terminal_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = shown_as_is(text, i);
    if (n == 0) return true;
    i += n;
  }
  return false;
}

std::string terminal_safe(std::string_view text) {
  if (!needs_terminal_escape(text)) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = shown_as_is(text, i);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    // A control character's every byte: a C1 control is two in UTF-8.
    std::uint32_t cp;
    // 0 here means a byte that begins no character: it is escaped alone and decoding resumes at
    // the next byte. The two-byte control c2 9b comes out as \xc2\x9b.
    std::size_t bytes = utf8_sequence(text, i, cp);
    for (std::size_t k = 0; k < (bytes ? bytes : 1); ++k) {
      out += "\\x";
      append_hex_byte(out, static_cast<unsigned char>(text[i + k]));
    }
    i += bytes ? bytes : 1;
  }
  return out;
}

std::string quoted(std::string_view bytes, std::size_t limit) {
  std::string out = "\"";
  // The limit counts input bytes, not characters written: one byte can take four, as \xNN.
  std::size_t shown = bytes.size() < limit ? bytes.size() : limit;
  for (std::size_t i = 0; i < shown; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (printable_ascii(c)) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      append_hex_byte(out, c);
    }
  }
  out += '"';
  if (shown < bytes.size()) out += "...";
  return out;
}

void append_json_bytes(std::string& out, std::string_view bytes) {
  // Most roll numbers are plain ASCII that needs no escape: taken whole.
  bool plain = true;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    plain = plain && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  }
  if (plain) {
    out += '"';
    out.append(bytes);
    out += '"';
    return;
  }
  // Decided for the whole value before anything is appended, so the output is either a string or a
  // hex object, never a mix.
  if (!is_valid_utf8(bytes)) {
    out += "{\"hex\":\"";
    for (char c : bytes) append_hex_byte(out, static_cast<unsigned char>(c));
    out += "\"}";
    return;
  }
  out += '"';
  for (std::size_t i = 0; i < bytes.size();) {
    auto c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: {
        std::uint32_t cp;
        std::size_t n = utf8_sequence(bytes, i, cp);  // valid: checked above
        // Four hex digits are enough, as is_control_point accepts nothing above U+2069: U+202E
        // gives 20 and 2e.
        if (is_control_point(cp)) {
          out += "\\u";
          append_hex_byte(out, static_cast<unsigned char>(cp >> 8));
          append_hex_byte(out, static_cast<unsigned char>(cp & 0xff));
        } else {
          out.append(bytes.substr(i, n));
        }
        // The whole character is consumed here, so continue skips the ++i that serves the one-byte
        // escapes.
        i += n;
        continue;
      }
    }
    ++i;
  }
  out += '"';
}

void append_html_text(std::string& out, std::string_view bytes, std::size_t limit) {
  std::size_t shown = bytes.size() < limit ? bytes.size() : limit;
  for (std::size_t i = 0; i < shown; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (printable_ascii(c)) {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          append_hex_byte(out, c);
        }
    }
  }
  if (shown < bytes.size()) out += "...";
}

void append_dot_string(std::string& out, std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else {
      // Bytes from 0x20 up, other than the two escaped above, pass unchanged, which keeps UTF-8
      // text intact.
      out += c < 0x20 ? ' ' : ch;
    }
  }
}
