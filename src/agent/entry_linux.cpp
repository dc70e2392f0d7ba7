#include <malloc.h>

#include <iostream>

#include "agent/cli.hpp"
#include "config/locations.hpp"

int main(int argc, char** argv) {
    // One malloc arena for the whole process: the service's few threads are idle between ticks, so they
    // gain nothing from arenas of their own, which each keep freed memory resident (about 100 KiB in all).
    mallopt(M_ARENA_MAX, 1);
    std::vector<std::string> args(argv + 1, argv + argc);
    const int rc = vorn::agent::Main(args, std::cout, std::cerr, vorn::config::LocationsFromEnvironment());
    std::cout.flush();
    return rc;
}
