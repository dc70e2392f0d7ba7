// The SHA-256 of a text as lowercase hex, as catalogues and release records carry it.
#pragma once

#include <string>
#include <string_view>

#include "base/crypto.hpp"

namespace vorn::test {

inline std::string Sha256Hex(std::string_view s) {
    return HexEncode(Sha256(AsBytes(s)));
}

}  // namespace vorn::test
