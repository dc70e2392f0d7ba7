// Windows: trust is the machine's own, so the chain flag and certificate time checks come from
// WinVerifyTrust. Wine's WinVerifyTrust accepts untrusted roots and expired certificates; those checks run on
// Windows only.
#include <gtest/gtest.h>
#include <windows.h>

#include "assinatura/assinatura.hpp"
#include "tests/assinatura/fixtures.hpp"

namespace vorn::assinatura {
namespace {

using test::Fixture;
using test::Impressao;

bool SobWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(ConferirWindows, PinnedSignerWithAnUninstalledRootPassesAsUntrusted) {
    const auto r = Conferir(Fixture("signed.exe"), Politica{{Impressao("signer")}, {}});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    if (SobWine()) GTEST_SKIP() << "Wine's WinVerifyTrust reports chains to unknown roots as trusted";
    EXPECT_FALSE(r->CadeiaConfiavel);
}

TEST(ConferirWindows, ExpiredCertificateWithoutTimestampIsInvalid) {
    if (SobWine()) GTEST_SKIP() << "Wine's WinVerifyTrust does not check the certificate's validity period";
    const auto r = Conferir(Fixture("expired.exe"), Politica{{Impressao("expired-signer")}, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), ErrAssinaturaInvalida.Text() + " (código 0x800B0101)");
}

}  // namespace
}  // namespace vorn::assinatura
