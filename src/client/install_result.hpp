// The answer of an installation or update action to the page: whether the action was started or done, and
// the message shown to the user as it is.
#pragma once

#include <string>

#include "base/json.hpp"

namespace vorn::client {

struct InstallResult {
    bool OK = false;       // ok
    std::string Mensagem;  // mensagem
    friend bool operator==(const InstallResult&, const InstallResult&) = default;
};

[[nodiscard]] inline Json ToJson(const InstallResult& r) {
    Json j = Json::object();
    j["ok"] = r.OK;
    j["mensagem"] = r.Mensagem;
    return j;
}

}  // namespace vorn::client
