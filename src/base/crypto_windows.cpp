// Windows: CNG (bcrypt) for hashes, HMAC, PBKDF2, random bytes and AES-GCM; libgcrypt for Ed25519, which CNG
// does not offer.
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>
#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/crypto.hpp"

namespace vorn {
namespace {

// Not in mingw-w64's headers; BCryptDecrypt returns it when a GCM tag does not match.
constexpr NTSTATUS kStatusAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002UL);

bool Ok(NTSTATUS s) noexcept {
    return BCRYPT_SUCCESS(s);
}

Error BcryptError(const char* function, NTSTATUS s) {
    return Errorf("bcrypt: {}: 0x{:08X}", function, static_cast<std::uint32_t>(s));
}

// Owner of one CNG handle; Close is the matching BCrypt destroy/close call.
template <typename H, void (*Close)(H) noexcept>
class BcryptHandle {
  public:
    BcryptHandle() noexcept = default;
    BcryptHandle(BcryptHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    BcryptHandle& operator=(BcryptHandle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    BcryptHandle(const BcryptHandle&) = delete;
    BcryptHandle& operator=(const BcryptHandle&) = delete;
    ~BcryptHandle() { reset(); }

    [[nodiscard]] H get() const noexcept { return h_; }
    [[nodiscard]] H* put() noexcept {
        reset();
        return &h_;
    }
    void reset() noexcept {
        if (h_ != nullptr) Close(std::exchange(h_, nullptr));
    }

  private:
    H h_ = nullptr;
};

void CloseAlg(BCRYPT_ALG_HANDLE h) noexcept {
    BCryptCloseAlgorithmProvider(h, 0);
}
void DestroyHash(BCRYPT_HASH_HANDLE h) noexcept {
    BCryptDestroyHash(h);
}
void DestroyKey(BCRYPT_KEY_HANDLE h) noexcept {
    BCryptDestroyKey(h);
}
using AlgHandle = BcryptHandle<BCRYPT_ALG_HANDLE, CloseAlg>;
using HashHandle = BcryptHandle<BCRYPT_HASH_HANDLE, DestroyHash>;
using KeyHandle = BcryptHandle<BCRYPT_KEY_HANDLE, DestroyKey>;

// CNG takes ULONG lengths and non-const pointers; the inputs are never written. An empty input still gets a
// valid pointer, because some calls read a null output pointer as "tell me the size" instead.
PUCHAR In(std::span<const std::uint8_t> s) noexcept {
    static std::uint8_t empty = 0;
    return s.empty() ? &empty : const_cast<PUCHAR>(s.data());
}
constexpr std::size_t kMaxChunk = ULONG_MAX;

// An algorithm provider, opened once per process: opening one is slow, and a provider handle may be shared
// by threads for creating hashes and keys.
struct Provider {
    AlgHandle alg;
    NTSTATUS status = 0;
    const char* failed = nullptr;

    Result<BCRYPT_ALG_HANDLE> Get() const {
        if (failed != nullptr) return Fail(BcryptError(failed, status));
        return alg.get();
    }
};

Provider OpenProvider(LPCWSTR id, ULONG flags) {
    Provider p;
    p.status = BCryptOpenAlgorithmProvider(p.alg.put(), id, nullptr, flags);
    if (!Ok(p.status)) p.failed = "BCryptOpenAlgorithmProvider";
    return p;
}

const Provider& Sha256Provider() {
    static const Provider p = OpenProvider(BCRYPT_SHA256_ALGORITHM, 0);
    return p;
}
// PBKDF2 in CNG takes its PRF as an HMAC algorithm handle, so the same provider serves both.
const Provider& HmacSha256Provider() {
    static const Provider p = OpenProvider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return p;
}
const Provider& AesGcmProvider() {
    static const Provider p = [] {
        Provider q = OpenProvider(BCRYPT_AES_ALGORITHM, 0);
        if (q.failed != nullptr) return q;
        static const wchar_t kGcm[] = BCRYPT_CHAIN_MODE_GCM;
        q.status = BCryptSetProperty(q.alg.get(), BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kGcm)), sizeof kGcm, 0);
        if (!Ok(q.status)) q.failed = "BCryptSetProperty";
        return q;
    }();
    return p;
}

// Hashing into a fixed buffer fails only when CNG itself is broken; there is no sensible value to return, so
// stop rather than hand back a digest that is not one.
void Require(const Result<void>& r) {
    if (r) return;
    std::fprintf(stderr, "vorn: %s\n", r.error().Text().c_str());
    std::abort();
}

Result<HashHandle> NewHash(const Provider& provider, std::span<const std::uint8_t> key) {
    auto alg = provider.Get();
    if (!alg) return Fail(alg.error());
    if (key.size() > kMaxChunk) return Failf("bcrypt: chave grande demais");
    HashHandle h;
    // A null hash object buffer lets CNG allocate and free it with the handle.
    const NTSTATUS s =
        BCryptCreateHash(*alg, h.put(), nullptr, 0, In(key), static_cast<ULONG>(key.size()), 0);
    if (!Ok(s)) return Fail(BcryptError("BCryptCreateHash", s));
    return h;
}

Result<void> HashData(const HashHandle& h, std::span<const std::uint8_t> data) {
    for (std::size_t done = 0; done < data.size();) {
        const std::size_t chunk = std::min(data.size() - done, kMaxChunk);
        const NTSTATUS s =
            BCryptHashData(h.get(), In(data.subspan(done, chunk)), static_cast<ULONG>(chunk), 0);
        if (!Ok(s)) return Fail(BcryptError("BCryptHashData", s));
        done += chunk;
    }
    return {};
}

Result<void> FinishHash(const HashHandle& h, Sha256Digest& out) {
    const NTSTATUS s = BCryptFinishHash(h.get(), out.data(), static_cast<ULONG>(out.size()), 0);
    if (!Ok(s)) return Fail(BcryptError("BCryptFinishHash", s));
    return {};
}

Sha256Digest OneShot(const Provider& provider, std::span<const std::uint8_t> key,
                     std::span<const std::uint8_t> data) {
    auto h = NewHash(provider, key);
    if (!h) Require(Fail(h.error()));
    Sha256Digest out{};
    Require(HashData(*h, data));
    Require(FinishHash(*h, out));
    return out;
}

}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> data) {
    return OneShot(Sha256Provider(), {}, data);
}

Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    return OneShot(HmacSha256Provider(), key, data);
}

