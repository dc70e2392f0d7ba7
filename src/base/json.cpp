/*
 * Parses and writes JSON, and reads single fields out of objects with a fallback. The parsers turn
 * the library's exceptions into failed Results, so malformed text reaches the caller as an error
 * value. The getters look up their key through one shared helper and check the stored type before
 * converting, because the library throws on a mismatch.
 */
#include "base/json.hpp"

#include <limits>
#include <sstream>
#include <utility>

namespace vorn {
namespace {

const Json* Find(const Json& j, std::string_view key) {
    // A value that is not an object is treated like a missing key. The pointer leads into `j` and
    // must not outlive it.
    if (!j.is_object()) return nullptr;
    const auto it = j.find(std::string(key));
    return it == j.end() ? nullptr : &*it;
}

}  // namespace

Result<Json> ParseJson(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return Fail(Error(e.what()));
    }
}

Result<Json> ParseFirstJson(std::string_view text) {
    std::istringstream in{std::string(text)};
    Json j;
    try {
        in >> j;
    } catch (const Json::exception& e) {
        return Fail(Error(e.what()));
    }
    return j;
}

// Invalid UTF-8 in a string is written as U+FFFD instead of throwing, as Go's encoder does.
std::string DumpIndented(const Json& j) {
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string DumpCompact(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string GetString(const Json& j, std::string_view key, std::string def) {
    const Json* v = Find(j, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::move(def);
}

long long GetInt(const Json& j, std::string_view key, long long def) {
    const Json* v = Find(j, key);
    if (v == nullptr) return def;
    // Unsigned comes first because is_number_integer is true for it as well, and converting would
    // wrap: 18446744073709551615 would come back as -1 instead of the default.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
                   ? static_cast<long long>(u)
                   : def;
    }
    // A number with a fraction or exponent is stored as floating point, so even 3.0 gives the
    // default.
    return v->is_number_integer() ? v->get<long long>() : def;
}

double GetDouble(const Json& j, std::string_view key, double def) {
    const Json* v = Find(j, key);
    return v != nullptr && v->is_number() ? v->get<double>() : def;
}

bool GetBool(const Json& j, std::string_view key, bool def) {
    const Json* v = Find(j, key);
    return v != nullptr && v->is_boolean() ? v->get<bool>() : def;
}

Time GetTime(const Json& j, std::string_view key) {
    const Json* v = Find(j, key);
    if (v == nullptr || !v->is_string()) return {};
    auto t = ParseRFC3339(v->get_ref<const std::string&>());
    return t ? *t : Time{};
}

}  // namespace vorn
