// Hexadecimal, Base64 and constant-time comparison. Written by hand on purpose: these must give the same
// answers, byte for byte and reject for reject, on both platforms, and neither OpenSSL's EVP_DecodeBlock
// (which skips white space and returns padding as zero bytes) nor CryptStringToBinary (which accepts several
// loose forms) has exactly the strict behaviour the callers rely on. None of this needs a platform library.
#include "base/crypto.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int Base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string HexEncode(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0x0F]);
    }
    return out;
}

Result<Bytes> HexDecode(std::string_view hex) {
    if (hex.size() % 2 != 0) return Failf("hex: comprimento ímpar ({})", hex.size());
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexValue(hex[i]);
        const int lo = HexValue(hex[i + 1]);
        if (hi < 0) return Failf("hex: caractere inválido na posição {}", i);
        if (lo < 0) return Failf("hex: caractere inválido na posição {}", i + 1);
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

void AppendBase64(std::string& out, std::span<const std::uint8_t> data) {
    // Written through a pointer into room made once: a 16 MiB attachment is encoded on the page's path.
    const std::size_t inicio = out.size();
    out.resize(inicio + (data.size() + 2) / 3 * 4);
    char* o = out.data() + inicio;
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        *o++ = kBase64Alphabet[(v >> 18) & 0x3F];
        *o++ = kBase64Alphabet[(v >> 12) & 0x3F];
        *o++ = kBase64Alphabet[(v >> 6) & 0x3F];
        *o++ = kBase64Alphabet[v & 0x3F];
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        *o++ = kBase64Alphabet[(v >> 18) & 0x3F];
        *o++ = kBase64Alphabet[(v >> 12) & 0x3F];
        *o++ = '=';
        *o++ = '=';
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        *o++ = kBase64Alphabet[(v >> 18) & 0x3F];
        *o++ = kBase64Alphabet[(v >> 12) & 0x3F];
        *o++ = kBase64Alphabet[(v >> 6) & 0x3F];
        *o++ = '=';
    }
}

std::string Base64Encode(std::span<const std::uint8_t> data) {
    std::string out;
    AppendBase64(out, data);
    return out;
}

// Besides the alphabet and the padding, the bits the padding leaves unused must be zero (RFC 4648 section
// 3.5): otherwise several texts would decode to the same bytes, and a signed value could be re-encoded.
Result<Bytes> Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return Failf("base64: comprimento {} não é múltiplo de 4", text.size());
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t pad = 0;
        if (last) {
            if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            if (j >= 4 - pad) {
                v <<= 6;
                continue;
            }
            const int d = Base64Value(text[i + j]);
            if (d < 0) {
                if (text[i + j] == '=')
                    return Failf("base64: preenchimento fora do lugar na posição {}", i + j);
                return Failf("base64: caractere inválido na posição {}", i + j);
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) {
            return Failf("base64: bits de preenchimento não nulos na posição {}", i + 3 - pad);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    if (a.size() != b.size()) return false;
    // Accumulate every difference instead of stopping at the first one; the volatile keeps the compiler
    // from turning the loop back into an early exit.
    volatile std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

}  // namespace vorn
