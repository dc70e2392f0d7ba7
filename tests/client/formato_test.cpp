/*
 * Pins the texts shown to the user for sizes, service states and event times, through tables of
 * edge values on both sides of each rounding or unit change.
 */
#include "client/formato.hpp"

#include <gtest/gtest.h>

namespace vorn::client {
namespace {

TEST(Formato, DecimalTemUmaCasaComVirgulaEArredondaOValorBinario) {
    // 0.25 is an exact tie and goes to the even digit; 0.35 is stored slightly below its written
    // value, so it gives "0,3".
    const std::pair<double, const char*> casos[] = {
        {64, "64,0"}, {0.46, "0,5"}, {0.25, "0,2"}, {0.35, "0,3"}, {99.95, "100,0"}, {12.34, "12,3"},
    };
    for (const auto& [x, esperado] : casos) EXPECT_EQ(decimal(x), esperado) << x;
}

TEST(Formato, LabelEmUnidadesBinarias) {
    // One decimal below 100, none from there on. One byte short of a terabyte still reads "1024
    // GB".
    const std::pair<std::uint64_t, const char*> casos[] = {
        {500'107'862'016, "466 GB"},    {68'719'476'736, "64,0 GB"},
        {107'320'000'000, "99,9 GB"},   {107'374'182'400, "100 GB"},
        {1'099'511'627'775, "1024 GB"}, {1'099'511'627'776, "1,0 TB"},
        {536'870'912, "0,5 GB"},        {0, "0,0 GB"},
    };
    for (const auto& [bytes, esperado] : casos) EXPECT_EQ(label(bytes), esperado) << bytes;
}

TEST(Formato, TamanhoLegivel) {
    // Zero and negatives give no text, and a single byte counts as 1 KB. 1535 / 1024 is 1.499 and
    // rounds down, 1536 is 1.5 and rounds up.
    const std::pair<std::int64_t, const char*> casos[] = {
        {0, ""},
        {-5, ""},
        {1, "1 KB"},
        {1'535, "1 KB"},
        {1'536, "2 KB"},
        {1'048'575, "1024 KB"},
        {1'048'576, "1,0 MB"},
        {123'456'789, "117,7 MB"},
    };
    for (const auto& [bytes, esperado] : casos) EXPECT_EQ(tamanhoLegivel(bytes), esperado) << bytes;
}

TEST(Formato, PalavrasDoEstadoDoServico) {
    const std::pair<int, const char*> casos[] = {
        {1, "Parado"},       {2, "Iniciando..."}, {3, "Parando..."},   {4, "Rodando"},
        {5, "Desconhecido"}, {7, "Desconhecido"}, {0, "Desconhecido"},
    };
    for (const auto& [estado, palavra] : casos) EXPECT_EQ(palavraDoEstado(estado), palavra) << estado;
}

TEST(Formato, HoraDeEventoComoGravadaSemConverter) {
    auto utc = ParseRFC3339("2025-03-01T23:59:09.5Z");
    auto comFuso = ParseRFC3339("2025-03-01T01:05:00-03:00");
    ASSERT_TRUE(utc && comFuso);
    EXPECT_EQ(horaEMinutoComoGravado(*utc), "23:59");
    EXPECT_EQ(horaEMinutoComoGravado(*comFuso), "01:05");
}

}  // namespace
}  // namespace vorn::client
