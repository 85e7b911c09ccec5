// Access to the members of a DEVMODEW record by their byte offsets, so that the same code reads
// the driver's buffer on Windows and the buffers of the other backends. The dmFields bits and
// member values are named in win_constants.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "win_constants.h"

namespace ilvara::printer::devmode {

inline constexpr std::size_t kMinSize = 220;  // sizeof(DEVMODEW)

inline constexpr std::size_t kSpecVersion = 64;
inline constexpr std::size_t kSize = 68;
inline constexpr std::size_t kDriverExtra = 70;
inline constexpr std::size_t kFields = 72;
inline constexpr std::size_t kOrientation = 76;
inline constexpr std::size_t kPaperSize = 78;
inline constexpr std::size_t kPaperLength = 80;
inline constexpr std::size_t kPaperWidth = 82;
inline constexpr std::size_t kScale = 84;
inline constexpr std::size_t kCopies = 86;
inline constexpr std::size_t kPrintQuality = 90;
inline constexpr std::size_t kColor = 92;
inline constexpr std::size_t kDuplex = 94;
inline constexpr std::size_t kYResolution = 96;
inline constexpr std::size_t kFormName = 102;
inline constexpr std::size_t kNup = 180;

template <class T>
T get(const std::byte* dm, std::size_t offset) {
  T v;
  std::memcpy(&v, dm + offset, sizeof v);
  return v;
}

template <class T>
void set(std::byte* dm, std::size_t offset, T v) {
  std::memcpy(dm + offset, &v, sizeof v);
}

inline std::uint16_t size(const std::byte* dm) { return get<std::uint16_t>(dm, kSize); }
inline std::uint16_t driver_extra(const std::byte* dm) { return get<std::uint16_t>(dm, kDriverExtra); }
inline std::uint32_t fields(const std::byte* dm) { return get<std::uint32_t>(dm, kFields); }
inline std::int16_t paper_length(const std::byte* dm) { return get<std::int16_t>(dm, kPaperLength); }
inline std::int16_t paper_width(const std::byte* dm) { return get<std::int16_t>(dm, kPaperWidth); }
inline std::int16_t scale(const std::byte* dm) { return get<std::int16_t>(dm, kScale); }
inline std::int16_t copies(const std::byte* dm) { return get<std::int16_t>(dm, kCopies); }
inline std::uint32_t nup(const std::byte* dm) { return get<std::uint32_t>(dm, kNup); }

}  // namespace ilvara::printer::devmode
