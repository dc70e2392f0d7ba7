#include <iostream>

#include "agent/cli.hpp"
#include "config/locations.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const int rc = vorn::agent::Main(args, std::cout, std::cerr, vorn::config::LocationsFromEnvironment());
    std::cout.flush();
    return rc;
}
