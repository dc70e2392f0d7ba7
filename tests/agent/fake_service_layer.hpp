// A service layer that records the operations asked of it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "svc/service_layer.hpp"

namespace vorn::agent {

// Records the calls; each operation fails with the error set for it.
class FakeLayer final : public svc::ServiceLayer {
  public:
    std::vector<std::string> calls;
    std::map<std::string, Error> fail;

    Result<void> Install(const svc::Definition& d) override { return call("install", d); }
    Result<void> Uninstall(const svc::Definition& d) override { return call("uninstall", d); }
    Result<void> Start(const svc::Definition& d) override { return call("start", d); }
    Result<void> Stop(const svc::Definition& d) override { return call("stop", d); }
    Result<void> Restart(const svc::Definition& d) override { return call("restart", d); }
    bool Interactive() override { return true; }
    Result<void> Run(const svc::Definition&, svc::Program&) override { return {}; }

  private:
    Result<void> call(const std::string& what, const svc::Definition& d) {
        EXPECT_EQ(d.name, "VornAgent");
        calls.push_back(what);
        if (auto it = fail.find(what); it != fail.end()) return Fail(it->second);
        return {};
    }
};

}  // namespace vorn::agent
