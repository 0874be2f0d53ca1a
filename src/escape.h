// Roll numbers are raw bytes; these turn them into text for each output.
#ifndef ESCAPE_H_
#define ESCAPE_H_

#include <cstdint>
#include <string>
#include <string_view>

bool is_valid_utf8(std::string_view bytes);
// The length of the valid UTF-8 sequence at `s[i]`, its code point in
// `cp`; 0 where none begins there.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t& cp);

// "12345", with \" \\ and \xNN for bytes outside printable ASCII, cut after
// `limit` bytes with "..." after the closing quote.
std::string quoted(std::string_view bytes, std::size_t limit = 40);

// Appends `bytes` as a JSON string when they are valid UTF-8, else as
// {"hex":"..."}, two lower-case hex digits a byte: every byte recoverable.
// Control characters (C0, DEL, C1) and the bidirectional embeddings,
// overrides and isolates are written as \u sequences, so that a JSON text
// shown on a terminal or in an editor shows them as what they are.
void append_json_bytes(std::string& out, std::string_view bytes);


// Whether the code point makes a terminal act rather than show a
// character: C0 and C1 controls, DEL, and the bidirectional embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069), which
// reorder the text after them.
bool is_control_point(std::uint32_t cp);

// `text` safe to write to a terminal: every byte of a control character
// (is_control_point), and every byte that begins no valid UTF-8 character,
// as \xNN; the rest, printable text in any script, as it stands. For the
// paths and keys quoted in messages.
std::string terminal_safe(std::string_view text);

// Whether terminal_safe() would change `text`.
bool needs_terminal_escape(std::string_view text);

// Appends text for a Graphviz HTML-like label: printable ASCII as it
// stands, & < > " as entities (so every byte draws as itself), other bytes
// as \xNN, cut after `limit` bytes with "...".
void append_html_text(std::string& out, std::string_view bytes, std::size_t limit = 32);

// Appends text inside a Graphviz double-quoted string: " and \ escaped,
// control bytes as spaces.
void append_dot_string(std::string& out, std::string_view text);

#endif  // ESCAPE_H_
