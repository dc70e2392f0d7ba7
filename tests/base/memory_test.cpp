// Room made ready for writing keeps every byte the buffer already holds, and is room the buffer then fills
// without moving.
#include "base/memory.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

std::string padrao(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 % 251 + 1);
    return s;
}

TEST(ReserveForWriting, KeepsTheContentAndFillsWithoutMoving) {
    constexpr std::size_t kMiB = 1024 * 1024;
    struct Caso {
        std::size_t antes;     // room the buffer already has
        std::size_t conteudo;  // bytes already written in it
        std::size_t pedido;    // room asked for
    };
    // Grown into new room; and large room already there, part written (its written pages are faulted in).
    for (const Caso c : {Caso{0, kMiB, 8 * kMiB}, Caso{8 * kMiB, 5 * kMiB + 3, 6 * kMiB}, Caso{0, 10, 100}}) {
        std::string s;
        s.reserve(c.antes);
        const std::string copia = padrao(c.conteudo);
        s.assign(copia.data(), copia.size());  // into the room made above
        ReserveForWriting(s, c.pedido);
        EXPECT_GE(s.capacity(), c.pedido);
        EXPECT_TRUE(s == copia) << c.conteudo;
        const char* const dados = s.data();
        s.resize(c.pedido, 'x');
        EXPECT_EQ(s.data(), dados);
        EXPECT_EQ(s.compare(0, copia.size(), copia), 0);
        EXPECT_EQ(s.back(), 'x');
    }
}

}  // namespace
}  // namespace vorn