struct Sha256Stream::Impl {
    HashHandle hash;
};

Sha256Stream::Sha256Stream() : impl_(std::make_unique<Impl>()) {
    auto h = NewHash(Sha256Provider(), {});
    if (!h) Require(Fail(h.error()));
    impl_->hash = std::move(*h);
}
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::Update(std::span<const std::uint8_t> data) {
    if (!impl_) Require(Failf("Sha256Stream::Update depois de Final"));
    Require(HashData(impl_->hash, data));
}

Sha256Digest Sha256Stream::Final() {
    if (!impl_) Require(Failf("Sha256Stream::Final repetido"));
    Sha256Digest out{};
    Require(FinishHash(impl_->hash, out));
    impl_.reset();
    return out;
}

Result<Bytes> Pbkdf2Sha256(std::string_view password, std::span<const std::uint8_t> salt,
                           std::uint32_t iterations, std::size_t keyLen) {
    if (iterations == 0) return Failf("pbkdf2: o número de iterações deve ser positivo");
    if (keyLen == 0) return Failf("pbkdf2: o tamanho da chave deve ser positivo");
    if (keyLen > kMaxChunk || password.size() > kMaxChunk || salt.size() > kMaxChunk) {
        return Failf("pbkdf2: parâmetro grande demais");
    }
    auto alg = HmacSha256Provider().Get();
    if (!alg) return Fail(Wrap(alg.error(), "pbkdf2: "));
    Bytes out(keyLen);
    const NTSTATUS s = BCryptDeriveKeyPBKDF2(*alg, In(AsBytes(password)), static_cast<ULONG>(password.size()),
                                             In(salt), static_cast<ULONG>(salt.size()), iterations,
                                             out.data(), static_cast<ULONG>(keyLen), 0);
    if (!Ok(s)) return Fail(Wrap(BcryptError("BCryptDeriveKeyPBKDF2", s), "pbkdf2: "));
    return out;
}

Result<Bytes> RandomBytes(std::size_t n) {
    Bytes out(n);
    for (std::size_t done = 0; done < n;) {
        const std::size_t chunk = std::min(n - done, kMaxChunk);
        const NTSTATUS s = BCryptGenRandom(nullptr, out.data() + done, static_cast<ULONG>(chunk),
                                           BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!Ok(s)) return Fail(Wrap(BcryptError("BCryptGenRandom", s), "random: "));
        done += chunk;
    }
    return out;
}

