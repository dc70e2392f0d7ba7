// The administrative password that guards uninstalling from the client. Only a derived hash is ever kept:
// the client carries the expected hash as a build setting, and the agent's hash-password command derives
// it from a password so a build can be configured.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::adminauth {

// PBKDF2-HMAC-SHA-256, 250000 iterations, 32-byte key, fixed salt; 64 lowercase hex digits.
[[nodiscard]] Result<std::string> Derivar(std::string_view senha);

// True only when the password derives to `expected` (constant-time comparison). An empty password or an
// empty `expected` never passes.
[[nodiscard]] bool ConferirCom(std::string_view senha, std::string_view expected);
// ConferirCom against the build's hash (VORN_ADMIN_HASH).
[[nodiscard]] bool Conferir(std::string_view senha);
// The build's hash; empty when the build set none.
[[nodiscard]] std::string_view Hash();

}  // namespace vorn::adminauth
