/*
 * Pins the derived administrative hash to fixed reference values and checks how a password is
 * compared with an expected hash. The table uses ConferirCom, which is handed the expected hash,
 * so its rows do not depend on the build. Conferir takes just the password and is exercised where
 * Hash() is empty.
 */
#include "adminauth/adminauth.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace vorn::adminauth {
namespace {

// Reference values computed independently (Python hashlib.pbkdf2_hmac, same salt and iteration count).
constexpr const char* kSegredo = "8d8d05fb0f97f6c208680afaf0fc87cd58d602d69a1a6e2792b47abaf5c098d5";
constexpr const char* kAcao = "52e240e31c9355eaf19dd6705d7a880f2407ab46c443a79fcc5bd649d297c99b";

TEST(Derivar, MatchesIndependentReferenceIncludingUTF8) {
    EXPECT_EQ(Derivar("segredo").value(), kSegredo);
    // In UTF-8 this word is six bytes for four characters, so the derivation has to work on the
    // bytes.
    EXPECT_EQ(Derivar("ação").value(), kAcao);
}

TEST(Conferir, Cases) {
    struct Case {
        const char* name;
        std::string senha;
        std::string expected;
        bool want;
    };
    // The last row cuts the 64 hex digits to 63: a matching prefix is not enough.
    const Case cases[] = {
        {"right password", "segredo", kSegredo, true},
        {"other password", "segredO", kSegredo, false},
        {"trailing space is another password", "segredo ", kSegredo, false},
        {"empty password", "", kSegredo, false},
        {"empty hash accepts nothing", "segredo", "", false},
        {"empty password and empty hash", "", "", false},
        {"upper-case hash never matches", "segredo", ToUpperASCII(kSegredo), false},
        {"shorter hash", "segredo", std::string(kSegredo).substr(0, 63), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConferirCom(c.senha, c.expected), c.want) << c.name;
    }
}

TEST(Conferir, DefaultBuildHasNoHashSoNothingPasses) {
    if (!Hash().empty()) GTEST_SKIP() << "this build sets an administrative hash";
    EXPECT_FALSE(Conferir("segredo"));
}

}  // namespace
}  // namespace vorn::adminauth
