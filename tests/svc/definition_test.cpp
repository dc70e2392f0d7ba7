/*
 * Pins the service definition's exact name and texts, and ties its executable to what
 * ExecutablePath reports.
 */
#include "svc/definition.hpp"

#include <gtest/gtest.h>

#include "base/process.hpp"

namespace vorn::svc {
namespace {

TEST(Definition, IsTheFixedServiceWithTheRunningExecutable) {
    auto def = DefinicaoDoServico();
    // Stops here on an error, since the checks below dereference the result.
    ASSERT_TRUE(def.has_value()) << def.error().Text();
    EXPECT_EQ(def->name, "VornAgent");
    EXPECT_EQ(def->displayName, "Talmeq - Agente de Monitoramento");
    EXPECT_EQ(
        def->description,
        "Coleta CPU, RAM, disco, logs de erro do Windows e ID do VornDesk, e envia para o servidor Vorn.");
    EXPECT_EQ(def->executable, ExecutablePath().value());
}

}  // namespace
}  // namespace vorn::svc
