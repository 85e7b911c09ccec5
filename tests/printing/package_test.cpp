/*
 * Checks how a matrix print request is verified: first the form of its identifiers and checksum,
 * then the base64 text, its size and its checksum, then the JSON inside, and last the limits on
 * the values. A case usually starts from a good package, changes one thing and compares the error,
 * whose message tells which stage refused it. Changes are made on the JSON object, or on the text
 * where the spelling itself is under test. The base64 routines and the grid of tenths are also
 * called directly, without a request around them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include "package.h"
#include "support.h"

namespace ilvara::matrix {
namespace {

using test::b64;
using test::package_json;
using test::request_for;
using Json = nlohmann::ordered_json;

// The five messages follow the stages of the check. kIds also answers for a base64 text that is
// too long, and kChanged for an empty one. The last two divide form from value: a member that is
// missing, of the wrong type or wrongly spelled gives kStructure, while a well-formed one outside
// its limits gives kBounds.
constexpr char kIds[] = "Некорректный идентификатор или контрольная сумма задания";
constexpr char kEncoding[] = "Некорректный пакет печати";
constexpr char kChanged[] = "Пакет печати изменён или превышает допустимый размер";
constexpr char kStructure[] = "Некорректные параметры матрицы или бумаги";
constexpr char kBounds[] = "Матрица или размеры бумаги не поддерживаются";

TEST(matrix_request, a_package_from_the_service_passes) {
  auto r = check_request(request_for(package_json(14).dump()));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->matrix.width, 14u);
  // A 14 x 14 matrix has 196 modules.
  EXPECT_EQ(r->matrix.modules.size(), 196u);
  EXPECT_EQ(r->settings.printerName, "Zebra ZD420");
  EXPECT_DOUBLE_EQ(r->settings.paperWidthMm, 58);
}

TEST(matrix_request, form_encoding_size_and_checksum) {
  // If the length were divisible by 3, the encoding would have no = signs, and the case that
  // strips them would leave a good request. Spaces can be added freely because white space after
  // the JSON is accepted.
  std::string text = package_json().dump();
  while (text.size() % 3 == 0) text += ' ';  // so that the encoding carries padding
  struct Case {
    const char* what;
    std::function<void(MatrixRequest&)> change;
    const char* message;
  };
  // 128 KiB, 131,072 bytes, are 43,690 groups of three and two bytes over, so they encode to
  // 43,691 x 4 = 174,764 characters. One character more is refused for its length, before any
  // decoding. Exactly 174,764 characters without padding get past that step but decode to 131,073
  // bytes, one too many, and so end in kChanged.
  const Case cases[] = {
      {"intent id too short", [](auto& r) { r.intentId.pop_back(); }, kIds},
      {"dash misplaced", [](auto& r) { std::swap(r.dispatchId[8], r.dispatchId[9]); }, kIds},
      {"non-hex digit", [](auto& r) { r.intentId[0] = 'g'; }, kIds},
      {"upper-case checksum", [](auto& r) { r.payloadSha256[0] = 'A'; r.payloadSha256[1] = 'B'; }, kIds},
      {"checksum of 63", [](auto& r) { r.payloadSha256.pop_back(); }, kIds},
      {"174,765 characters", [](auto& r) { r.payloadBase64 = std::string(174765, 'A'); }, kIds},
      {"no padding", [](auto& r) { while (r.payloadBase64.back() == '=') r.payloadBase64.pop_back(); }, kEncoding},
      {"line break", [](auto& r) { r.payloadBase64.insert(76, "\n"); }, kEncoding},
      {"url-safe alphabet", [](auto& r) { r.payloadBase64[4] = '-'; }, kEncoding},
      {"empty", [](auto& r) { r.payloadBase64.clear(); }, kChanged},
      {"128 KiB + 3", [](auto& r) { r.payloadBase64 = std::string(174764, 'A'); }, kChanged},
      {"checksum of another package", [](auto& r) { r.payloadSha256 = std::string(64, 'a'); }, kChanged},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh request, so the changes do not add up.
    MatrixRequest r = request_for(text);
    c.change(r);
    auto result = check_request(r);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error(), rejected(c.message)) << c.what;
  }
}

TEST(matrix_request, upper_case_identifiers_are_accepted) {
  MatrixRequest r = request_for(package_json().dump(), "3F2A9C1E-0B4D-4C6E-8A10-5D7E9F001122");
  // The cast to unsigned char is needed because toupper is undefined for negative values. The
  // checksum is left as it is, since capitals are refused there.
  for (char& c : r.intentId) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(check_request(r).ok());
}

TEST(matrix_request, structure_and_bounds_of_the_package) {
  struct Case {
    const char* what;
    // A function, so that the text is built only when its case runs.
    std::function<std::string()> text;
    const char* message;  // nullptr: accepted
  };
  // Changes the parsed package and writes it out again. This suits faults that can be expressed as
  // a JSON value; the result is always well-formed JSON.
  auto edited = [](std::function<void(Json&)> f) {
    return [f] {
      Json p = package_json(14);
      f(p);
      return p.dump();
    };
  };
  const std::string good = package_json(14).dump();
  const std::string ten = package_json(10).dump();
  // The text with the first `from` written as `to`.
  auto rewritten = [](std::string text, std::string from, std::string to) {
    // Edits the text directly, since a number written by dump would not come out as 10.0, 010 or
    // 1e400. If the searched text is missing, replace throws, so a case cannot quietly run on an
    // unchanged package.
    return [text, from, to] {
      std::string t = text;
      t.replace(t.find(from), from.size(), to);
      return t;
    };
  };
  // Width 18446744073709551626 is 2^64 + 10: a reader that wrapped would see a valid 10, so it has
  // to be refused as unreadable. 2^64 - 1 still fits and fails only as too large. In the same way
  // module 2 fits in a byte and fails on its value, while 256 and -1 fail on structure. 100000e305
  // is 1e310, beyond the largest double of about 1.8e308. 5000000000000000000001e-19 is slightly
  // more than 500, rounds to exactly 500 and passes.
  const Case cases[] = {
      {"not JSON", [] { return std::string("matrix"); }, kStructure},
      {"trailing text", [good] { return good + "x"; }, kStructure},
      {"white space around", [good] { return " \n" + good + "\r\n\t "; }, nullptr},
      {"byte order mark", [good] { return "\xEF\xBB\xBF" + good; }, kStructure},
      {"not UTF-8", [good] {
         std::string t = good;
         // 0xC3 opens a two-byte sequence in UTF-8, but the letter e that follows is not a
         // continuation byte, so the text is invalid.
         t.replace(t.find("Zebra"), 1, "\xC3");
         return t;
       }, kStructure},
      {"extra member in settings", edited([](Json& p) { p["settings"]["dpi"] = 203; }), kStructure},
      {"extra member at the top", edited([](Json& p) { p["copies"] = 1; }), kStructure},
      {"missing member", edited([](Json& p) { p["matrix"].erase("quietZoneModules"); }), kStructure},
      {"repeated member", [good] {
         std::string t = good;
         // 12 is the length of the searched text, so the copy lands right behind the opening
         // brace. It has to be done in the text, because a JSON object holds a member only once.
         t.insert(t.find("\"settings\":{") + 12, "\"marginMm\":1,");
         return t;
       }, kStructure},
      {"width 10.0", rewritten(ten, "\"width\":10", "\"width\":10.0"), kStructure},
      {"width 1e1", rewritten(ten, "\"width\":10", "\"width\":1e1"), kStructure},
      {"negative quiet zone", edited([](Json& p) { p["matrix"]["quietZoneModules"] = -2; }), kStructure},
      {"module 256", edited([](Json& p) { p["matrix"]["modules"][3] = 256; }), kStructure},
      {"module -1", edited([](Json& p) { p["matrix"]["modules"][3] = -1; }), kStructure},
      {"module as text", edited([](Json& p) { p["matrix"]["modules"][3] = "1"; }), kStructure},
      {"paper width as text", edited([](Json& p) { p["settings"]["paperWidthMm"] = "58"; }), kStructure},
      {"module 2", edited([](Json& p) { p["matrix"]["modules"][3] = 2; }), kBounds},
      {"other format", edited([](Json& p) { p["matrix"]["format"] = "qr"; }), kBounds},
      {"11 x 11", [] { return package_json(11).dump(); }, kBounds},
      {"18 x 8", edited([](Json& p) {
         p["matrix"]["width"] = 18;
         p["matrix"]["height"] = 8;
         // 18 x 8 is 144 and 144 modules are given, so the count agrees and the shape is what gets
         // refused.
         p["matrix"]["modules"] = std::vector<int>(144, 0);
       }), kBounds},
      {"144 x 144", [] { return package_json(144).dump(); }, nullptr},
      {"one module missing", edited([](Json& p) { p["matrix"]["modules"].erase(0); }), kBounds},
      {"quiet zone 1", edited([](Json& p) { p["matrix"]["quietZoneModules"] = 1; }), kBounds},
      {"offset -50", edited([](Json& p) { p["settings"]["offsetXmm"] = -50; }), nullptr},
      {"offset 50.1", edited([](Json& p) { p["settings"]["offsetYmm"] = 50.1; }), kBounds},
      {"number beyond 64-bit range", rewritten(ten, "\"offsetXmm\":0", "\"offsetXmm\":1e400"), kStructure},
      {"NUL after the package", [good] { return good + std::string("\0x", 2); }, kStructure},
      {"package padded with NUL bytes", [good] { return good + std::string(40, '\0'); }, kStructure},
      {"NUL inside the package", [good] {
         std::string t = good;
         // The NUL stands before a member name, where JSON allows white space; NUL is not among
         // the white space characters.
         t.insert(t.find("\"settings\""), std::string(1, '\0'));
         return t;
       }, kStructure},
      {"lone low surrogate escape in the printer name", rewritten(good, "Zebra", "Zebra\\uDC00"), kStructure},
      {"lone high surrogate escape", rewritten(good, "Zebra", "Zebra\\uD800x"), kStructure},
      {"surrogate pair escape", rewritten(good, "Zebra", "Zebra\\uD83D\\uDE00"), nullptr},
      {"surrogate encoded as UTF-8 bytes", rewritten(good, "Zebra", "Zebra\xED\xA0\x80"), kStructure},
      {"overlong UTF-8", rewritten(good, "Zebra", "Zebra\xC0\xAF"), kStructure},
      {"width -0", rewritten(ten, "\"width\":10", "\"width\":-0"), kStructure},
      {"module -0", rewritten(ten, "\"modules\":[1", "\"modules\":[-0"), kStructure},
      {"offset -0", rewritten(ten, "\"offsetXmm\":0", "\"offsetXmm\":-0"), nullptr},
      {"width beyond 64 bits", rewritten(ten, "\"width\":10", "\"width\":18446744073709551626"), kStructure},
      {"width at the 64-bit limit", rewritten(ten, "\"width\":10", "\"width\":18446744073709551615"), kBounds},
      {"paper width beyond 64 bits",
       rewritten(ten, "\"paperWidthMm\":58", "\"paperWidthMm\":18446744073709551616"), kBounds},
      {"offset overflowing a double without a large exponent",
       rewritten(ten, "\"offsetXmm\":0", "\"offsetXmm\":100000e305"), kStructure},
      // The written exponent alone is beyond a double's range, whatever the digits before it.
      {"zero with an exponent beyond the double range",
       rewritten(ten, "\"offsetXmm\":0", "\"offsetXmm\":0e400"), kStructure},
      {"width as zero with a large exponent", rewritten(ten, "\"width\":10", "\"width\":0e400"), kStructure},
      {"paper width of 309 digits that round to the largest double",
       rewritten(ten, "\"paperWidthMm\":58", "\"paperWidthMm\":17976931348623158" + std::string(292, '0')), kBounds},
      {"offset below the smallest double reads as 0",
       rewritten(ten, "\"offsetXmm\":0", "\"offsetXmm\":-1e-400"), nullptr},
      {"fraction rounded to the nearest double (5)", [] {
         std::string t = package_json(10).dump();
         // 18 and 12 are the lengths of the replaced texts. The new height is below 5 by far less
         // than the spacing of doubles there, so it is read as exactly 5. The margin goes to 0 so
         // that the small height is the only thing under test.
         t.replace(t.find("\"paperHeightMm\":40"), 18, "\"paperHeightMm\":4.99999999999999999999");
         t.replace(t.find("\"marginMm\":2"), 12, "\"marginMm\":0");
         return t;
       }, nullptr},
      {"fraction rounded to the nearest double (500)",
       rewritten(ten, "\"paperWidthMm\":58", "\"paperWidthMm\":5000000000000000000001e-19"), nullptr},
      {"leading zero", rewritten(ten, "\"width\":10", "\"width\":010"), kStructure},
      {"comment", [good] { return "/* KM */" + good; }, kStructure},
      {"trailing comma", [] {
         std::string t = package_json(10).dump();
         // Puts the comma between the last module and the closing bracket.
         t.insert(t.find("],\"quietZoneModules\""), ",");
         return t;
       }, kStructure},
      {"NaN", rewritten(ten, "\"offsetXmm\":0", "\"offsetXmm\":NaN"), kStructure},
      {"nested modules", rewritten(ten, "\"modules\":[1", "\"modules\":[[1]"), kStructure},
      {"null width", edited([](Json& p) { p["matrix"]["width"] = nullptr; }), kStructure},
      {"module true", edited([](Json& p) { p["matrix"]["modules"][3] = true; }), kStructure},
      {"blank printer", edited([](Json& p) { p["settings"]["printerName"] = " \u3000 "; }), kBounds},
      {"printer with NUL", edited([](Json& p) { p["settings"]["printerName"] = std::string("A\0B", 3); }), kBounds},
      {"printer with tab and line break", edited([](Json& p) { p["settings"]["printerName"] = "A\tB\n"; }), nullptr},
      {"printer of 512 characters", edited([](Json& p) {
         // The letter takes two bytes in UTF-8, so the name is 1024 bytes long. That it passes
         // shows that the limit is not 512 bytes.
         std::string n;
         for (int i = 0; i < 512; ++i) n += "ж";
         p["settings"]["printerName"] = n;
       }), nullptr},
  };
  for (const Case& c : cases) {
    // request_for encodes the changed text and adds the checksum that belongs to it, so the cases
    // get past the earlier stages and reach the JSON reader.
    auto r = check_request(request_for(c.text()));
    if (c.message == nullptr) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : r.error().message);
    } else if (r.ok()) {
      ADD_FAILURE() << c.what << ": accepted";
    } else {
      EXPECT_EQ(r.error(), rejected(c.message)) << c.what;
    }
  }
}

