// grade's lines: JSON Lines, CSV rows and the text table.
#include <algorithm>

#include "escape.h"
#include "grade_row.h"
#include "run_failure.h"
#include "json_version.h"
#include "path_text.h"

namespace {

// A dash marks a tree that was never checked, so that it is not mistaken for a count of zero.
std::string number_or_dash(const grade_row& row, std::uint64_t n) {
  return row.check ? std::to_string(n) : std::string("-");
}

// The difference's first line: the table's one line.
std::string difference_line(const grade_row& row) { return row.difference.substr(0, row.difference.find('\n')); }

// What the table's last column says: why it cannot be read, the first
// problem, or where it parts from the reference.
std::string detail(const grade_row& row) {
  switch (row.verdict) {
    case grade_verdict::unreadable: return row.error;
    case grade_verdict::damaged: return first_problem_text(row);
    case grade_verdict::differs: return difference_line(row);
    case grade_verdict::ok: break;
  }
  return "";
}

// Columns a text takes: a UTF-8 sequence is one.
std::size_t columns(std::string_view text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9, where C3 counts
  // and A9 does not, giving one column.
  for (char ch : text) n += (static_cast<unsigned char>(ch) & 0xc0) != 0x80;
  return n;
}

}  // namespace

// Empty both for an unchecked tree and for one without problems; the CSV row and the table share
// this wording.
std::string first_problem_text(const grade_row& row) {
  if (!row.check || row.check->listing.empty()) return "";
  const problem& p = row.check->listing[0];
  return p.path_text.empty() ? p.message : p.message + " [" + p.path_text + "]";
}

std::string grade_json_line(const grade_row& row) {
  // There are two shapes of line: an unchecked tree gets an error object and ends early, any other
  // gets the check's figures followed by the comparison's.
  std::string t = "{\"version\":" + std::to_string(JSON_FORMAT_VERSION) + ",\"submission\":";
  append_json_bytes(t, row.submission);
  t += std::string(",\"verdict\":\"") + verdict_name(row.verdict) + "\"";
  if (!row.check) {
    // What a run that cannot read the tree writes, for this line.
    t += ",\"error\":{\"kind\":\"";
    t += failure_kind(row.error);
    t += "\",\"message\":";
    append_json_bytes(t, row.error);
    return t + "}}\n";
  }
  const check_result& r = *row.check;
  t += std::string(",\"sound\":") + (r.total == 0 ? "true" : "false");
  t += std::string(",\"order\":\"") + order_name(row.order) + "\"";
  t += ",\"nodes_reached\":" + std::to_string(r.nodes_reached);
  t += ",\"keys_reached\":" + std::to_string(r.keys_reached);
  t += ",\"nodes_unreached\":" + std::to_string(r.unreached.count);
  t += ",\"problem_count\":" + std::to_string(r.total) + ",\"counts\":";
  append_counts_json(t, r);
  t += ",\"problems\":[";
  if (!r.listing.empty()) append_problem_json(t, r.listing[0]);
  // Compares what is listed with what was found: one listed of three is truncated, one of one is
  // not.
  t += std::string("],\"truncated\":") + (r.listing.size() < r.total ? "true" : "false");
  t += ",\"keys_here\":" + std::to_string(row.keys_here) + ",\"keys_there\":" + std::to_string(row.keys_there) +
       ",\"only_here\":" + std::to_string(row.only_here) + ",\"only_there\":" + std::to_string(row.only_there);
  // difference_json is already JSON, written by compare_with, so it goes in raw; escaping it would
  // turn it into a string.
  t += ",\"first_difference\":" + row.difference_json + "}\n";
  return t;
}

std::string csv_field(std::string_view field) {
  // A field is quoted only if it holds a comma, quote or line break; inner quotes are doubled, so
  // a "b" becomes "a ""b""".
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (char ch : field) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

std::string grade_csv_header() {
  // The names must keep the order in which grade_csv_line appends its fields.
  return "submission,verdict,problem_count,first_problem,keys_here,keys_there,only_here,only_there,"
         "first_difference,error\r\n";
}

std::string grade_csv_line(const grade_row& row) {
  // Unlike the table's dash, an unchecked tree leaves its count fields empty, so numeric columns
  // hold nothing but numbers.
  auto count = [&row](std::uint64_t n) { return row.check ? std::to_string(n) : std::string(); };
  // Trailing newlines are dropped from this copy; inner ones stay and make csv_field quote the
  // field.
  std::string difference = row.difference;
  while (!difference.empty() && difference.back() == '\n') difference.pop_back();
  std::string t = csv_field(row.submission);
  t += std::string(",") + verdict_name(row.verdict);
  // The argument is evaluated before count can test for a check, so it needs its own guard.
  t += "," + count(row.check ? row.check->total : 0);
  t += "," + csv_field(first_problem_text(row));
  t += "," + count(row.keys_here) + "," + count(row.keys_there) + "," + count(row.only_here) + "," +
       count(row.only_there);
  t += "," + csv_field(difference);
  t += "," + csv_field(row.error);
  return t + "\r\n";
}

std::string grade_table(const std::vector<grade_row>& rows, const terminal_style& style) {
  std::vector<std::vector<std::string>> cells;
  cells.push_back({"submission", "verdict", "problems", "keys", "reference", "only here", "only there", "first problem or difference"});
  for (const grade_row& row : rows) {
    cells.push_back({row.submission, verdict_name(row.verdict), number_or_dash(row, row.check ? row.check->total : 0),
                     number_or_dash(row, row.keys_here), number_or_dash(row, row.keys_there),
                     number_or_dash(row, row.only_here), number_or_dash(row, row.only_there), detail(row)});
  }
  // Sized by the heading row, so every row must have no more cells than that. Widths are measured
  // over all rows before any text is laid out.
  std::vector<std::size_t> width(cells[0].size(), 0);
  for (const auto& line : cells) {
    for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], columns(line[i]));
  }
  // The verdict in colour where colour is on: padded by its plain width.
  auto verdict_colour = [](const std::string& v) {
    // Whatever is neither ok nor differs, unreadable included, takes the damaged colour.
    return v == "ok" ? paint_kind::sound : v == "differs" ? paint_kind::not_found : paint_kind::damaged;
  };
  std::string out;
  for (std::size_t r = 0; r < cells.size(); ++r) {
    const auto& line = cells[r];
    std::string text;
    // Each cell but the last is padded to its column's width plus two: "ok" in a column 10 wide is
    // followed by 10 spaces. An ok row has an empty last cell, so the padding before it is trimmed
    // once the line is built.
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (r > 0 && i == 1) {
        style.paint(text, verdict_colour(line[i]), line[i]);
      } else {
        text += line[i];
      }
      // The last column is free text: nothing pads it.
      if (i + 1 < line.size()) text.append(width[i] - columns(line[i]) + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  return out;
}
