// Hashes, MACs, key derivation, random bytes, Ed25519 signatures and AES-256-GCM. Linux uses OpenSSL's EVP
// interface; Windows uses CNG (bcrypt) and, for Ed25519 which CNG lacks, libgcrypt.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// Views of text as bytes, for hashing strings without copies.
[[nodiscard]] inline std::span<const std::uint8_t> AsBytes(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

[[nodiscard]] Sha256Digest Sha256(std::span<const std::uint8_t> data);
[[nodiscard]] Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Incremental SHA-256, for files and downloads read in pieces.
class Sha256Stream {
  public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(Sha256Stream&&) noexcept;
    Sha256Stream& operator=(Sha256Stream&&) noexcept;
    void Update(std::span<const std::uint8_t> data);
    // The digest of everything fed so far; the stream cannot be used afterwards.
    [[nodiscard]] Sha256Digest Final();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// PBKDF2 (RFC 8018) with HMAC-SHA-256.
[[nodiscard]] Result<Bytes> Pbkdf2Sha256(std::string_view password, std::span<const std::uint8_t> salt,
                                         std::uint32_t iterations, std::size_t keyLen);

// Bytes from the operating system's secure random source.
[[nodiscard]] Result<Bytes> RandomBytes(std::size_t n);

// Ed25519 (RFC 8032) verification. False for a key that is not 32 bytes, a signature that is not 64 bytes,
// a key that is not a valid curve point, or a signature that does not verify.
[[nodiscard]] bool Ed25519Verify(std::span<const std::uint8_t> publicKey,
                                 std::span<const std::uint8_t> message,
                                 std::span<const std::uint8_t> signature);
// True when the 32 bytes decode to a point on the curve (a usable public key).
[[nodiscard]] bool Ed25519ValidPublicKey(std::span<const std::uint8_t> publicKey);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the ciphertext.
[[nodiscard]] Result<Bytes> AesGcmSeal(std::span<const std::uint8_t> key32,
                                       std::span<const std::uint8_t> nonce12,
                                       std::span<const std::uint8_t> plaintext);
// Fails with an error when the tag does not match (wrong key, tampered data).
[[nodiscard]] Result<Bytes> AesGcmOpen(std::span<const std::uint8_t> key32,
                                       std::span<const std::uint8_t> nonce12,
                                       std::span<const std::uint8_t> sealed);

// Lowercase hexadecimal.
[[nodiscard]] std::string HexEncode(std::span<const std::uint8_t> data);
// Accepts upper and lower case; fails on odd length or a non-hex character.
[[nodiscard]] Result<Bytes> HexDecode(std::string_view hex);
// Standard Base64 alphabet with padding (RFC 4648 section 4).
[[nodiscard]] std::string Base64Encode(std::span<const std::uint8_t> data);
// The same, appended to `out` (for a text that begins with something else, as a data: address).
void AppendBase64(std::string& out, std::span<const std::uint8_t> data);
// Strict: padding required, no white space, no other characters.
[[nodiscard]] Result<Bytes> Base64Decode(std::string_view text);

// Compares in time that depends only on the lengths.
[[nodiscard]] bool ConstantTimeEqual(std::span<const std::uint8_t> a,
                                     std::span<const std::uint8_t> b) noexcept;

}  // namespace vorn
