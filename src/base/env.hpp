// Environment variables as UTF-8 text.
#pragma once

#include <optional>
#include <string>

namespace vorn {

// The variable's value, or nullopt when it is not set.
[[nodiscard]] std::optional<std::string> LookupEnv(const std::string& name);
// The variable's value, or `def` when it is unset or empty.
[[nodiscard]] std::string EnvOr(const std::string& name, const std::string& def);

}  // namespace vorn
