/*
 * Builds the defaulting lookup on top of LookupEnv, which each platform implements.
 */
#include "base/env.hpp"

namespace vorn {

std::string EnvOr(const std::string& name, const std::string& def) {
    auto v = LookupEnv(name);
    return v && !v->empty() ? *v : def;
}

}  // namespace vorn
