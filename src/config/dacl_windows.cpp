#include <windows.h>
// windows.h first: the security headers rely on its types.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>

#include "base/winstr.hpp"
#include "config/dacl.hpp"

namespace vorn::config {
namespace {

struct LocalFreeDeleter {
    void operator()(void* p) const noexcept { LocalFree(p); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

Error windowsError(DWORD code) {
    return Error(WindowsErrorText(code));
}

}  // namespace

Result<void> aplicarDACL(const fs::path& path, std::string_view sddl) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(sddl).c_str(), SDDL_REVISION_1, &raw,
                                                              nullptr)) {
        return Fail(Wrap(windowsError(GetLastError()), "config: montar DACL: "));
    }
    const SecurityDescriptor sd(raw);

    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted)) {
        return Fail(Wrap(windowsError(GetLastError()), "config: extrair DACL: "));
    }
    if (!present) return Fail(Wrap(windowsError(ERROR_OBJECT_NOT_FOUND), "config: extrair DACL: "));

    // Only the DACL is named, so owner, group and SACL stay as they are; the protected flag cuts
    // inheritance from the parent folder.
    std::wstring wide = path.wstring();
    const DWORD rc = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS) {
        return Fail(Wrap(windowsError(rc), "config: aplicar permissões em {}: ", PathToUTF8(path)));
    }
    return {};
}

}  // namespace vorn::config
