#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace vorn {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at the start of `s` as Go's utf8.DecodeRuneInString does: overlong forms,
// surrogates and values above U+10FFFF are invalid. Returns the code point and its length, or -1 and 1
// for an invalid byte.
std::pair<char32_t, std::size_t> DecodeRune(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, cp = b0 & 0x1Fu, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, cp = b0 & 0x0Fu, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, cp = b0 & 0x07u, min = 0x10000;
    } else {
        return {static_cast<char32_t>(-1), 1};
    }
    if (s.size() < n) return {static_cast<char32_t>(-1), 1};
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return {static_cast<char32_t>(-1), 1};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {static_cast<char32_t>(-1), 1};
    return {cp, n};
}

// Quote must print exactly what Go's strconv.Quote prints, so it is written here rather than taken from a
// library. Go decides printability with full Unicode tables (letters, marks, numbers, punctuation, symbols
// and U+0020 are printable). This table is an approximation limited to the ranges below, which are not
// printable: the C1 controls, the format characters, the space and line/paragraph separators other than
// U+0020, the private-use areas, the noncharacters and the unassigned planes 4 to 13. Code points that Go
// leaves unprinted only because they are unassigned elsewhere are printed as they are here.
struct Range {
    char32_t lo, hi;
};
constexpr std::array kNotPrintable{
    Range{0x0080, 0x00A0},   Range{0x00AD, 0x00AD},   Range{0x0600, 0x0605},    Range{0x061C, 0x061C},
    Range{0x06DD, 0x06DD},   Range{0x070F, 0x070F},   Range{0x0890, 0x0891},    Range{0x08E2, 0x08E2},
    Range{0x1680, 0x1680},   Range{0x180E, 0x180E},   Range{0x2000, 0x200F},    Range{0x2028, 0x202F},
    Range{0x205F, 0x206F},   Range{0x3000, 0x3000},   Range{0xE000, 0xF8FF},    Range{0xFDD0, 0xFDEF},
    Range{0xFEFF, 0xFEFF},   Range{0xFFF9, 0xFFFB},   Range{0x110BD, 0x110BD},  Range{0x110CD, 0x110CD},
    Range{0x13430, 0x1343F}, Range{0x1BCA0, 0x1BCA3}, Range{0x1D173, 0x1D17A},  Range{0x40000, 0xDFFFF},
    Range{0xE0001, 0xE0001}, Range{0xE0020, 0xE007F}, Range{0xF0000, 0x10FFFF},
};

bool IsPrint(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
    return std::none_of(kNotPrintable.begin(), kNotPrintable.end(),
                        [r](const Range& g) { return r >= g.lo && r <= g.hi; });
}

void AppendHex(std::string& out, std::uint32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

bool IsSpaceASCII(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
char LowerASCII(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char UpperASCII(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string Quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    while (!s.empty()) {
        const auto [r, width] = DecodeRune(s);
        if (r == static_cast<char32_t>(-1)) {
            out += "\\x";
            AppendHex(out, static_cast<unsigned char>(s[0]), 2);
        } else if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else if (IsPrint(r)) {
            out.append(s.substr(0, width));
        } else {
            switch (r) {
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    if (r < ' ' || r == 0x7F) {
                        out += "\\x";
                        AppendHex(out, r, 2);
                    } else if (r < 0x10000) {
                        out += "\\u";
                        AppendHex(out, r, 4);
                    } else {
                        out += "\\U";
                        AppendHex(out, r, 8);
                    }
            }
        }
        s.remove_prefix(width);
    }
    out += '"';
    return out;
}

std::string_view TrimSpace(std::string_view s) {
    while (!s.empty() && IsSpaceASCII(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpaceASCII(s.back())) s.remove_suffix(1);
    return s;
}

std::string ToLowerASCII(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), LowerASCII);
    return out;
}

std::string ToUpperASCII(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), UpperASCII);
    return out;
}

bool ContainsASCIIFold(std::string_view haystack, std::string_view needle) {
    const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                [](char a, char b) { return LowerASCII(a) == LowerASCII(b); });
    return it != haystack.end() || needle.empty();
}

// As Go's strings.Split: n separators give n+1 parts, so an empty text gives one empty part.
std::vector<std::string> Split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    for (;;) {
        const auto pos = s.find(sep);
        parts.emplace_back(s.substr(0, pos));
        if (pos == std::string_view::npos) return parts;
        s.remove_prefix(pos + 1);
    }
}

std::string_view TruncateUTF8(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    // Look back at most three bytes for the lead byte of the sequence the cut falls into; invalid text
    // (stray continuation bytes) is cut at `max` as it is.
    std::size_t lead = max;
    while (lead > 0 && max - lead < 3 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    const auto b = static_cast<unsigned char>(s[lead]);
    const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return s.substr(0, lead < max && lead + len > max ? lead : max);
}

}  // namespace vorn
