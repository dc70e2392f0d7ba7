// A window shell that records what the App asked of it.
#pragma once

#include <string>
#include <vector>

#include "client/shell.hpp"

namespace vorn::client::test {

struct ShellFalso : Shell {
    std::vector<std::string> chamadas;
    void Show() override { chamadas.emplace_back("show"); }
    void Hide() override { chamadas.emplace_back("hide"); }
    void Unminimise() override { chamadas.emplace_back("unminimise"); }
    void Quit() override { chamadas.emplace_back("quit"); }
    void OpenExternal(const std::string& a) override { chamadas.push_back("open " + a); }
};

}  // namespace vorn::client::test
