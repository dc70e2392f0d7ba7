// DPAPI in machine scope. crypt32 is resolved at first use, from the system folder only, so a DLL placed
// beside the executable cannot stand in for it.
#include <windows.h>
// windows.h must come first: the crypto headers rely on its types.
#include <wincrypt.h>
// dpapi.h after wincrypt.h, which it extends.
#include <dpapi.h>

#include <mutex>

#include "base/winstr.hpp"
#include "store/store.hpp"

namespace vorn::store {
namespace {

using ProtectFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                DATA_BLOB*);
using UnprotectFn = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                  DATA_BLOB*);

constexpr DWORD kFlags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE;  // 5

struct Crypt32 {
    ProtectFn protect = nullptr;
    UnprotectFn unprotect = nullptr;
    DWORD loadError = 0;
};

const Crypt32& crypt32() {
    static Crypt32 c;
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE m = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (m == nullptr) {
            c.loadError = GetLastError();
            return;
        }
        c.protect =
            reinterpret_cast<ProtectFn>(reinterpret_cast<void*>(GetProcAddress(m, "CryptProtectData")));
        c.unprotect =
            reinterpret_cast<UnprotectFn>(reinterpret_cast<void*>(GetProcAddress(m, "CryptUnprotectData")));
        if (c.protect == nullptr || c.unprotect == nullptr) c.loadError = GetLastError();
    });
    return c;
}

// Copies the output blob and releases the system's buffer.
Bytes take(DATA_BLOB& out) {
    Bytes b(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return b;
}

}  // namespace

void SetMachineKeyPath(fs::path /*path*/) {}

Result<void> replaceEmptyMachineKey() {
    return {};
}

Result<Bytes> protect(std::span<const std::uint8_t> plain) {
    const auto& c = crypt32();
    if (c.protect == nullptr) return Failf("store: CryptProtectData: {}", WindowsErrorText(c.loadError));
    DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
    DATA_BLOB out{};
    if (!c.protect(&in, nullptr, nullptr, nullptr, nullptr, kFlags, &out)) {
        return Failf("store: CryptProtectData: {}", WindowsErrorText(GetLastError()));
    }
    return take(out);
}

Result<Bytes> unprotect(std::span<const std::uint8_t> blob) {
    const auto& c = crypt32();
    if (c.unprotect == nullptr) return Failf("store: CryptUnprotectData: {}", WindowsErrorText(c.loadError));
    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB out{};
    if (!c.unprotect(&in, nullptr, nullptr, nullptr, nullptr, kFlags, &out)) {
        return Failf("store: CryptUnprotectData: {}", WindowsErrorText(GetLastError()));
    }
    return take(out);
}

}  // namespace vorn::store