// --- Ed25519 through libgcrypt ---

namespace {

// libgcrypt must be initialised once, before any other call, and not concurrently.
bool GcryptReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) return;
        // Only public values pass through here, so no secure memory is needed.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        ready = true;
    });
    return ready;
}

struct SexpFree {
    void operator()(gcry_sexp_t s) const noexcept { gcry_sexp_release(s); }
};
struct MpiFree {
    void operator()(gcry_mpi_t m) const noexcept { gcry_mpi_release(m); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiFree>;

Mpi NewMpi() {
    return Mpi(gcry_mpi_new(0));
}

Mpi MpiFromHex(const char* hex) {
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_HEX, hex, 0, nullptr) != 0) return nullptr;
    return Mpi(m);
}

// gcry_sexp_build with its result owned; null on failure.
template <typename... A>
Sexp BuildSexp(const char* format, A... args) {
    gcry_sexp_t s = nullptr;
    if (gcry_sexp_build(&s, nullptr, format, args...) != 0) return nullptr;
    return Sexp(s);
}

}  // namespace

// libgcrypt, like OpenSSL, takes any 32 bytes as a key and reduces y modulo p, so validity is decided here by
// decoding the point as RFC 8032 section 5.1.3 does: y (little-endian, top bit cleared) must be below
// p = 2^255 - 19; x^2 = (y^2 - 1) / (d y^2 + 1) must be a square mod p (Euler's criterion; the denominator is
// never zero because -1/d is not a square); and x = 0 cannot carry a set sign bit. The Linux build makes the
// same decision with OpenSSL's numbers.
bool Ed25519ValidPublicKey(std::span<const std::uint8_t> publicKey) {
    if (publicKey.size() != 32 || !GcryptReady()) return false;
    std::array<std::uint8_t, 32> be{};
    std::reverse_copy(publicKey.begin(), publicKey.end(), be.begin());
    const bool sign = (be[0] & 0x80) != 0;
    be[0] &= 0x7F;

    gcry_mpi_t raw = nullptr;
    if (gcry_mpi_scan(&raw, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr) != 0) return false;
    Mpi y(raw);
    Mpi p = MpiFromHex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
    Mpi d = MpiFromHex("52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3");
    Mpi one = MpiFromHex("01");
    Mpi pMinus1 = NewMpi(), y2 = NewMpi(), u = NewMpi(), v = NewMpi(), x2 = NewMpi(), e = NewMpi(),
        r = NewMpi();
    if (!p || !d || !one || !pMinus1 || !y2 || !u || !v || !x2 || !e || !r) return false;
    if (gcry_mpi_cmp(y.get(), p.get()) >= 0) return false;

    gcry_mpi_sub_ui(pMinus1.get(), p.get(), 1);
    gcry_mpi_mulm(y2.get(), y.get(), y.get(), p.get());
    // y^2 - 1 as y^2 + (p - 1), keeping every intermediate value non-negative.
    gcry_mpi_addm(u.get(), y2.get(), pMinus1.get(), p.get());
    gcry_mpi_mulm(v.get(), d.get(), y2.get(), p.get());
    gcry_mpi_addm(v.get(), v.get(), one.get(), p.get());
    if (gcry_mpi_invm(v.get(), v.get(), p.get()) == 0) return false;
    gcry_mpi_mulm(x2.get(), u.get(), v.get(), p.get());
    if (gcry_mpi_cmp_ui(x2.get(), 0) == 0) return !sign;
    // x2^((p-1)/2) is 1 for a square and p-1 otherwise.
    gcry_mpi_rshift(e.get(), pMinus1.get(), 1);
    gcry_mpi_powm(r.get(), x2.get(), e.get(), p.get());
    return gcry_mpi_cmp_ui(r.get(), 1) == 0;
}

bool Ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
    if (publicKey.size() != 32 || signature.size() != 64 || message.size() > INT_MAX) return false;
    if (!Ed25519ValidPublicKey(publicKey)) return false;
    Sexp key = BuildSexp("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32,
                         static_cast<const void*>(publicKey.data()));
    Sexp sig = BuildSexp("(sig-val (eddsa (r %b)(s %b)))", 32, static_cast<const void*>(signature.data()), 32,
                         static_cast<const void*>(signature.data() + 32));
    Sexp data = BuildSexp("(data (flags eddsa) (hash-algo sha512) (value %b))",
                          static_cast<int>(message.size()), static_cast<const void*>(In(message)));
    if (!key || !sig || !data) return false;
    return gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