// The modules are read exactly however the array is laid out, and an element that is not a plain
// "0," or "1," is read and checked on its own wherever it stands: at the start, across the first
// blocks of the array, and near its end.
TEST(matrix_request, modules_read_exactly_in_any_layout) {
  constexpr int kSize = 24;
  constexpr std::size_t kCount = kSize * kSize;
  std::vector<std::uint8_t> want(kCount);
  // The fixed seed and a generator whose output is defined by the C++ standard give the same
  // pattern in every run. An irregular pattern reveals modules that were swapped, skipped or read
  // twice.
  std::mt19937 rng(7);
  for (auto& v : want) v = static_cast<std::uint8_t>(rng() & 1);

  const std::string base = package_json(kSize).dump();
  const std::string open = "\"modules\":[";
  // from and to enclose the inside of the array. The text around it is kept byte for byte, so the
  // layouts differ in nothing but the array.
  const std::size_t from = base.find(open) + open.size();
  const std::size_t to = base.find(']', from);
  struct Layout {
    std::vector<std::string> elements;
    std::vector<std::string> separators;  // the one after each element; the last is empty
  };
  // Gives a new, unedited layout on each call: the expected modules as 0 or 1 with bare commas
  // between them.
  auto plain = [&] {
    Layout l;
    for (std::size_t i = 0; i < kCount; ++i) {
      l.elements.push_back(want[i] ? "1" : "0");
      l.separators.push_back(i + 1 < kCount ? "," : "");
    }
    return l;
  };
  auto text = [&](const Layout& l) {
    std::string array;
    for (std::size_t i = 0; i < l.elements.size(); ++i) array += l.elements[i] + l.separators[i];
    return base.substr(0, from) + array + base.substr(to);
  };
  // A failed ASSERT_TRUE returns from this lambda only: the modules of a refused request are not
  // read, and the remaining layouts still run.
  auto check = [&](const std::string& what, const Layout& l, const char* message) {
    auto r = check_request(request_for(text(l)));
    if (message == nullptr) {
      ASSERT_TRUE(r.ok()) << what << ": " << r.error().message;
      EXPECT_EQ(r->matrix.modules, want) << what;
    } else if (r.ok()) {
      ADD_FAILURE() << what << ": accepted";
    } else {
      EXPECT_EQ(r.error(), rejected(message)) << what;
    }
  };

  check("plain", plain(), nullptr);
  struct Edit {
    const char* what;
    std::function<void(Layout&, std::size_t)> apply;
    const char* message;
  };
  // The accepted edits touch separators alone, so the expected modules stay the same. The edits
  // that replace an element are all refused, so it does not matter whether a 0 or a 1 stood there.
  // 2 and 10 are proper numbers and fail on their value, while 01, -0, 1.0 and 1e0 fail on how
  // they are written.
  const Edit edits[] = {
      {"space after the comma", [](Layout& l, std::size_t i) { l.separators[i] += " "; }, nullptr},
      {"line break before the comma", [](Layout& l, std::size_t i) { l.separators[i] = "\n" + l.separators[i]; },
       nullptr},
      {"written 1.0", [](Layout& l, std::size_t i) { l.elements[i] = "1.0"; }, kStructure},
      {"written 1e0", [](Layout& l, std::size_t i) { l.elements[i] = "1e0"; }, kStructure},
      {"written 01", [](Layout& l, std::size_t i) { l.elements[i] = "01"; }, kStructure},
      {"written -0", [](Layout& l, std::size_t i) { l.elements[i] = "-0"; }, kStructure},
      {"written 2", [](Layout& l, std::size_t i) { l.elements[i] = "2"; }, kBounds},
      {"written 10", [](Layout& l, std::size_t i) { l.elements[i] = "10"; }, kBounds},
      {"two commas", [](Layout& l, std::size_t i) { l.separators[i] = ",,"; }, kStructure},
      {"empty element", [](Layout& l, std::size_t i) { l.elements[i] = ""; }, kStructure},
  };
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < 40; ++i) places.push_back(i);
  // Together with the first loop this gives places 0 to 39 and 556 to 574. Element 575 is left out
  // because no comma follows it; the end of the array has its own cases below. 59 places and ten
  // edits make 590 layouts.
  for (std::size_t i = kCount - 20; i < kCount - 1; ++i) places.push_back(i);
  for (const Edit& e : edits) {
    for (std::size_t i : places) {
      Layout l = plain();
      e.apply(l, i);
      check(std::string(e.what) + " at " + std::to_string(i), l, e.message);
    }
  }

  Layout trailing = plain();
  trailing.separators.back() = ",";
  check("trailing comma", trailing, kStructure);
  Layout short_by_one = plain();
  short_by_one.elements.pop_back();
  short_by_one.separators.pop_back();
  // The new last element still has the comma that led to the removed one. Left there, it would be
  // a trailing comma, and the refusal would be for structure instead of for 575 modules.
  short_by_one.separators.back() = "";
  check("one module short", short_by_one, kBounds);
  Layout long_by_one = plain();
  // The empty end becomes a comma, so that the added element, number 577, is properly separated.
  long_by_one.separators.back() = ",";
  long_by_one.elements.push_back("0");
  long_by_one.separators.push_back("");
  check("one module more", long_by_one, kBounds);
  // A width read before the array that promises fewer modules than follow.
  std::string narrow = text(plain());
  // key.size() + 2 covers the key and its two digits 24. The matrix then claims 100 modules, and
  // the package must be refused rather than cut to the first 100.
  for (std::string key : {"\"width\":", "\"height\":"}) narrow.replace(narrow.find(key + "24"), key.size() + 2, key + "10");
  EXPECT_EQ(check_request(request_for(narrow)).error(), rejected(kBounds)) << "10 x 10 with 576 modules";
}

