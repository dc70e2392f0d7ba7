/*
 * Takes one set of machine readings through replaceable readers and prints it as JSON, with
 * parsing, collection and encoding each able to end the run early with its own exit status.
 */
#include "agent/collect.hpp"

#include "base/flags.hpp"

namespace vorn::agent {

Result<collector::Snapshot> collectSnapshot(const Context& ctx, Duration since,
                                            const CollectReaders& readers) {
    auto cpu = readers.cpu(ctx);
    if (!cpu) return Fail(Wrap(cpu.error(), "cpu: "));
    auto ram = readers.ram(ctx);
    if (!ram) return Fail(Wrap(ram.error(), "ram: "));
    auto disks = readers.disks(ctx);
    if (!disks) return Fail(Wrap(disks.error(), "disk: "));

    // The window slides back from the current time: with a since of 24h, a run at noon asks for
    // events from noon yesterday. This reader gets no context, so the deadline doesn't reach it.
    auto events = readers.events(readers.clock->Now().Add(-since), kCollectMaxEvents);
    if (!events) return Fail(Wrap(events.error(), "eventlog: "));

    collector::Snapshot s;
    s.vornDeskID = readers.vornDesk(ctx).value_or("");
    s.anyDeskID = readers.anyDesk(ctx).value_or("");
    s.collectedAt = readers.clock->Now().UTC();
    s.cpuPercent = *cpu;
    s.ram = *ram;
    s.disks = std::move(*disks);
    s.eventLogs = std::move(*events);
    return s;
}

int runCollectOnce(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const CollectReaders& readers) {
    FlagSet flags("collect");
    // A reference, because ParseForExit fills in the value later; a copy taken here would keep the
    // default.
    const Duration& since =
        flags.DurationFlag("since", kCollectDefaultSince, "janela de busca de eventos de erro");
    if (auto status = flags.ParseForExit(args, err)) return *status;

    // One deadline of 30 seconds is shared by the readings that take the context, not granted to
    // each.
    const CancelScope scope = WithTimeout(Context::Background(), kCollectTimeout);
    auto snap = collectSnapshot(scope.Ctx(), since, readers);
    if (!snap) {
        err << "erro na coleta: " << snap.error().Text() << '\n';
        return 1;
    }
    // Encoded in full before anything is written, so a failure leaves standard output empty.
    auto text = collector::EncodeSnapshot(*snap, JsonLayout::Indented);
    if (!text) {
        err << "erro na coleta: " << text.error().Text() << '\n';
        return 1;
    }
    out << *text << '\n';
    return 0;
}

}  // namespace vorn::agent
