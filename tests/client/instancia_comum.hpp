// The instance-guard tests shared by both platforms: this process takes the guard, the helper program plays
// the later starts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "base/process.hpp"
#include "client/instancia.hpp"

namespace vorn::client::test {

// Counts show requests and lets a test wait for a given count.
class Pedidos {
  public:
    void Chegou() {
        const std::lock_guard l(m_);
        ++n_;
        cv_.notify_all();
    }
    bool Esperar(int n, std::chrono::milliseconds limite = std::chrono::seconds(10)) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, limite, [&] { return n_ >= n; });
    }
    int Total() {
        const std::lock_guard l(m_);
        return n_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_ = 0;
};

inline std::string nomeUnico() {
    return "VornSuporteTeste" + std::to_string(std::random_device{}() % 1000000);
}

// Runs the helper as another copy of the client; its exit code: 10 first, 11 another runs, 12 unguarded.
inline int outraCopia(const std::string& programa, const LocalDaInstancia& local, bool startup) {
    std::vector<std::string> args{PathToUTF8(local.pasta.empty() ? fs::path("-") : local.pasta), local.nome};
    if (startup) args.emplace_back("--startup");
    auto r = RunProcess(Context::Background(),
                        ProcessSpec{.program = programa, .args = args, .rawCommandLine = {}},
                        std::chrono::seconds(30));
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return r ? r->exitCode : -1;
}

inline void guardaEntreProcessos(const std::string& programa, const LocalDaInstancia& local) {
    Pedidos pedidos;
    {
        Reserva primeira = reservarInstancia(local, false);
        ASSERT_EQ(primeira.situacao, Reserva::Situacao::Primeira);
        ASSERT_TRUE(primeira.instancia);
        ASSERT_TRUE(primeira.instancia->TemAviso());
        primeira.instancia->aoPediremParaMostrar([&] { pedidos.Chegou(); });

        // A second plain start asks the first to show and ends.
        EXPECT_EQ(outraCopia(programa, local, false), 11);
        EXPECT_TRUE(pedidos.Esperar(1));
        // A second --startup only ends; the next plain start's request is then the second one.
        EXPECT_EQ(outraCopia(programa, local, true), 11);
        EXPECT_EQ(outraCopia(programa, local, false), 11);
        EXPECT_TRUE(pedidos.Esperar(2));
        EXPECT_FALSE(pedidos.Esperar(3, std::chrono::milliseconds(300))) << "--startup asked to show";
    }
    // Once the first copy is gone the guard is free again.
    EXPECT_EQ(outraCopia(programa, local, false), 10);
    EXPECT_EQ(pedidos.Total(), 2);
}

}  // namespace vorn::client::test
