// Page set-up: DEVMODE resolution, paper size and form matched against the driver's PPD.
#include "backends/cups/page.h"

#include <cstring>
#include <string_view>

#include "devmode.h"
#include "text.h"

namespace ilvara::printer::cups {
namespace {

namespace dm = devmode;

// 612 points give 2159, that is 215.9 mm. The result must fit 16 bits, so at most 32767 tenths.
std::int16_t tenths_of_mm(double points) { return static_cast<std::int16_t>(std::lround(points * 254.0 / 72.0)); }

Page page_of_form(const Form& f, const Resolution& r) {
  return {r, false, f.name, f.width, f.length, tenths_of_mm(f.width), tenths_of_mm(f.length), f.left, f.bottom,
          f.right, f.top};
}

}  // namespace

// Tries the paper in a fixed order: the size as a custom sheet, a form of that size, a form by
// name, then the default paper. The first that fits wins, so a usable size outranks a form name.
// The driver must have at least one resolution, and its default indexes must lie inside their
// lists.
Page resolve_page(const Driver& d, const std::byte* devmode) {
  Resolution res = d.resolutions[d.default_resolution];
  if (devmode == nullptr) {
    if (!d.forms.empty()) return page_of_form(d.forms[d.default_form], res);
  }
  std::uint32_t fields = devmode ? dm::fields(devmode) : 0;
  if (fields & win::kDmPrintQuality) {
    const int x = dm::get<std::int16_t>(devmode, dm::kPrintQuality);
    // Without a vertical value the horizontal one serves for both, so 300 alone asks for 300 x
    // 300. Both axes must match a listed resolution exactly; otherwise the default stays.
    const int y = (fields & win::kDmYResolution) ? dm::get<std::int16_t>(devmode, dm::kYResolution) : x;
    for (const Resolution& r : d.resolutions) {
      if (r.x == x && r.y == y) res = r;
    }
  }
  if (devmode && (fields & win::kDmPaperWidth) && (fields & win::kDmPaperLength)) {
    const int tw = dm::paper_width(devmode), tl = dm::paper_length(devmode);
    const double w = tw * 72.0 / 254.0, l = tl * 72.0 / 254.0;
    if (tw > 0 && tl > 0) {
      // Lets a size at the very limit pass despite rounding in the conversion from tenths to
      // points.
      constexpr double kSlack = 0.01;
      if (d.custom && w >= d.custom_min[0] - kSlack && w <= d.custom_max[0] + kSlack && l >= d.custom_min[1] - kSlack &&
          l <= d.custom_max[1] + kSlack) {
        const double* m = d.custom_margins;
        // Margins are widths in the order left, bottom, right, top, while Page holds edges
        // measured from the lower left corner. The right and top margins are therefore subtracted
        // from the sheet's size.
        return {res, true, "", w, l, static_cast<std::int16_t>(tw), static_cast<std::int16_t>(tl), m[0], m[1],
                w - m[2], l - m[3]};
      }
      // A form of that size (PPD sizes are whole points): the numbers asked for are confirmed.
      for (const Form& f : d.forms) {
        // A width of 2100 tenths is 595.28 points and matches a form of 595.
        if (std::fabs(f.width - w) <= 0.5 && std::fabs(f.length - l) <= 0.5) {
          Page p = page_of_form(f, res);
          // Converting the form's 595 points back would give 2099, so the caller's 2100 is put in
          // its place.
          p.tenths_w = static_cast<std::int16_t>(tw);
          p.tenths_l = static_cast<std::int16_t>(tl);
          return p;
        }
      }
    }
  }
  if (devmode && (fields & win::kDmFormName)) {
    char16_t units[32] = {};
    std::memcpy(units, devmode + dm::kFormName, sizeof units);
    std::u16string_view v(units, 32);
    // A name that fills all 32 units has no terminator; find() then gives npos and the whole field
    // is used.
    v = v.substr(0, v.find(u'\0'));
    const std::string name = utf16_to_utf8(v);
    for (const Form& f : d.forms) {
      if (f.name == name) return page_of_form(f, res);
    }
  }
  // Anything else is replaced by the queue's default paper.
  if (!d.forms.empty()) return page_of_form(d.forms[d.default_form], res);
  // A driver without forms gets its smallest custom sheet. A null devmode also ends up here in
  // that case, as its field mask is 0.
  const double w = d.custom_min[0], l = d.custom_min[1];
  const double* m = d.custom_margins;
  return {res, true, "", w, l, tenths_of_mm(w), tenths_of_mm(l), m[0], m[1], w - m[2], l - m[3]};
}

// `out` must have room for kMinSize bytes. They are zeroed first, so the fields not set below read
// as 0.
void write_devmode(std::byte* out, const std::string& device, const Page& p) {
  std::memset(out, 0, dm::kMinSize);
  // Cut to 31 units so that the last of the 32 stays zero as the terminator; the form name below
  // is cut the same way.
  std::u16string name = utf8_to_utf16(device).substr(0, 31);
  std::memcpy(out, name.data(), name.size() * 2);  // dmDeviceName
  dm::set<std::uint16_t>(out, dm::kSpecVersion, win::kDmSpecVersion);
  dm::set<std::uint16_t>(out, dm::kSize, dm::kMinSize);
  dm::set<std::uint16_t>(out, dm::kDriverExtra, 0);
  std::uint32_t fields = win::kDmOrientation | win::kDmPaperSize | win::kDmPaperLength | win::kDmPaperWidth |
                         win::kDmScale | win::kDmCopies | win::kDmColor | win::kDmDuplex | win::kDmNup |
                         win::kDmPrintQuality | win::kDmYResolution;
  dm::set<std::int16_t>(out, dm::kOrientation, win::kDmOrientPortrait);
  // A driver form is reported by its name, as a user-defined paper.
  dm::set<std::int16_t>(out, dm::kPaperSize, p.custom ? win::kDmPaperCustom : win::kDmPaperUser);
  dm::set<std::int16_t>(out, dm::kPaperLength, p.tenths_l);
  dm::set<std::int16_t>(out, dm::kPaperWidth, p.tenths_w);
  dm::set<std::int16_t>(out, dm::kScale, 100);
  dm::set<std::int16_t>(out, dm::kCopies, 1);
  dm::set<std::int16_t>(out, dm::kPrintQuality, static_cast<std::int16_t>(p.resolution.x));
  dm::set<std::int16_t>(out, dm::kColor, win::kDmColorMonochrome);
  dm::set<std::int16_t>(out, dm::kDuplex, win::kDmDupSimplex);
  dm::set<std::int16_t>(out, dm::kYResolution, static_cast<std::int16_t>(p.resolution.y));
  // Only a driver form has a name to report; for a custom sheet the name field stays zero and its
  // flag unset.
  if (!p.custom) {
    fields |= win::kDmFormName;
    std::u16string form = utf8_to_utf16(p.form).substr(0, 31);
    std::memcpy(out + dm::kFormName, form.data(), form.size() * 2);
  }
  // Written last because the form name's flag may have been added just above.
  dm::set<std::uint32_t>(out, dm::kFields, fields);
  dm::set<std::uint32_t>(out, dm::kNup, win::kDmNupOneUp);
}

}  // namespace ilvara::printer::cups
