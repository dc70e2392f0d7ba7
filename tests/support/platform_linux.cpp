/*
 * Gives the tests their Linux side: setting and removing environment variables, path and program
 * names, and a Wine check that is false.
 */
#include <cstdlib>

#include "tests/support/env_guard.hpp"
#include "tests/support/wine.hpp"

namespace vorn::test {

void SetEnv(const std::string& name, const char* value) {
    // An empty string still sets the variable; only null removes it.
    if (value == nullptr) {
        ::unsetenv(name.c_str());
    } else {
        ::setenv(name.c_str(), value, 1);
    }
}

const char* const kSep = "/";
const char* const kAgentName = "vorn-agent";
const char* const kPanelName = "VornSuporte";
const char* const kDefaultProgramFiles = "/opt";
const char* const kDefaultProgramData = "/var/lib";

bool UnderWine() {
    return false;
}

}  // namespace vorn::test
