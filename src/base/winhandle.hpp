// Owning wrappers for Windows kernel handles, service manager handles and registry keys, for the Windows
// platform files. Portable code never includes this. Both "no handle" values the API uses (NULL and
// INVALID_HANDLE_VALUE) are kept as NULL, so a handle from CreateFileW and one from CreateProcessW test the
// same way.
#pragma once

#include <windows.h>
// After windows.h, whose types it uses.
#include <winsvc.h>

#include <string>
#include <utility>

namespace vorn {

class UniqueHandle {
  public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE h) noexcept : h_(Normal(h)) {}
    UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] HANDLE get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != nullptr; }

    // Gives up ownership without closing.
    [[nodiscard]] HANDLE release() noexcept { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) noexcept {
        HANDLE old = std::exchange(h_, Normal(h));
        if (old != nullptr) CloseHandle(old);
    }
    // For APIs that return a handle through an out-parameter (CreatePipe, DuplicateHandle): closes the
    // current handle and hands out the slot.
    [[nodiscard]] HANDLE* put() noexcept {
        reset();
        return &h_;
    }

  private:
    static HANDLE Normal(HANDLE h) noexcept { return h == INVALID_HANDLE_VALUE ? nullptr : h; }
    HANDLE h_ = nullptr;
};

// An open Service Control Manager or service handle (OpenSCManagerW, OpenServiceW, CreateServiceW), closed
// with CloseServiceHandle. Null when opening failed.
class ScHandle {
  public:
    ScHandle() noexcept = default;
    explicit ScHandle(SC_HANDLE h) noexcept : h_(h) {}
    ScHandle(ScHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    ScHandle& operator=(ScHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.h_, nullptr));
        return *this;
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle() { reset(); }

    [[nodiscard]] SC_HANDLE get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != nullptr; }
    void reset(SC_HANDLE h = nullptr) noexcept {
        SC_HANDLE old = std::exchange(h_, h);
        if (old != nullptr) CloseServiceHandle(old);
    }

  private:
    SC_HANDLE h_ = nullptr;
};

// An open registry key, closed on destruction; null when opening failed.
class RegKey {
  public:
    RegKey(HKEY root, const std::wstring& path, REGSAM access) {
        if (RegOpenKeyExW(root, path.c_str(), 0, access, &h_) != ERROR_SUCCESS) h_ = nullptr;
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() {
        if (h_ != nullptr) RegCloseKey(h_);
    }
    [[nodiscard]] HKEY get() const noexcept { return h_; }

  private:
    HKEY h_ = nullptr;
};

}  // namespace vorn
