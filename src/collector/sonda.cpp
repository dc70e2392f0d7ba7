#include "collector/sonda.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/duration.hpp"

namespace vorn::collector {

struct SondaDeVolumes::Estado {
    struct EmCurso {
        bool pronta = false;
    };
    std::mutex m;
    std::condition_variable cv;
    // The queries started and not yet returned, by volume.
    std::map<std::string, std::shared_ptr<EmCurso>> emCurso;
};

SondaDeVolumes::SondaDeVolumes(Duration prazo) : prazo_(prazo), estado_(std::make_shared<Estado>()) {}

std::size_t SondaDeVolumes::Pendentes() const {
    std::lock_guard lock(estado_->m);
    return estado_->emCurso.size();
}

Result<std::vector<Result<void>>> SondaDeVolumes::executar(const Context& ctx,
                                                           const std::vector<std::string>& volumes,
                                                           std::vector<std::function<void()>> trabalhos) {
    if (auto err = ctx.Err()) return Fail(*err);
    std::vector<Result<void>> situacoes(volumes.size(), Fail(Error("consulta anterior ainda sem resposta")));
    std::vector<std::shared_ptr<Estado::EmCurso>> lancadas(volumes.size());
    {
        std::lock_guard lock(estado_->m);
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            if (estado_->emCurso.contains(volumes[i])) continue;
            lancadas[i] = std::make_shared<Estado::EmCurso>();
            estado_->emCurso.emplace(volumes[i], lancadas[i]);
        }
    }
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        if (!lancadas[i]) continue;
        try {
            // Detached on purpose: a query blocked in the kernel cannot be interrupted, and the caller must
            // be free to go. The worker owns its work and shares the state, so nothing it touches goes away
            // under it; while it runs, its volume gets no second worker.
            std::thread([estado = estado_, em = lancadas[i], volume = volumes[i],
                         fn = std::move(trabalhos[i])] {
                fn();
                std::lock_guard lock(estado->m);
                em->pronta = true;
                if (auto it = estado->emCurso.find(volume); it != estado->emCurso.end() && it->second == em)
                    estado->emCurso.erase(it);
                estado->cv.notify_all();
            }).detach();
        } catch (const std::system_error& e) {
            std::lock_guard lock(estado_->m);
            estado_->emCurso.erase(volumes[i]);
            lancadas[i].reset();
            situacoes[i] = Fail(Errorf("iniciar consulta: {}", e.what()));
        }
    }

    const auto limite = std::chrono::steady_clock::now() + prazo_;
    std::unique_lock lock(estado_->m);
    const auto todasProntas = [&] {
        return std::all_of(lancadas.begin(), lancadas.end(),
                           [](const auto& em) { return !em || em->pronta; });
    };
    while (!todasProntas()) {
        // The context cannot wake this condition variable, so its end is noticed by polling.
        if (auto err = ctx.Err()) return Fail(*err);
        const auto agora = std::chrono::steady_clock::now();
        if (agora >= limite) break;
        estado_->cv.wait_until(lock, std::min(limite, agora + std::chrono::milliseconds(10)));
    }
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        if (!lancadas[i]) continue;
        situacoes[i] =
            lancadas[i]->pronta ? Result<void>{} : Fail(Errorf("sem resposta em {}", FormatDuration(prazo_)));
    }
    return situacoes;
}

}  // namespace vorn::collector
