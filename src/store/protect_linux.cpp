// Linux stand-in for machine-scope DPAPI: AES-256-GCM under a 32-byte key that lives in a root-only file
// outside the data directory, so copying the data directory to another machine does not carry the key.
// Blob layout: "VRN1" (version), a 12-byte random nonce, then ciphertext with the 16-byte tag.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/env.hpp"
#include "store/store.hpp"

namespace vorn::store {
namespace {

constexpr std::string_view kMagic = "VRN1";
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;

std::mutex g_keyMu;
// VORN_MACHINE_KEY moves the key elsewhere, so a demo or an end-to-end test run as an ordinary process
// leaves the machine's real key alone; the service never sets it.
fs::path g_keyPath = PathFromUTF8(EnvOr("VORN_MACHINE_KEY", "/etc/VornAgent/machine.key"));

// Reads the key, creating it on first use. O_EXCL makes concurrent first uses agree on one key.
Result<Bytes> machineKey() {
    std::lock_guard lock(g_keyMu);
    if (auto existing = ReadFileCapped(g_keyPath, kKeyLen + 1); existing) {
        if (existing->size() != kKeyLen)
            return Failf("chave da máquina inválida em {}", PathToUTF8(g_keyPath));
        return Bytes(existing->begin(), existing->end());
    }
    std::error_code ec;
    fs::create_directories(g_keyPath.parent_path(), ec);
    if (ec) return Failf("criar {}: {}", PathToUTF8(g_keyPath.parent_path()), ec.message());
    ::chmod(g_keyPath.parent_path().c_str(), 0700);
    auto key = RandomBytes(kKeyLen);
    if (!key) return Fail(key.error());
    const int fd = ::open(g_keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {  // another process created it between our read and open
            auto again = ReadFileCapped(g_keyPath, kKeyLen + 1);
            if (again && again->size() == kKeyLen) return Bytes(again->begin(), again->end());
        }
        return Failf("criar {}: {}", PathToUTF8(g_keyPath), SystemErrorText(errno));
    }
    const auto n = ::write(fd, key->data(), key->size());
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (n != static_cast<ssize_t>(key->size()) || !synced) {
        ::unlink(g_keyPath.c_str());
        return Failf("gravar {}: {}", PathToUTF8(g_keyPath), SystemErrorText(errno));
    }
    return key;
}

}  // namespace

void SetMachineKeyPath(fs::path path) {
    std::lock_guard lock(g_keyMu);
    g_keyPath = std::move(path);
}

Result<void> replaceEmptyMachineKey() {
    std::lock_guard lock(g_keyMu);
    struct stat st {};
    if (::lstat(g_keyPath.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return Failf("ler {}: {}", PathToUTF8(g_keyPath), SystemErrorText(errno));
    }
    if (!S_ISREG(st.st_mode) || st.st_size != 0) return {};
    if (::unlink(g_keyPath.c_str()) != 0 && errno != ENOENT)
        return Failf("substituir {}: {}", PathToUTF8(g_keyPath), SystemErrorText(errno));
    return {};
}

Result<Bytes> protect(std::span<const std::uint8_t> plain) {
    auto key = machineKey();
    if (!key) return Fail(Wrap(key.error(), "store: CryptProtectData: "));
    auto nonce = RandomBytes(kNonceLen);
    if (!nonce) return Fail(Wrap(nonce.error(), "store: CryptProtectData: "));
    auto sealed = AesGcmSeal(*key, *nonce, plain);
    if (!sealed) return Fail(Wrap(sealed.error(), "store: CryptProtectData: "));
    Bytes blob(kMagic.begin(), kMagic.end());
    blob.insert(blob.end(), nonce->begin(), nonce->end());
    blob.insert(blob.end(), sealed->begin(), sealed->end());
    return blob;
}

Result<Bytes> unprotect(std::span<const std::uint8_t> blob) {
    if (blob.size() < kMagic.size() + kNonceLen || !std::equal(kMagic.begin(), kMagic.end(), blob.begin())) {
        return Failf("store: CryptUnprotectData: formato de dados inválido");
    }
    auto key = machineKey();
    if (!key) return Fail(Wrap(key.error(), "store: CryptUnprotectData: "));
    auto plain =
        AesGcmOpen(*key, blob.subspan(kMagic.size(), kNonceLen), blob.subspan(kMagic.size() + kNonceLen));
    if (!plain) return Fail(Wrap(plain.error(), "store: CryptUnprotectData: "));
    return plain;
}

}  // namespace vorn::store
