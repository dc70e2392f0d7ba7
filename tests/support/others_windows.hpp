// Windows tests: who besides the system and the administrators a file's access list lets in.
#pragma once

#include <windows.h>
// windows.h first: the security headers rely on its types.
#include <aclapi.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"

namespace vorn::test {

// The allow entries of the file's DACL for Everyone, Users or Authenticated Users, named as in SDDL; empty
// for a private file. A file whose list cannot be read counts as open to everyone.
inline std::vector<std::string> OthersAllowed(const fs::path& p) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &raw) != ERROR_SUCCESS) {
        return {"(ilegível)"};
    }
    const std::unique_ptr<void, decltype(&LocalFree)> sd(raw, &LocalFree);
    if (dacl == nullptr) return {"(sem DACL)"};  // a null DACL lets everyone in
    std::vector<std::string> others;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (IsWellKnownSid(sid, WinWorldSid)) others.emplace_back("WD");
        if (IsWellKnownSid(sid, WinBuiltinUsersSid)) others.emplace_back("BU");
        if (IsWellKnownSid(sid, WinAuthenticatedUserSid)) others.emplace_back("AU");
    }
    return others;
}

}  // namespace vorn::test
