// JSON through nlohmann's ordered_json, so records are written with their keys in declaration order.
// The helpers cover the rules the wire and file formats need: keys omitted when empty, times as RFC 3339
// text, and reading that ignores unknown keys and tolerates missing ones.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"

namespace vorn {

using Json = nlohmann::ordered_json;

// Parses text; errors carry the parser's message.
[[nodiscard]] Result<Json> ParseJson(std::string_view text);
// Parses the first JSON value of `text` and ignores whatever follows it, as a streaming decoder reads a
// reply or request body.
[[nodiscard]] Result<Json> ParseFirstJson(std::string_view text);
// Indented by two spaces, no trailing line break, non-ASCII kept as UTF-8.
[[nodiscard]] std::string DumpIndented(const Json& j);
// Compact, no white space.
[[nodiscard]] std::string DumpCompact(const Json& j);

inline void PutIfNotEmpty(Json& j, const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
}

// Lenient readers: a missing key or one of another type gives the default.
[[nodiscard]] std::string GetString(const Json& j, std::string_view key, std::string def = {});
[[nodiscard]] long long GetInt(const Json& j, std::string_view key, long long def = 0);
[[nodiscard]] double GetDouble(const Json& j, std::string_view key, double def = 0);
[[nodiscard]] bool GetBool(const Json& j, std::string_view key, bool def = false);
// A time written as RFC 3339 text; missing or unparsable text gives the zero time.
[[nodiscard]] Time GetTime(const Json& j, std::string_view key);

}  // namespace vorn
