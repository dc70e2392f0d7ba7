// Stand-in child program for the process tests, the same on Linux and under Wine, so the tests need no
// shell. Modes:
//   print <text>    writes <text> to standard output
//   echo <args...>  writes each argument as <arg>, to check how arguments reach a child
//   exit <n>        ends with exit code n
//   sleep [ms]      sleeps for ms milliseconds, or for ever
//   flood <bytes>   writes that many 'x' to standard output
//   touch <path>    creates the file <path>
//   orphan          starts "late" with the same standard output, writes "started" and ends at once
//   late            sleeps 3 s, then writes "late"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "helpers/child_spawn.hpp"

namespace {

void Out(std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    if (argc < 2) return 2;
    const std::string_view mode = argv[1];
    if (mode == "print" && argc == 3) {
        Out(argv[2]);
    } else if (mode == "echo") {
        for (int i = 2; i < argc; ++i) Out("<" + std::string(argv[i]) + ">");
    } else if (mode == "exit" && argc == 3) {
        return std::atoi(argv[2]);
    } else if (mode == "sleep") {
        if (argc == 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        } else {
            for (;;) std::this_thread::sleep_for(1h);
        }
    } else if (mode == "flood" && argc == 3) {
        const std::string chunk(64 * 1024, 'x');
        for (auto left = std::strtoull(argv[2], nullptr, 10); left > 0;) {
            const auto n = std::min<unsigned long long>(left, chunk.size());
            if (std::fwrite(chunk.data(), 1, n, stdout) != n) return 3;
            left -= n;
        }
        std::fflush(stdout);
    } else if (mode == "touch" && argc == 3) {
        std::ofstream(argv[2]) << "ok";
    } else if (mode == "orphan") {
        if (!vorn::test::SpawnSelfInheritingStdout("late")) return 4;
        Out("started");
    } else if (mode == "late") {
        std::this_thread::sleep_for(3s);
        Out("late");
    } else {
        return 2;
    }
    return 0;
}
