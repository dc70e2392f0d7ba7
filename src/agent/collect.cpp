#include "agent/collect.hpp"

#include "base/flags.hpp"
#include "base/time.hpp"

namespace vorn::agent {

Result<collector::Snapshot> collectSnapshot(const Context& ctx, [[maybe_unused]] Duration since,
                                            const CollectReaders& readers) {
    auto cpu = readers.cpu(ctx);
    if (!cpu) return Fail(Wrap(cpu.error(), "cpu: "));
    auto ram = readers.ram(ctx);
    if (!ram) return Fail(Wrap(ram.error(), "ram: "));
    auto disks = readers.disks(ctx);
    if (!disks) return Fail(Wrap(disks.error(), "disk: "));

    // EVENT-LOG SEAM. The next step reads the Windows error events newer than now minus `since`, at most
    // kCollectMaxEvents, wrapping a failure as "eventlog: %w"; then the VornDesk and AnyDesk identifiers,
    // where an error only leaves that field empty. Neither reader is part of this build yet, so the
    // record goes out without events and identifiers (their keys are left out of the JSON).

    collector::Snapshot s;
    s.collectedAt = Time::Now().UTC();
    s.cpuPercent = *cpu;
    s.ram = *ram;
    s.disks = std::move(*disks);
    return s;
}

int runCollectOnce(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const CollectReaders& readers) {
    FlagSet flags("collect");
    const Duration& since =
        flags.DurationFlag("since", kCollectDefaultSince, "janela de busca de eventos de erro");
    switch (flags.Parse(args, err)) {
        case FlagSet::Outcome::Ok:
            break;
        case FlagSet::Outcome::Help:
            return 0;
        case FlagSet::Outcome::Error:
            return 2;
    }

    const CancelScope scope = WithTimeout(Context::Background(), kCollectTimeout);
    auto snap = collectSnapshot(scope.Ctx(), since, readers);
    if (!snap) {
        err << "erro na coleta: " << snap.error().Text() << '\n';
        return 1;
    }
    auto text = collector::EncodeSnapshot(*snap, collector::JsonLayout::Indented);
    if (!text) {
        err << "erro na coleta: " << text.error().Text() << '\n';
        return 1;
    }
    out << *text << '\n';
    return 0;
}

}  // namespace vorn::agent
