// Values of the Windows constants that the printing code speaks, by name, in one place: the
// backends that stand in for Windows report the same codes and fill the same records, and the
// shared code reads them. The Windows name follows in a comment where ours differs from it;
// win32.cpp checks every value against the SDK's own macro.
#pragma once

#include <cstdint>

namespace ilvara::printer::win {

// --- error codes (GetLastError) ---
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorPrintQueueFull = 61;   // ERROR_PRINTQ_FULL
inline constexpr std::uint32_t kErrorPrintCancelled = 63;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorInvalidLevel = 124;
inline constexpr std::uint32_t kErrorInternal = 1359;  // ERROR_INTERNAL_ERROR
inline constexpr std::uint32_t kErrorTimeout = 1460;
inline constexpr std::uint32_t kRpcServerUnavailable = 1722;  // RPC_S_SERVER_UNAVAILABLE
inline constexpr std::uint32_t kErrorInvalidPrinterName = 1801;
inline constexpr std::uint32_t kErrorInvalidDatatype = 1804;
inline constexpr std::uint32_t kErrorPrinterDeleted = 1905;
inline constexpr std::uint32_t kErrorInvalidPrinterState = 1906;
inline constexpr std::uint32_t kErrorSplNoStartDoc = 3003;  // ERROR_SPL_NO_STARTDOC

// --- spooler ---
inline constexpr std::uint32_t kPrinterEnumLocal = 0x2;
inline constexpr std::uint32_t kPrinterEnumConnections = 0x4;
inline constexpr std::uint32_t kPrinterAttributeLocal = 0x40;
inline constexpr std::uint32_t kDmOutBuffer = 2;  // DM_OUT_BUFFER, a DocumentPropertiesW mode
inline constexpr std::uint32_t kDmInBuffer = 8;   // DM_IN_BUFFER
inline constexpr int kIdOk = 1;                    // IDOK, DocumentPropertiesW's success

// --- DEVMODEW: dmFields bits ---
inline constexpr std::uint32_t kDmOrientation = 0x1;
inline constexpr std::uint32_t kDmPaperSize = 0x2;
inline constexpr std::uint32_t kDmPaperLength = 0x4;
inline constexpr std::uint32_t kDmPaperWidth = 0x8;
inline constexpr std::uint32_t kDmScale = 0x10;
inline constexpr std::uint32_t kDmNup = 0x40;
inline constexpr std::uint32_t kDmCopies = 0x100;
inline constexpr std::uint32_t kDmPrintQuality = 0x400;
inline constexpr std::uint32_t kDmColor = 0x800;
inline constexpr std::uint32_t kDmDuplex = 0x1000;
inline constexpr std::uint32_t kDmYResolution = 0x2000;
inline constexpr std::uint32_t kDmFormName = 0x10000;

// --- DEVMODEW: member values ---
inline constexpr std::uint16_t kDmSpecVersion = 0x0401;
inline constexpr std::int16_t kDmOrientPortrait = 1;
// No predefined form: dmPaperWidth and dmPaperLength give the sheet (Windows has no name for 0).
inline constexpr std::int16_t kDmPaperCustom = 0;
inline constexpr std::int16_t kDmPaperA4 = 9;
inline constexpr std::int16_t kDmPaperUser = 256;
inline constexpr std::int16_t kDmColorMonochrome = 1;
inline constexpr std::int16_t kDmDupSimplex = 1;
inline constexpr std::uint32_t kDmNupOneUp = 2;

// --- GDI: GetDeviceCaps indices and answers ---
inline constexpr int kTechnology = 2;
inline constexpr int kHorzSize = 4;
inline constexpr int kVertSize = 6;
inline constexpr int kHorzRes = 8;
inline constexpr int kVertRes = 10;
inline constexpr int kBitsPixel = 12;
inline constexpr int kPlanes = 14;
inline constexpr int kNumColors = 24;
inline constexpr int kRasterCaps = 38;
inline constexpr int kLogPixelsX = 88;
inline constexpr int kLogPixelsY = 90;
inline constexpr int kPhysicalWidth = 110;
inline constexpr int kPhysicalHeight = 111;
inline constexpr int kPhysicalOffsetX = 112;
inline constexpr int kPhysicalOffsetY = 113;
inline constexpr int kDtRasPrinter = 2;
inline constexpr int kRcDibToDev = 0x200;

// --- GDI: calls ---
inline constexpr int kMmText = 1;
inline constexpr int kSpError = -1;  // SP_ERROR
inline constexpr std::uint32_t kDibRgbColors = 0;
inline constexpr std::uint32_t kBiRgb = 0;

}  // namespace ilvara::printer::win
