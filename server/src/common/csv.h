// CSV as spreadsheets write it (RFC 4180), read for imports and written for exports.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace ilvara::server::common {

// A file that is not valid CSV; what() is the Russian reason for the user.
struct CsvError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Records of the text (a UTF-8 BOM is skipped, blank lines are left out). Quoted fields may hold separators,
// quotes ("") and line breaks. Throws CsvError.
std::vector<std::vector<std::string>> parse_csv(const std::string& text);

// One cell for an export: quoted when needed, and a cell that a spreadsheet would run as a formula is written
// as text.
std::string csv_cell(const std::string& value);

}  // namespace ilvara::server::common
