// Linux reads the systemd journal in place of the Windows event logs.
#include "collector/eventlog.hpp"
#include "collector/journal.hpp"

namespace vorn::collector {

Result<std::vector<EventEntry>> EventLogs(const Time& since, long long max) {
    return JournalEvents(Context::Background(), kJournalctl, since, max);
}

}  // namespace vorn::collector
