// Linux: OpenSSL 3 through the EVP interface.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/crypto.hpp"
#include "base/files.hpp"

namespace vorn {
namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const noexcept { BN_free(p); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// OpenSSL's per-thread error queue as one line, emptied so that later calls do not report stale errors.
std::string OpenSslErrors() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? std::string("erro desconhecido") : text;
}

// Hashing into a fixed buffer fails only when OpenSSL itself is broken (no memory, no provider); there is
// no sensible value to return, so stop rather than hand back a digest that is not one.
void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "vorn: %s falhou: %s\n", what, OpenSslErrors().c_str());
    std::abort();
}

// OpenSSL takes int lengths; larger inputs go through in pieces of this size.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

const unsigned char* Ptr(std::span<const std::uint8_t> s) noexcept {
    // Some OpenSSL entry points treat a null pointer as "no argument" even with length zero.
    static constexpr unsigned char kEmpty = 0;
    return s.empty() ? &kEmpty : s.data();
}

}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> data) {
    Sha256Digest out{};
    unsigned int len = 0;
    Require(
        EVP_Digest(Ptr(data), data.size(), out.data(), &len, EVP_sha256(), nullptr) == 1 && len == out.size(),
        "EVP_Digest");
    return out;
}

Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Sha256Digest out{};
    unsigned int len = 0;
    Require(key.size() <= INT_MAX, "HMAC (chave grande demais)");
    Require(HMAC(EVP_sha256(), Ptr(key), static_cast<int>(key.size()), Ptr(data), data.size(), out.data(),
                 &len) != nullptr &&
                len == out.size(),
            "HMAC");
    return out;
}

struct Sha256Stream::Impl {
    MdCtx ctx;
};

Sha256Stream::Sha256Stream() : impl_(std::make_unique<Impl>()) {
    impl_->ctx.reset(EVP_MD_CTX_new());
    Require(impl_->ctx != nullptr, "EVP_MD_CTX_new");
    Require(EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr) == 1, "EVP_DigestInit_ex");
}
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::Update(std::span<const std::uint8_t> data) {
    Require(impl_ != nullptr, "Sha256Stream::Update depois de Final");
    Require(EVP_DigestUpdate(impl_->ctx.get(), Ptr(data), data.size()) == 1, "EVP_DigestUpdate");
}

Sha256Digest Sha256Stream::Final() {
    Require(impl_ != nullptr, "Sha256Stream::Final repetido");
    Sha256Digest out{};
    unsigned int len = 0;
    Require(EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &len) == 1 && len == out.size(),
            "EVP_DigestFinal_ex");
    impl_.reset();
    return out;
}

Result<Bytes> Pbkdf2Sha256(std::string_view password, std::span<const std::uint8_t> salt,
                           std::uint32_t iterations, std::size_t keyLen) {
    if (iterations == 0) return Failf("pbkdf2: o número de iterações deve ser positivo");
    if (keyLen == 0) return Failf("pbkdf2: o tamanho da chave deve ser positivo");
    if (iterations > INT_MAX || keyLen > INT_MAX || password.size() > INT_MAX || salt.size() > INT_MAX) {
        return Failf("pbkdf2: parâmetro grande demais");
    }
    Bytes out(keyLen);
    static constexpr char kEmptyPassword = 0;
    const char* pass = password.empty() ? &kEmptyPassword : password.data();
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), Ptr(salt), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), static_cast<int>(keyLen),
                          out.data()) != 1) {
        return Failf("pbkdf2: {}", OpenSslErrors());
    }
    return out;
}

// Straight from the kernel (getrandom, the source OpenSSL seeds itself from) rather than through OpenSSL's
// generator: the service draws a few random bytes at start-up, and instantiating OpenSSL's DRBG for them
// keeps about 130 KiB of state and several hundred KiB of library code resident for the process's life.
Result<Bytes> RandomBytes(std::size_t n) {
    Bytes out(n);
    for (std::size_t done = 0; done < n;) {
        const ssize_t got = ::getrandom(out.data() + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Failf("random: {}", SystemErrorText(errno));
        }
        done += static_cast<std::size_t>(got);
    }
    return out;
}

