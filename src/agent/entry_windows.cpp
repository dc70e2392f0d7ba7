// Unicode entry point: arguments arrive as UTF-16 and are handed on as UTF-8; the console shows UTF-8.
#include <windows.h>

#include <iostream>

#include "agent/cli.hpp"
#include "base/winstr.hpp"
#include "config/locations.hpp"

int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(vorn::Narrow(argv[i]));
    const int rc = vorn::agent::Main(args, std::cout, std::cerr, vorn::config::LocationsFromEnvironment());
    std::cout.flush();
    return rc;
}
