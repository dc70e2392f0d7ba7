// The critical and error events the machine recorded after a checkpoint. On Windows they come from the
// System and Application logs through the Event Log query interface of wevtapi.dll; on Linux from the
// systemd journal (journal.hpp). Both hand back EventEntry records, oldest first, so the monitoring loop can
// advance its checkpoint to the newest entry's time and continue there on the next call.
//
// The pieces below EventLogs are shared by the Windows reader and its tests: the query text and the mapping
// of one rendered event into an EventEntry, which do not depend on the operating system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "collector/snapshot_record.hpp"

namespace vorn::collector {

// Events created strictly after `since`, oldest first, at most `max` of them (0 or less: no limit). Takes no
// context: on Windows each batch fetch waits at most 5 s; on Linux the journal read has a fixed time limit.
[[nodiscard]] Result<std::vector<EventEntry>> EventLogs(const Time& since, long long max);

// The structured query over the System and Application logs selecting levels 1 and 2 created after `since`.
[[nodiscard]] std::string buildEventQuery(const Time& since);

// "Critical" for 1, "Error" for 2, "Level<n>" otherwise.
[[nodiscard]] std::string levelName(std::int64_t level);

// The parts of a rendered event that are read; everything else in the event XML is ignored.
struct eventXML {
    std::string providerName;       // System/Provider @Name
    std::int64_t eventID = 0;       // System/EventID text
    std::int64_t level = 0;         // System/Level text
    std::string channel;            // System/Channel text
    std::string systemTime;         // System/TimeCreated @SystemTime
    std::vector<std::string> data;  // EventData/Data texts in document order
};

// The integer in an element's text, as EventID and Level hold it: surrounding white space is allowed, an
// empty text is 0, anything else that is not a decimal integer is an error.
[[nodiscard]] Result<std::int64_t> xmlInteger(std::string_view text);

// The entry for one parsed event: the creation time (now, in UTC, when SystemTime does not parse), the level
// name and the data items joined by " | ".
[[nodiscard]] EventEntry entryFromEventXML(const eventXML& x);

// Parses rendered event XML (UTF-8); element names are matched without their namespace and the root
// element's name is not checked. Windows builds only: it uses XmlLite.
[[nodiscard]] Result<eventXML> parseEventXML(std::string_view xml);

}  // namespace vorn::collector
