/*
 * Judges a scanned marking code, turns it into a Data Matrix and joins that with checked paper
 * settings into one JSON text. check_scan walks the scan identifier by identifier against kAis and
 * returns the first fault it meets; encode does not repeat that check. read_settings admits
 * settings only after presence, type and range have passed, in that order. package then serialises
 * matrix and settings through ordered JSON, so equal input gives equal text. The functions share
 * constant tables only and keep nothing between calls.
 */
#include "areas/km/codes.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include <dmtx.h>

#include "common/text.h"

namespace ilvara::server::km {

using common::trim;
using common::utf8_length;

namespace {

// The lengths leave out the identifier itself. Equal limits mean the value is cut by length;
// `predefined` decides separately whether the next identifier may follow without a GS. 8005 shows
// the difference: six digits, yet a GS is required unless the code ends there.
struct Ai {
  const char* code;
  int min_len;
  int max_len;
  bool numeric;
  bool predefined;  // fixed length by the GS1 table: no separator needed after it
};

// The application identifiers that occur in marking codes. 91-93 carry the verification key and the crypto tail.
const Ai kAis[] = {
    {"01", 14, 14, true, true},    {"21", 1, 20, false, false},  {"91", 1, 90, false, false},
    {"92", 1, 90, false, false},   {"93", 1, 90, false, false},  {"94", 1, 90, false, false},
    {"10", 1, 20, false, false},   {"11", 6, 6, true, true},     {"13", 6, 6, true, true},
    {"15", 6, 6, true, true},      {"16", 6, 6, true, true},     {"17", 6, 6, true, true},
    {"240", 1, 30, false, false},  {"3103", 6, 6, true, true},   {"8005", 6, 6, true, false},
};

// The first prefix that fits wins. That is unambiguous because no code in the table is the start
// of another; a new entry that breaks this would make the table order matter.
const Ai* match_ai(std::string_view rest) {
  for (const auto& ai : kAis)
    if (rest.substr(0, std::char_traits<char>::length(ai.code)) == ai.code) return &ai;
  return nullptr;
}

// Needs exactly 14 digits, which check_scan has established before the call. For 12345678901231
// the weighted sum of the first 13 digits is 87 + 22 = 109, so the check digit is 1. The outer %
// 10 turns a result of 10 into 0.
bool gtin_check_digit_ok(std::string_view gtin) {
  int sum = 0;
  for (size_t i = 0; i < 13; ++i) {
    int d = gtin[i] - '0';
    sum += (i % 2 == 0) ? d * 3 : d;
  }
  return (10 - sum % 10) % 10 == gtin[13] - '0';
}

// Tenths have no exact binary form, hence the tolerance: 12.3 passes, while 12.35 lies half a step
// off and fails.
bool on_grid(double v) { return std::fabs(v * 10 - std::round(v * 10)) < 0.0000001; }

// Whole values are written as integers, 58.0 as 58. The zero test also catches negative zero, and
// the 1e15 limit keeps the cast well inside int64_t.
nlohmann::ordered_json number_json(double v) {
  if (v == 0) return 0;
  double r = std::round(v);
  if (r == v && std::fabs(v) < 1e15) return static_cast<int64_t>(r);
  return v;
}

}  // namespace

std::optional<std::string> check_scan(std::string_view scan) {
  if (scan.empty()) return "Отсканируйте код маркировки: поле пустое.";
  if (scan.size() > 512) return "Код длиннее 512 символов. Нужен один полный код маркировки.";
  for (unsigned char c : scan)
    if (!(c == 0x1d || (c >= 0x20 && c <= 0x7e)))
      return "Нужен полный исходный код с разделителями GS (ASCII 29). Переносы строк и другие управляющие "
             "символы не поддерживаются.";
  std::string_view rest = scan;
  if (rest.front() == kGs) rest.remove_prefix(1);  // a scanner that transmits the leading FNC1 as GS
  bool first = true, has_serial = false, has_tail = false;
  // One identifier and its value per round. In 01 + 14 digits + 21ABC + GS + 93XYZ1 the GTIN is
  // cut by length, the serial runs up to the GS, and the 93 value runs to the end.
  while (!rest.empty()) {
    const Ai* ai = match_ai(rest);
    if (first && (!ai || std::string_view(ai->code) != "01"))
      return "Код не похож на код маркировки GS1: он должен начинаться с GTIN (01) из 14 цифр.";
    if (!ai)
      return "В коде найден неизвестный идентификатор применения. Проверьте, что сканер передаёт разделители GS.";
    std::string_view code(ai->code);
    rest.remove_prefix(code.size());
    size_t len;
    if (ai->predefined || ai->min_len == ai->max_len) {
      len = static_cast<size_t>(ai->max_len);
      if (rest.size() < len) return "Код обрезан: значение (" + std::string(code) + ") короче положенного.";
    } else {
      len = rest.find(kGs);
      if (len == std::string_view::npos) len = rest.size();
    }
    std::string_view value = rest.substr(0, len);
    // Only a variable value can fail here, when a GS or the end follows its identifier directly;
    // fixed ones were measured above.
    if (static_cast<int>(value.size()) < ai->min_len)
      return "Код обрезан: пустое значение (" + std::string(code) + ").";
    if (static_cast<int>(value.size()) > ai->max_len) {
      if (code == "21")
        return "Серийный номер (21) длиннее 20 символов: сканер, вероятно, потерял разделитель GS.";
      return "Значение (" + std::string(code) + ") слишком длинное: сканер, вероятно, потерял разделитель GS.";
    }
    for (char c : value) {
      // Variable values were cut at the first GS, so this can only hit a fixed-length value that
      // has a GS inside it.
      if (c == kGs) return "Код содержит лишний разделитель GS.";
      if (ai->numeric && (c < '0' || c > '9'))
        return "Значение (" + std::string(code) + ") должно состоять из цифр.";
    }
    // Must stay after the digit loop, because the check digit arithmetic subtracts '0' from each
    // character.
    if (code == "01" && !gtin_check_digit_ok(value))
      return "Контрольная цифра GTIN не сходится: код считан с ошибкой. Отсканируйте оригинал ещё раз.";
    if (first) {
      first = false;
    } else if (!has_serial && code != "21") {
      return "После GTIN (01) должен идти серийный номер (21).";
    }
    if (code == "21") has_serial = true;
    if (code == "91" || code == "92" || code == "93") has_tail = true;
    rest.remove_prefix(len);
    // A GS is accepted after a predefined value too, though not required there. At the very end it
    // is refused, since something should have followed it.
    if (!rest.empty() && rest.front() == kGs) {
      rest.remove_prefix(1);
      if (rest.empty()) return "Код заканчивается разделителем GS: вероятно, он обрезан.";
    } else if (!rest.empty() && !ai->predefined) {
      return "После значения (" + std::string(code) + ") нужен разделитель GS (ASCII 29).";
    }
  }
  if (!has_serial) return "В коде нет серийного номера (21): код обрезан.";
  if (!has_tail)
    return "В коде нет криптографического хвоста (91/92 или 93): код обрезан или сканер потерял разделитель GS.";
  return std::nullopt;
}

Matrix encode(std::string_view scan) {
  std::string data;
  // A scan that already starts with GS is not given a second one, so both forms yield the same
  // symbol.
  if (scan.empty() || scan.front() != kGs) data.push_back(kGs);  // FNC1 in first position marks GS1
  data.append(scan);
  // dmtxEncodeDestroy takes the address of the pointer, hence the wrapper. The smart pointer also
  // frees the encoder when one of the throws below is taken.
  std::unique_ptr<DmtxEncode, void (*)(DmtxEncode*)> enc(dmtxEncodeCreate(), [](DmtxEncode* e) {
    dmtxEncodeDestroy(&e);
  });
  if (!enc) throw std::runtime_error("libdmtx: no encoder");
  dmtxEncodeSetProp(enc.get(), DmtxPropScheme, DmtxSchemeAscii);
  dmtxEncodeSetProp(enc.get(), DmtxPropSizeRequest, DmtxSymbolSquareAuto);
  dmtxEncodeSetProp(enc.get(), DmtxPropFnc1, kGs);
  // The modules are read from the symbol data below and not from the rendered picture, so one
  // pixel per module and no margin are enough.
  dmtxEncodeSetProp(enc.get(), DmtxPropModuleSize, 1);
  dmtxEncodeSetProp(enc.get(), DmtxPropMarginSize, 0);
  if (dmtxEncodeDataMatrix(enc.get(), static_cast<int>(data.size()),
                           reinterpret_cast<unsigned char*>(data.data())) != DmtxPass)
    throw std::runtime_error("libdmtx could not encode the code");
  int rows = enc->region.symbolRows, cols = enc->region.symbolCols;
  if (rows != cols || !is_ecc200_square_size(rows)) throw std::runtime_error("libdmtx returned a non-square symbol");
  Matrix m;
  m.size = rows;
  m.modules.resize(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // libdmtx counts rows from the bottom; the package counts them from the top.
      int status = dmtxSymbolModuleStatus(enc->message, enc->region.sizeIdx, rows - 1 - r, c);
      m.modules[static_cast<size_t>(r) * cols + c] = (status & DmtxModuleOnRGB) ? 1 : 0;
    }
  return m;
}

bool is_ecc200_square_size(int n) {
  static const int sizes[] = {10, 12, 14, 16, 18, 20, 22, 24, 26, 32, 36, 40,
                              44, 48, 52, 64, 72, 80, 88, 96, 104, 120, 132, 144};
  for (int s : sizes)
    if (s == n) return true;
  return false;
}

std::optional<Settings> read_settings(const Json& v, std::string& error) {
  static const char* members[] = {"printerName", "paperWidthMm", "paperHeightMm", "marginMm", "offsetXmm", "offsetYmm"};
  const std::string shape =
      "Настройки печати должны содержать ровно printerName (строка) и числа paperWidthMm, paperHeightMm, marginMm, "
      "offsetXmm, offsetYmm.";
  // Exactly six members here, together with all six names found below, means that no unknown
  // member can slip in.
  if (!v.is_object() || v.size() != 6) {
    error = shape;
    return std::nullopt;
  }
  for (const char* m : members)
    if (!v.contains(m)) {
      error = shape;
      return std::nullopt;
    }
  if (!v["printerName"].is_string()) {
    error = shape;
    return std::nullopt;
  }
  // Starts at 1 because members[0] is printerName, the one string; the order of the array matters
  // here.
  for (int i = 1; i < 6; ++i)
    if (!v[members[i]].is_number()) {
      error = shape;
      return std::nullopt;
    }
  Settings s;
  s.printerName = v["printerName"].get<std::string>();
  s.paperWidthMm = v["paperWidthMm"].get<double>();
  s.paperHeightMm = v["paperHeightMm"].get<double>();
  s.marginMm = v["marginMm"].get<double>();
  s.offsetXmm = v["offsetXmm"].get<double>();
  s.offsetYmm = v["offsetYmm"].get<double>();
  // Trimming serves only the blank test; the name is kept as sent, outer spaces included.
  bool name_ok = !trim(s.printerName).empty() && utf8_length(s.printerName) <= 512;
  for (unsigned char c : s.printerName)
    if (c < 0x20 || c == 0x7f) name_ok = false;
  if (!name_ok) {
    error = "Выберите принтер: имя не может быть пустым, длиннее 512 символов или содержать управляющие символы.";
    return std::nullopt;
  }
  auto finite_grid = [](double x) { return std::isfinite(x) && on_grid(x); };
  if (!finite_grid(s.paperWidthMm) || !finite_grid(s.paperHeightMm) || s.paperWidthMm < 5 || s.paperWidthMm > 500 ||
      s.paperHeightMm < 5 || s.paperHeightMm > 500) {
    error = "Ширина и высота этикетки должны быть от 5 до 500 мм с шагом 0,1 мм.";
    return std::nullopt;
  }
  if (s.marginMm == 0) s.marginMm = 0;  // negative zero counts as zero
  // The margin is taken off both sides, so on 30 x 20 mm paper 9.9 passes and 10 is refused
  // because nothing would be left.
  if (!finite_grid(s.marginMm) || s.marginMm < 0 || s.marginMm > 20 ||
      !(2 * s.marginMm < std::min(s.paperWidthMm, s.paperHeightMm))) {
    error = "Поле должно быть от 0 до 20 мм с шагом 0,1 мм и оставлять место для кода на этикетке.";
    return std::nullopt;
  }
  if (!finite_grid(s.offsetXmm) || !finite_grid(s.offsetYmm) || std::fabs(s.offsetXmm) > 50 ||
      std::fabs(s.offsetYmm) > 50) {
    error = "Смещение по X и Y должно быть от −50 до 50 мм с шагом 0,1 мм.";
    return std::nullopt;
  }
  return s;
}

// The insertion order is the output order. This text becomes part of the package whose digest
// store_intent keeps, so reordering members or changing number formats changes the digest for the
// same settings.
nlohmann::ordered_json settings_json(const Settings& s) {
  nlohmann::ordered_json j;
  j["printerName"] = s.printerName;
  j["paperWidthMm"] = number_json(s.paperWidthMm);
  j["paperHeightMm"] = number_json(s.paperHeightMm);
  j["marginMm"] = number_json(s.marginMm);
  j["offsetXmm"] = number_json(s.offsetXmm);
  j["offsetYmm"] = number_json(s.offsetYmm);
  return j;
}

// matrix_from_json reads `width` and `modules` back, so these names and the row order must change
// in both places together.
nlohmann::ordered_json matrix_json(const Matrix& m) {
  nlohmann::ordered_json j;
  j["format"] = "gs1-datamatrix-ecc200";
  j["width"] = m.size;
  j["height"] = m.size;
  auto arr = nlohmann::ordered_json::array();
  for (unsigned char v : m.modules) arr.push_back(static_cast<int>(v));
  j["modules"] = std::move(arr);
  j["quietZoneModules"] = 2;
  return j;
}

std::string package(const Matrix& m, const Settings& s) {
  nlohmann::ordered_json j;
  j["matrix"] = matrix_json(m);
  j["settings"] = settings_json(s);
  return j.dump();
}

}  // namespace ilvara::server::km
