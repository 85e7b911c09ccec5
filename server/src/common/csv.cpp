/*
 * Reads CSV text one character at a time, switching between quoted and plain state, and writes
 * single cells in a form the same reader takes back, any added apostrophe included.
 */
#include "common/csv.h"

namespace ilvara::server::common {

std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, field_started = false;
  size_t i = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  size_t line = 1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line;
        field.push_back(c);
      }
      continue;
    }
    if (c == '"') {
      // A quote may open a field but not follow plain text in it: ab"c is refused.
      if (field_started && !field.empty())
        throw CsvError("Строка " + std::to_string(line) + ": кавычка внутри поля без экранирования.");
      quoted = true;
      field_started = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      field_started = false;
    } else if (c == '\r' || c == '\n') {
      // CRLF, a lone CR and a lone LF each end one record; skipping the LF of a pair keeps the
      // line count right.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(std::move(field));
      field.clear();
      field_started = false;
      bool blank = row.size() == 1 && row[0].empty();
      if (!blank) rows.push_back(std::move(row));
      row.clear();
      ++line;
    } else {
      field.push_back(c);
      field_started = true;
    }
  }
  if (quoted) throw CsvError("CSV: незакрытая кавычка.");
  // Keeps a last record that has no line break. After "a," the row holds one cell, so the empty
  // second field is added too.
  if (field_started || !row.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string csv_cell(const std::string& v) {
  std::string s = v;
  // The apostrophe goes in before the quoting test: =1,2 becomes '=1,2 and then "'=1,2". A
  // negative number such as -5 gets it as well.
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' || s[0] == '\r'))
    s = "'" + s;
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace ilvara::server::common