// --- AES-256-GCM ---

namespace {

constexpr ULONG kGcmTag = 16;

Result<KeyHandle> GcmKey(std::span<const std::uint8_t> key32, std::span<const std::uint8_t> nonce12) {
    // CNG would take a 16- or 24-byte key as AES-128 or AES-192; only AES-256 is wanted.
    if (key32.size() != 32) return Failf("aes-gcm: a chave deve ter 32 bytes, tem {}", key32.size());
    if (nonce12.size() != 12) return Failf("aes-gcm: o nonce deve ter 12 bytes, tem {}", nonce12.size());
    auto alg = AesGcmProvider().Get();
    if (!alg) return Fail(Wrap(alg.error(), "aes-gcm: "));
    KeyHandle key;
    const NTSTATUS s = BCryptGenerateSymmetricKey(*alg, key.put(), nullptr, 0, In(key32), 32, 0);
    if (!Ok(s)) return Fail(Wrap(BcryptError("BCryptGenerateSymmetricKey", s), "aes-gcm: "));
    return key;
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(std::span<const std::uint8_t> nonce12, PUCHAR tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = In(nonce12);
    info.cbNonce = static_cast<ULONG>(nonce12.size());
    info.pbTag = tag;
    info.cbTag = kGcmTag;
    return info;
}

}  // namespace

Result<Bytes> AesGcmSeal(std::span<const std::uint8_t> key32, std::span<const std::uint8_t> nonce12,
                         std::span<const std::uint8_t> plaintext) {
    auto key = GcmKey(key32, nonce12);
    if (!key) return Fail(key.error());
    if (plaintext.size() > kMaxChunk - kGcmTag) return Failf("aes-gcm: dados grandes demais");
    Bytes out(plaintext.size() + kGcmTag);
    auto info = GcmInfo(nonce12, out.data() + plaintext.size());
    ULONG written = 0;
    // The output pointer is never null (out holds at least the tag), so CNG encrypts even an empty input
    // instead of only reporting the size.
    const NTSTATUS s =
        BCryptEncrypt(key->get(), In(plaintext), static_cast<ULONG>(plaintext.size()), &info, nullptr, 0,
                      out.data(), static_cast<ULONG>(plaintext.size()), &written, 0);
    if (!Ok(s)) return Fail(Wrap(BcryptError("BCryptEncrypt", s), "aes-gcm: cifrar: "));
    if (written != plaintext.size())
        return Failf("aes-gcm: cifrar: {} bytes de {}", written, plaintext.size());
    return out;
}

Result<Bytes> AesGcmOpen(std::span<const std::uint8_t> key32, std::span<const std::uint8_t> nonce12,
                         std::span<const std::uint8_t> sealed) {
    auto key = GcmKey(key32, nonce12);
    if (!key) return Fail(key.error());
    if (sealed.size() < kGcmTag)
        return Failf("aes-gcm: dados cifrados curtos demais ({} bytes)", sealed.size());
    if (sealed.size() > kMaxChunk) return Failf("aes-gcm: dados grandes demais");
    const auto body = sealed.first(sealed.size() - kGcmTag);
    Bytes tag(sealed.end() - kGcmTag, sealed.end());
    auto info = GcmInfo(nonce12, tag.data());
    // One spare byte keeps the output pointer valid for an empty body (see AesGcmSeal).
    Bytes out(body.size() + 1);
    ULONG written = 0;
    const NTSTATUS s = BCryptDecrypt(key->get(), In(body), static_cast<ULONG>(body.size()), &info, nullptr, 0,
                                     out.data(), static_cast<ULONG>(body.size()), &written, 0);
    if (s == kStatusAuthTagMismatch) return Failf("aes-gcm: a etiqueta de autenticação não confere");
    if (!Ok(s)) return Fail(Wrap(BcryptError("BCryptDecrypt", s), "aes-gcm: decifrar: "));
    if (written != body.size()) return Failf("aes-gcm: decifrar: {} bytes de {}", written, body.size());
    out.resize(body.size());
    return out;
}

}  // namespace vorn
