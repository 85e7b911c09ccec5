// Windows: the spooler prints a page as it is sent and shows none back (read_back_page is false
// there), so no page is ever read here.
#include "page_check.h"

namespace ilvara::matrix {

std::optional<ReadCode> read_matrix(const Matrix&) { return std::nullopt; }
std::optional<ReadCode> read_page(const printer::PageDots&) { return std::nullopt; }

}  // namespace ilvara::matrix
