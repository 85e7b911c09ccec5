// Letter links: the service's letters carry ilvara://localhost/#authAction=...&authToken=..., which the
// desktop entry hands to the program; the window takes only the fragment, as for its own address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ilvara::host {

// True for an address in the program's own scheme ("ilvara:", any letter case).
bool is_program_link(std::string_view uri);

// The fragment ("#...") of a program link, or nothing when it has none or is too long to be one (over
// 8 KiB; the page itself refuses more than 2,048 characters as a broken link). Bytes other than the
// printable ASCII of a URL (blanks, quotes, backslash, angle brackets, control and non-ASCII bytes)
// are percent-encoded, so the page reads such a link as broken and says so.
std::optional<std::string> letter_link_fragment(std::string_view uri);

// The statement that gives a fragment from letter_link_fragment to the page's letter-link flow (it
// starts on the change of the address's fragment).
std::string fragment_hand_off_script(const std::string& fragment);

}  // namespace ilvara::host
