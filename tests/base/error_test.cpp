/*
 * Checks error values that wrap other errors: the text gathers the prefixes, Is searches the chain
 * by identity, Unwrap goes one step inward, and Result holds either a value or an error. The
 * identity tests share ErrSentinel.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

const Error ErrSentinel("transport: aguardando aprovação");

TEST(Error, IsFindsSentinelThroughThreeLayersOfWrapping) {
    // Wrapping goes from the inside out, so the prefix added last, "loop: ", stands first in the
    // text.
    Error wrapped = Wrap(Wrap(Wrap(ErrSentinel, "ingest: "), "entregar {}: ", 7), "loop: ");
    EXPECT_EQ(wrapped.Text(), "loop: entregar 7: ingest: transport: aguardando aprovação");
    EXPECT_TRUE(Is(wrapped, ErrSentinel));
    EXPECT_TRUE(Is(ErrSentinel, ErrSentinel));
}

TEST(Error, IsComparesIdentityNotText) {
    const Error sameText("transport: aguardando aprovação");
    EXPECT_FALSE(Is(Wrap(sameText, "x: "), ErrSentinel));
    EXPECT_FALSE(Is(ErrSentinel, sameText));
    // A copy is the same error value.
    Error copy = ErrSentinel;
    EXPECT_TRUE(Is(Wrap(copy, "a: "), ErrSentinel));
}

TEST(Error, UnwrapWalksTheChain) {
    Error inner("disco cheio");
    Error outer = Error::Wrapping(inner, "config: gravar: disco cheio (tentativa 2)");
    ASSERT_NE(outer.Unwrap(), nullptr);
    EXPECT_TRUE(outer.Unwrap()->SameAs(inner));
    EXPECT_EQ(inner.Unwrap(), nullptr);
    // Wrapping takes the whole text as given and does not append the inner one.
    EXPECT_EQ(fmt::format("{}", outer), "config: gravar: disco cheio (tentativa 2)");
}

TEST(Error, ResultCarriesValueOrError) {
    auto half = [](int v) -> Result<int> {
        if (v % 2 != 0) return Failf("ímpar: {}", v);
        return v / 2;
    };
    EXPECT_EQ(half(8).value(), 4);
    ASSERT_FALSE(half(3).has_value());
    EXPECT_EQ(half(3).error().Text(), "ímpar: 3");
}

}  // namespace
}  // namespace vorn