// OpenSSL builds an Ed25519 key from any 32 bytes and only finds out at verification time whether they are
// a point, so validity is decided here by decoding the point as RFC 8032 section 5.1.3 does: y is the
// little-endian value with the top bit cleared and must be below p = 2^255 - 19; x^2 = (y^2 - 1) / (d y^2 +
// 1) must be a square mod p (Euler's criterion; the denominator is never zero because -1/d is not a square);
// and x = 0 cannot carry a set sign bit. The Windows build makes the same decision with libgcrypt's numbers.
bool Ed25519ValidPublicKey(std::span<const std::uint8_t> publicKey) {
    if (publicKey.size() != 32) return false;
    std::array<std::uint8_t, 32> ybytes{};
    std::copy(publicKey.begin(), publicKey.end(), ybytes.begin());
    const bool sign = (ybytes[31] & 0x80) != 0;
    ybytes[31] &= 0x7F;

    BnCtx ctx(BN_CTX_new());
    Bn p(BN_new()), d(BN_new()), y(BN_lebin2bn(ybytes.data(), static_cast<int>(ybytes.size()), nullptr));
    Bn y2(BN_new()), u(BN_new()), v(BN_new()), x2(BN_new()), e(BN_new()), one(BN_new()), r(BN_new());
    if (!ctx || !p || !d || !y || !y2 || !u || !v || !x2 || !e || !one || !r) {
        ERR_clear_error();
        return false;
    }
    BIGNUM* pp = p.get();
    BIGNUM* dp = d.get();
    const bool ok = BN_hex2bn(&pp, "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed") != 0 &&
                    BN_hex2bn(&dp, "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3") != 0 &&
                    BN_one(one.get()) == 1 && BN_cmp(y.get(), p.get()) < 0 &&
                    BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) == 1 &&
                    BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()) == 1 &&
                    BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) == 1 &&
                    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) == 1 &&
                    BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) != nullptr &&
                    BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get()) == 1;
    if (!ok) {
        ERR_clear_error();
        return false;
    }
    if (BN_is_zero(x2.get())) return !sign;
    // x2^((p-1)/2) is 1 for a square and p-1 otherwise.
    if (BN_sub(e.get(), p.get(), one.get()) != 1 || BN_rshift1(e.get(), e.get()) != 1 ||
        BN_mod_exp(r.get(), x2.get(), e.get(), p.get(), ctx.get()) != 1) {
        ERR_clear_error();
        return false;
    }
    return BN_is_one(r.get()) != 0;
}

bool Ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    if (!Ed25519ValidPublicKey(publicKey)) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    const bool ok =
        key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), Ptr(message), message.size()) == 1;
    // A signature that does not verify leaves an entry in the error queue; it is an answer, not an error.
    ERR_clear_error();
    return ok;
}

namespace {

Result<void> CheckGcmArgs(std::span<const std::uint8_t> key32, std::span<const std::uint8_t> nonce12) {
    if (key32.size() != 32) return Failf("aes-gcm: a chave deve ter 32 bytes, tem {}", key32.size());
    if (nonce12.size() != 12) return Failf("aes-gcm: o nonce deve ter 12 bytes, tem {}", nonce12.size());
    return {};
}

constexpr std::size_t kGcmTag = 16;

// Runs the cipher over `in` into `out` (same length), in pieces OpenSSL's int lengths can take.
bool GcmUpdate(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out, bool encrypt) {
    for (std::size_t done = 0; done < in.size();) {
        const std::size_t chunk = std::min(in.size() - done, kMaxChunk);
        int len = 0;
        const int rc =
            encrypt ? EVP_EncryptUpdate(ctx, out + done, &len, in.data() + done, static_cast<int>(chunk))
                    : EVP_DecryptUpdate(ctx, out + done, &len, in.data() + done, static_cast<int>(chunk));
        if (rc != 1 || static_cast<std::size_t>(len) != chunk) return false;
        done += chunk;
    }
    return true;
}

}  // namespace

Result<Bytes> AesGcmSeal(std::span<const std::uint8_t> key32, std::span<const std::uint8_t> nonce12,
                         std::span<const std::uint8_t> plaintext) {
    if (auto ok = CheckGcmArgs(key32, nonce12); !ok) return Fail(ok.error());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    Bytes out(plaintext.size() + kGcmTag);
    int finalLen = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key32.data(), nonce12.data()) != 1 ||
        !GcmUpdate(ctx.get(), plaintext, out.data(), true) ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &finalLen) != 1 || finalLen != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTag),
                            out.data() + plaintext.size()) != 1) {
        return Failf("aes-gcm: cifrar: {}", OpenSslErrors());
    }
    return out;
}

Result<Bytes> AesGcmOpen(std::span<const std::uint8_t> key32, std::span<const std::uint8_t> nonce12,
                         std::span<const std::uint8_t> sealed) {
    if (auto ok = CheckGcmArgs(key32, nonce12); !ok) return Fail(ok.error());
    if (sealed.size() < kGcmTag)
        return Failf("aes-gcm: dados cifrados curtos demais ({} bytes)", sealed.size());
    const auto body = sealed.first(sealed.size() - kGcmTag);
    Bytes tag(sealed.end() - kGcmTag, sealed.end());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    Bytes out(body.size());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key32.data(), nonce12.data()) != 1 ||
        !GcmUpdate(ctx.get(), body, out.data(), false) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTag), tag.data()) != 1) {
        return Failf("aes-gcm: decifrar: {}", OpenSslErrors());
    }
    int finalLen = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + out.size(), &finalLen) != 1) {
        ERR_clear_error();
        return Failf("aes-gcm: a etiqueta de autenticação não confere");
    }
    return out;
}

}  // namespace vorn