// The KM settings cases that the service and the panel check too (tests/support): a package with
// each case's settings is accepted, or refused for its bounds, as the `native` column says.
TEST(matrix_request, shared_km_settings_cases) {
  std::ifstream in(ILVARA_KM_SETTINGS_CASES);
  ASSERT_TRUE(in) << ILVARA_KM_SETTINGS_CASES;
  const Json file = Json::parse(in);
  // With an empty list the loop would check nothing and the test would still pass.
  ASSERT_FALSE(file.at("cases").empty());
  for (const Json& c : file.at("cases")) {
    const std::string what = c.at("what").get<std::string>();
    Json p = package_json();
    // The base settings of the file replace those of package_json, and the case's own are laid
    // over them, so a case has to name only what differs from the base.
    for (const auto& [key, value] : file.at("base").items()) p["settings"][key] = value;
    for (const auto& [key, value] : c.at("set").items()) {
      // Assigning to an unknown key would add a member, and the package would then be refused for
      // its structure. The assertion stops a misspelled key before that.
      ASSERT_TRUE(p["settings"].contains(key)) << what << ": " << key;
      p["settings"][key] = value;
    }
    auto r = check_request(request_for(p.dump()));
    if (c.at("native").get<bool>()) {
      EXPECT_TRUE(r.ok()) << what << ": " << (r.ok() ? "" : r.error().message);
    } else if (r.ok()) {
      ADD_FAILURE() << what << ": accepted";
    } else {
      EXPECT_EQ(r.error(), rejected(kBounds)) << what;
    }
  }
}

