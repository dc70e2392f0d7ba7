// Sets or unsets an environment variable for one test and restores it afterwards, plus the names that
// differ between the Linux and Windows layouts.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "base/env.hpp"

namespace vorn::test {

void SetEnv(const std::string& name, const char* value);  // nullptr unsets

class EnvGuard {
  public:
    EnvGuard(std::string name, const char* value) : name_(std::move(name)), old_(LookupEnv(name_)) {
        SetEnv(name_, value);
    }
    ~EnvGuard() { SetEnv(name_, old_ ? old_->c_str() : nullptr); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

extern const char* const kSep;
extern const char* const kAgentName;
extern const char* const kPanelName;
extern const char* const kDefaultProgramFiles;
extern const char* const kDefaultProgramData;

}  // namespace vorn::test
