/*
 * Looks variables up through getenv and copies the value, since later environment changes may
 * invalidate the pointer.
 */
#include <cstdlib>

#include "base/env.hpp"

namespace vorn {

std::optional<std::string> LookupEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): read-only use
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace vorn
