/*
 * Derives a slow salted hash from a password and compares it with the one compiled into the build,
 * keeping no state between calls.
 */
#include "adminauth/adminauth.hpp"

#include "base/crypto.hpp"

#ifndef VORN_ADMIN_HASH
#error "VORN_ADMIN_HASH is a build setting"
#endif

namespace vorn::adminauth {
namespace {

// Salt, iteration count and key length all shape the result: change one and hashes already built
// into clients stop matching.
constexpr std::string_view kSalt = "lume-painel-limpeza-chave-v02";
constexpr std::uint32_t kIterations = 250000;
constexpr std::size_t kKeyLen = 32;

}  // namespace

std::string_view Hash() {
    return VORN_ADMIN_HASH;
}

Result<std::string> Derivar(std::string_view senha) {
    auto key = Pbkdf2Sha256(senha, AsBytes(kSalt), kIterations, kKeyLen);
    if (!key) return Fail(key.error());
    return HexEncode(*key);
}

bool ConferirCom(std::string_view senha, std::string_view expected) {
    if (expected.empty() || senha.empty()) return false;
    auto got = Derivar(senha);
    // 32 key bytes make 64 hex digits, so an expected hash of another length fails here, before
    // the loop indexes both strings with i.
    if (!got || got->size() != expected.size()) return false;
    // Every byte is looked at, so the time taken says nothing about how many leading characters matched.
    unsigned diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        diff |= static_cast<unsigned char>((*got)[i]) ^ static_cast<unsigned char>(expected[i]);
    }
    return diff == 0;
}

bool Conferir(std::string_view senha) {
    return ConferirCom(senha, Hash());
}

}  // namespace vorn::adminauth
