// Small text helpers shared by every module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Go's %q for a string: double-quoted, with \a \b \f \n \r \t \v \\ \" escapes, other control characters
// and bytes of invalid UTF-8 as \xNN, non-printable code points as \uNNNN or \UNNNNNNNN, and printable
// non-ASCII text kept as it is.
[[nodiscard]] std::string Quote(std::string_view s);

// Removes leading and trailing white space (space, \t, \n, \v, \f, \r).
[[nodiscard]] std::string_view TrimSpace(std::string_view s);
// ASCII lower and upper case; other bytes unchanged.
[[nodiscard]] std::string ToLowerASCII(std::string_view s);
[[nodiscard]] std::string ToUpperASCII(std::string_view s);
[[nodiscard]] bool ContainsASCIIFold(std::string_view haystack, std::string_view needle);
[[nodiscard]] std::vector<std::string> Split(std::string_view s, char sep);
// The first `max` bytes of `s`, never cutting a UTF-8 sequence in two.
[[nodiscard]] std::string_view TruncateUTF8(std::string_view s, std::size_t max);

}  // namespace vorn
