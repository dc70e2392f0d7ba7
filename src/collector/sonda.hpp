// Queries of single volumes (a mount point, a drive letter) with a deadline. Such a query can hang on an
// unreachable network share or a dying disk, and once it hangs nothing interrupts it: the thread stays in the
// kernel until the volume answers. So each query runs on a worker thread of its own, the caller waits for it
// at most the deadline, and a query still running after that is remembered: its volume gets no new worker
// until it has returned. A hung volume therefore holds one thread at most, and never the caller for longer
// than the deadline, however many readings come after it.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace vorn::collector {

// How long one reading waits for its volumes: a healthy volume answers in microseconds, a disk spinning up
// in a second or two, and a metrics tick (every 5 seconds by default) must not slip behind.
inline constexpr Duration kPrazoDoVolume = std::chrono::seconds(3);

class SondaDeVolumes {
  public:
    explicit SondaDeVolumes(Duration prazo = kPrazoDoVolume);

    // Runs `consulta` once for each volume, all at the same time, and waits until every one has answered,
    // the deadline has passed or ctx has ended. Gives one result per volume, in order: the query's own, or
    // "sem resposta em <deadline>" for a query still running at the deadline, or "consulta anterior ainda
    // sem resposta" for a volume whose earlier query has not returned (no query is started for it). When
    // ctx ends first the call fails with the context's error. The queries must own what they touch: a hung
    // one outlives the call.
    template <typename T>
    [[nodiscard]] Result<std::vector<Result<T>>> Consultar(
        const Context& ctx, const std::vector<std::string>& volumes,
        const std::function<Result<T>(const std::string& volume)>& consulta) {
        std::vector<std::shared_ptr<std::optional<Result<T>>>> saidas;
        std::vector<std::function<void()>> trabalhos;
        for (const std::string& volume : volumes) {
            auto saida = std::make_shared<std::optional<Result<T>>>();
            saidas.push_back(saida);
            trabalhos.emplace_back([saida, consulta, volume] {
                try {
                    *saida = consulta(volume);
                } catch (const std::exception& e) {
                    *saida = Fail(Error(e.what()));
                }
            });
        }
        auto situacoes = executar(ctx, volumes, std::move(trabalhos));
        if (!situacoes) return Fail(situacoes.error());
        std::vector<Result<T>> out;
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            // A query that answered in time has written its result before being marked done.
            if ((*situacoes)[i]) {
                out.push_back(std::move(**saidas[i]));
            } else {
                out.push_back(Fail((*situacoes)[i].error()));
            }
        }
        return out;
    }

    // Volumes whose query is still running.
    [[nodiscard]] std::size_t Pendentes() const;

  private:
    // Runs the work of each volume (skipping volumes still busy) and waits; per volume, success when its
    // work finished in time, or why not.
    [[nodiscard]] Result<std::vector<Result<void>>> executar(const Context& ctx,
                                                             const std::vector<std::string>& volumes,
                                                             std::vector<std::function<void()>> trabalhos);

    struct Estado;
    Duration prazo_;
    // Shared with the workers, so a worker that returns after the prober is gone still has it.
    std::shared_ptr<Estado> estado_;
};

}  // namespace vorn::collector