TEST(base64, canonical_decoding_and_the_encoding_compared_in_place) {
  std::string bytes;
  // 167 is odd, so the low byte takes all 256 values before it repeats, and 300 bytes contain each
  // of them.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>((i * 167 + 13) & 0xFF);
  // The lengths cover the three remainders of a division by 3, that is, texts that end with no,
  // one or two = signs, and include the empty one.
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 299, 300}) {
    const std::string data = bytes.substr(0, n);
    const auto* d = reinterpret_cast<const unsigned char*>(data.data());
    const std::string text = b64(data);
    // The extra element keeps out.data() a usable pointer for n = 0, where an empty vector may
    // return null.
    std::vector<unsigned char> out(printer::base64_decoded_capacity(text.size()) + 1);
    const auto decoded = printer::base64_decode_canonical(text, out.data());
    ASSERT_TRUE(decoded) << n;
    // The buffer can be larger than the result, so only the reported number of bytes is compared.
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*decoded)), data) << n;
    EXPECT_TRUE(printer::base64_encodes_to(d, n, text)) << n;
    // Any one character changed, and any other length, is a different text.
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::string other = text;
      // A becomes B and anything else, = included, becomes A, so the character is sure to change.
      other[i] = other[i] == 'A' ? 'B' : 'A';
      EXPECT_FALSE(printer::base64_encodes_to(d, n, other)) << n << " at " << i;
    }
    EXPECT_FALSE(printer::base64_encodes_to(d, n, text + "AAAA")) << n;
    // n is unsigned, so n - 1 would wrap at 0.
    if (n > 0) {
      EXPECT_FALSE(printer::base64_encodes_to(d, n - 1, text)) << n;
    }
  }
  // Every byte value in every place of a text long enough for the block decoder, against a decoder
  // written out character by character.
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 72 bytes are 24 whole groups. The 96 characters therefore have no padding, and the decoder
  // written out below need not deal with it.
  const std::string base = b64(bytes.substr(0, 72));
  for (std::size_t i = 0; i < 48; ++i) {
    for (int c = 0; c < 256; ++c) {
      std::string text = base;
      text[i] = static_cast<char>(c);
      std::vector<unsigned char> out(printer::base64_decoded_capacity(text.size()));
      const auto decoded = printer::base64_decode_canonical(text, out.data());
      // The = sign is not in the alphabet either, so this branch also expects padding to be
      // refused inside the text.
      if (kAlphabet.find(static_cast<char>(c)) == std::string_view::npos) {
        EXPECT_FALSE(decoded) << i << ": " << c;
        continue;
      }
      ASSERT_TRUE(decoded) << i << ": " << c;
      std::string want;
      for (std::size_t q = 0; q < text.size(); q += 4) {
        std::uint32_t v = 0;
        // Four characters of 6 bits make 24 bits, the first one highest. QUJD has the values 16,
        // 20, 9 and 3, which give 0x414243, and the next line cuts that into the bytes of ABC.
        for (std::size_t k = 0; k < 4; ++k) v = v << 6 | static_cast<std::uint32_t>(kAlphabet.find(text[q + k]));
        want += {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
      }
      // Without padding the result fills the whole buffer, so out is compared to its end.
      ASSERT_EQ(std::string(out.begin(), out.end()), want) << i << ": " << c;
    }
  }
  // Non-canonical texts are refused by the decoder whatever the buffer.
  for (const char* bad : {"QQ", "QR==", "QUJ=", "Q===", "QUJD\n", "QU=D", "QUJ*"}) {
    std::vector<unsigned char> out(8);
    EXPECT_FALSE(printer::base64_decode_canonical(bad, out.data())) << bad;
  }
}

TEST(matrix_request, tenth_grid) {
  // 0.1 + 0.2 is stored as about 0.30000000000000004 and must still count as 0.3, so the check has
  // to allow for rounding. 58.05 lies half a step off the grid and must fail.
  for (double v : {58.1, 0.3, 12.0, -49.9, 0.1 + 0.2}) EXPECT_TRUE(on_tenth_grid(v)) << v;
  for (double v : {58.05, 0.01, 12.3456}) EXPECT_FALSE(on_tenth_grid(v)) << v;
}

}  // namespace
}  // namespace ilvara::matrix
