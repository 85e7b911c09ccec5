// What the program is and the one window it opens; fixed at build time, kept in one place.
#pragma once

namespace ilvara::host::identity {

inline constexpr char kProductName[] = "Ilvara Control";
inline constexpr char kIdentifier[] = "ru.ilvara.control";
inline constexpr char kVersion[] = "0.1.13";
inline constexpr int kVersionMajor = 0, kVersionMinor = 1, kVersionMicro = 13;
inline constexpr char kDescription[] = "Ilvara Control desktop client";
inline constexpr char kPackageName[] = "ilvara-desktop";

}  // namespace ilvara::host::identity

namespace ilvara::host::main_window {

inline constexpr char kLabel[] = "main";
inline constexpr char kTitle[] = "Ilvara Control";
inline constexpr char kEntryPage[] = "index.html";
inline constexpr int kWidth = 1280;
inline constexpr int kHeight = 820;
inline constexpr int kMinWidth = 900;
inline constexpr int kMinHeight = 620;

}  // namespace ilvara::host::main_window
