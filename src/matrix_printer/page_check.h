// The KM page read back before its job may print: the code a scanner reads on the page the print
// system is about to print must be the package's own code, byte for byte.
#pragma once

#include <optional>
#include <string>

#include "package.h"
#include "print_system.h"

namespace ilvara::matrix {

// A Data Matrix as a scanner reports it: the symbology identifier ("]d2" for a GS1 symbol, whose
// leading FNC1 is not among the bytes) and the bytes, each further FNC1 as a GS (0x1D).
struct ReadCode {
  std::string symbology;
  std::string bytes;
  bool operator==(const ReadCode&) const = default;
};

// The code of the package's matrix, drawn clean with its quiet zone; none if it reads as no code.
std::optional<ReadCode> read_matrix(const Matrix& m);

// The code on a page; none if no Data Matrix reads there.
std::optional<ReadCode> read_page(const printer::PageDots& page);

}  // namespace ilvara::matrix
