/*
 * Turns one timestamp into a small JSON object and back. Loading runs from file to text to JSON to
 * time, and a failure at any step ends in the zero time instead of an error.
 */
#include "svc/state.hpp"

#include "base/files.hpp"
#include "base/json.hpp"

namespace vorn::svc {

namespace {
constexpr const char* kKey = "last_eventlog_checkpoint";
}

Time loadState(const std::filesystem::path& file) {
    auto text = ReadFile(file);
    if (!text) return {};
    return decodeState(*text);
}

Time decodeState(std::string_view text) {
    auto doc = ParseJson(text);
    if (!doc || !doc->is_object()) return {};
    auto it = doc->find(kKey);
    if (it == doc->end() || !it->is_string()) return {};
    auto t = ParseRFC3339(it->get<std::string>());
    return t ? *t : Time{};
}

void saveState(const std::filesystem::path& file, const Time& checkpoint) {
    Json doc = Json::object();
    // Nanoseconds are kept because a checkpoint cut to whole seconds would fall before the event
    // it stands for.
    doc[kKey] = checkpoint.RFC3339Nano();
    (void)WriteFileAtomic(file, DumpIndented(doc));
}

}  // namespace vorn::svc
